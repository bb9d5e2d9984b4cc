// One bench module, three readers: the reflash program's information, the
// information reader's properties and the production test program's F01 map
// agree on the tool id, the firmware id and the package id for every layout of
// F01's extended queries, and all three say so when the module has none.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tavrel/rmi4/bench_board.h"
#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/discovery/pdt_processor.h"

namespace f01_layouts_test {

using namespace RMI4::Discovery;
using namespace RMI4::Discovery::Description;

// The common wording for a missing id. The readers report absence in different ways, and each is
// mapped to this text so that one expected value fits all three.
const std::string kAbsent = "not supported";
const std::string kBin = ORVANE_BIN_DIR;

// The members start as absent, so a reader has to set only the ids it really found.
struct Ids {
    std::string tool = kAbsent, firmware = kAbsent, package = kAbsent;
    bool operator==(const Ids&) const = default;
};

// Lets googletest print both sides of a failed comparison in readable form. It must stay in the
// namespace of Ids to be found.
std::ostream& operator<<(std::ostream& out, const Ids& ids) {
    return out << "tool '" << ids.tool << "' firmware '" << ids.firmware << "' package '" << ids.package << "'";
}

struct Case {
    const char* name;
    // Becomes the module's product_properties setting, the value the row names call query 1.
    uint8_t productProperties;
    // Lines added as they are to the bench's module section, so each must end with a newline.
    std::string keys;
    Ids expected;
};

// The package id 4660 is 0x1234, stored as 0x34 0x12. Its two bytes differ, so a reader that swaps
// them gives 13330 and fails.
const std::string kBoth = "tool_id = TOOL-A7\nfirmware_id = FW-0042\npackage_id = 4660\n";
const Ids kAll{"TOOL-A7", "FW-0042", "4660"};

// The rows vary what comes before or inside the extended queries, which moves the registers of the
// ids, while the expected ids stay the same. Query 43 has a minimum length for each id: with two
// bytes the package id is still reported but the tool and firmware ids are not, and with none all
// three are absent.
const Case kCases[] = {
    {"ids after query 43", 0x00, kBoth, kAll},
    {"query 1 bit 2 moves nothing", 0x04, kBoth, kAll},
    {"the sensor id comes first", 0x08, kBoth, kAll},
    {"bits 2 and 3", 0x0C, kBoth, kAll},
    {"query 44 before the ids", 0x08, kBoth + "query44 = 0x5A\n", kAll},
    {"query 43 of four bytes", 0x00, kBoth + "query43_length = 4\n", kAll},
    {"query 43 of fifteen bytes", 0x0C, kBoth + "query43_length = 15\nquery44 = 1\n", kAll},
    {"query 42 bits 4 and 5", 0x00, kBoth + "query42 = 0x31\n", kAll},
    {"a firmware id alone", 0x00, "firmware_id = FW-ONLY\n", {kAbsent, "FW-ONLY", kAbsent}},
    {"a tool id alone", 0x08, "tool_id = TOOL-ONLY\n", {"TOOL-ONLY", kAbsent, kAbsent}},
    {"a package id alone", 0x00, "package_id = 513\n", {kAbsent, kAbsent, "513"}},
    {"query 43 too short for the ids", 0x00, kBoth + "query43_length = 2\n", {kAbsent, kAbsent, "4660"}},
    {"query 43 empty", 0x00, kBoth + "query43_length = 0\n", Ids{}},
    {"query 42 without query 43", 0x00, kBoth + "query42 = 0x30\n", Ids{}},
    {"query 1 bit 7 with query 42 zero", 0x80, "", Ids{}},
    {"no extended queries", 0x0C, "", Ids{}},
};

// F34 (bootloader 5) first, then F01 with room for its extended queries.
orvane::test::VbenchScenario Scenario(const Case& c) {
    orvane::test::VbenchModule module;
    module.address_bytes = 2;
    // F01's queries may run from 0x00 up to its command base 0x40, and F34 starts at 0x60, so the
    // longest layout in the table meets no other collection.
    module.functions = {{0x34, 0, 0x60, 0, 0x6F, 0x70, 1, 0}, {0x01, 0, 0x00, 0x40, 0x41, 0x44, 1, 0}};
    module.product_id = "PR5900";
    module.extra = "bootloader_version = 5\nblock_size = 16\nshort_addresses = selected-page\n"
                   "product_properties = " + std::to_string(c.productProperties) + "\n" + c.keys;
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    orvane::test::VbenchHid hid;
    hid.module = module;
    scenario.hid_devices = {hid};
    return scenario;
}

// Returns the first capture group. A pattern that isn't found and one that captures nothing both
// give an empty string, so each caller decides what empty means.
std::string Match(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : std::string();
}

// An id that is empty or has no line keeps the default "not supported".
Ids FromReflash(const testsupport::ProgramRun& run) {
    Ids ids;
    // An id the module lacks prints as an empty text; a package id only when present.
    auto take = [](const std::string& value, std::string* into) {
        if (!value.empty()) *into = value;
    };
    take(Match(run.out, "\n  Vantree4 Tool ID:\t\t\t([^\n]*)\n"), &ids.tool);
    take(Match(run.out, "\n  Firmware ID:\t\t\t([^\n]*)\n"), &ids.firmware);
    take(Match(run.out, "\n  Package ID:\t\t\t([^\n]*)\n"), &ids.package);
    return ids;
}

// This program names each missing property explicitly, so an empty or absent line is no valid
// answer here. It becomes "(missing)", which no row expects, and the comparison fails.
Ids FromQuorin(const testsupport::ProgramRun& run) {
    Ids ids;
    auto take = [&](const char* name, std::string* into) {
        const std::string value = Match(run.out, std::string("\n    ") + name + " +: ([^\n]*)\n");
        *into = value == "device firmware does not support" ? kAbsent : value.empty() ? "(missing)" : value;
    };
    take("ToolID", &ids.tool);
    take("FirmwareID", &ids.firmware);
    take("PackageID", &ids.package);
    return ids;
}

// The production test program's view: discovery over the HID library, then
// reads of the registers its F01 map names.
std::string FromTavrel(const std::string& virtualHw) {
    // The holder must outlive the work below, because the device pointer is taken from it.
    const auto only = rmi4_test::PowerOnlyBoard(virtualHw);
    ISensorDevice* device = only->device;
    if (device == nullptr) return only->error;
    Functions root("Master");
    if (const int result = RunDiscovery(device, &root); result != 0) {
        // Failures are returned as plain text without the '|' separators. Split then copies the
        // text into all three ids, and the failed comparison shows the reason.
        return "discovery " + std::to_string(result) + ": " + (root.Errors().empty() ? "" : root.Errors()[0]);
    }
    Function* f01 = root.Find(0x01);
    if (f01 == nullptr) return "no F01";
    // A register the map correction added to fill a gap is no register of the map.
    auto named = [&](uint8_t number) -> const Register* {
        const Register* reg = f01->Query().Find(number);
        const auto& added = root.AddedRegisters();
        // Compares pointers, so it singles out the very register the correction added and not one
        // that merely has the same number. A null result of Find is passed on as null.
        return std::find(added.begin(), added.end(), reg) == added.end() ? reg : nullptr;
    };
    auto text = [&](uint8_t number) -> std::string {
        const Register* reg = named(number);
        if (reg == nullptr) return kAbsent;
        // One byte more than is read, all zero, so an id that fills its 16 bytes still ends in a
        // terminator. A shorter id ends at its first zero byte.
        char bytes[17] = {};
        if (device->ReadRegister(reg->Address(), reinterpret_cast<uint8_t*>(bytes), 16, 2000) != 0) return "read failed";
        return bytes;
    };
    std::string package = kAbsent;
    // Query 43's second instance says whether query 17 holds a package id.
    if (auto* q43 = dynamic_cast<const ReplicatedRegister*>(f01->Query().Find(43)); q43 && q43->Next()) {
        // The flag byte is the second instance of query 43, and bit 0 of it must be set before
        // query 17 is read. The package id comes low byte first: 0x34 | 0x12 << 8 = 4660.
        uint8_t flags = 0, bytes[2] = {};
        const Register* q17 = named(17);
        if (device->ReadRegister(q43->Next()->Address(), &flags, 1, 2000) != 0) return "read failed";
        if ((flags & 0x01) && q17 && device->ReadRegister(q17->Address(), bytes, 2, 2000) == 0) {
            package = std::to_string(bytes[0] | bytes[1] << 8);
        }
    }
    // The order tool, firmware, package is what Split expects.
    return text(45) + "|" + text(46) + "|" + package;
}

Ids Split(const std::string& line) {
    Ids ids;
    // Searching from npos finds nothing, so b is npos as well when the first separator is missing,
    // and the check below catches both cases.
    const size_t a = line.find('|'), b = line.find('|', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return Ids{line, line, line};
    ids.tool = line.substr(0, a);
    ids.firmware = line.substr(a + 1, b - a - 1);
    ids.package = line.substr(b + 1);
    return ids;
}

TEST(F01LayoutsTest, EveryProgramReadsTheSameIdsFromTheSameModule) {
    testsupport::TempFolder folder("f01-layouts");
    const std::string config = folder / "ids.config";
    testsupport::WriteWholeFile(
        config,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n  <Connection><Protocol PhysicalLayer=\"USB\" "
        "DataLayer=\"HID\"/></Connection>\n  <Purpose>DisplayInfo</Purpose>\n  <Properties>\n"
        "    <Property Enabled=\"true\" Name=\"ToolID\"/>\n    <Property Enabled=\"true\" Name=\"FirmwareID\"/>\n"
        "    <Property Enabled=\"true\" Name=\"PackageID\"/>\n  </Properties>\n  <Classification/>\n"
        "  <Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>\n  <ExternalTools/>\n  <Options/>\n"
        "</Quorin>\n");
    // Each row gets a new bench, and all three readers run against it before the next row starts.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        orvane::test::VbenchProcess bench;
        ASSERT_TRUE(bench.Start(Scenario(c))) << bench.error();
        const std::vector<std::string> environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(),
                                                      "ORVANE_SLEEP_SCALE=0.05",
                                                      "ORVANE_REGISTRY=" + folder / "registry.ini"};
        const auto reflash = testsupport::RunProgramAt(kBin + "/reflash", {"-hidusb", "-info"}, environment,
                                                       std::chrono::seconds(120));
        // Asserted, so a failing reflash run ends the whole test and the rows after it are not
        // tried; the two other readers use EXPECT and let the loop go on.
        ASSERT_EQ(reflash.exitStatus, 0) << reflash.out << reflash.err;
        EXPECT_EQ(FromReflash(reflash), c.expected) << reflash.out;

        const auto quorin = testsupport::RunProgramAt(kBin + "/Quorin", {config}, environment, std::chrono::seconds(120));
        EXPECT_EQ(quorin.exitStatus, 0) << quorin.out << quorin.err;
        EXPECT_EQ(FromQuorin(quorin), c.expected) << quorin.out;

        // In a process of its own: each row's bench is a new one, and a device
        // library keeps the bench it enumerated first.
        const auto tavrel = testsupport::RunProgramAt(
            "/proc/self/exe", {"--gtest_filter=F01LayoutsChild.*"},
            {"F01_LAYOUTS_BENCH=" + bench.virtual_hw_path(), "ORVANE_REGISTRY=" + folder / "registry.ini"},
            std::chrono::seconds(120));
        // The prefix picks the child's one result line out of googletest's own output. If the
        // child printed none, Match gives an empty string, Split makes three empty ids of it, and
        // these equal no row.
        const std::string line = Match(tavrel.out, "F01IDS:([^\n]*)\n");
        EXPECT_EQ(Split(line), c.expected) << tavrel.out << tavrel.err;
    }
}

// The production test program's side of a row, started by the test above.
TEST(F01LayoutsChild, ReadsTheNamedRegisters) {
    // The variable is set only by the parent test, so in an ordinary run of the whole binary this
    // test skips itself.
    const char* bench = std::getenv("F01_LAYOUTS_BENCH");
    if (bench == nullptr) GTEST_SKIP() << "started by F01LayoutsTest with a bench";
    std::printf("F01IDS:%s\n", FromTavrel(bench).c_str());
}

}  // namespace f01_layouts_test
