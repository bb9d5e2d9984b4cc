// Identification and register access by RMI4 name against three bench
// modules behind bridge-lite boards: two full modules that differ in their
// build IDs, F12 control 8 (all five sub-packets, or the first three) and F55
// control 3, and one without F01, which is powered but not listed (it is told
// as skipped).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tavrel/config/settings.h"
#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/device/registry/named_access.h"

namespace bench_registry_test {

using orvane::test::VbenchProcess;

// F01 on page 0 from 0x30; F12 on page 1 describes itself: control 8 at 0x010A (a packet group), F54 on
// page 2, F55 on page 3 with control 3 at 0x0303 (an 8-byte packet).
constexpr const char* kModuleFunctions = R"(short_addresses = selected-page
function = 0x01 query=0x30 command=0x45 control=0x46 data=0x49 interrupts=1
function = 0x12 page=1 query=0x00 command=0x0E control=0x0A data=0x0C interrupts=2
function = 0x54 page=2 query=0x00 command=0x1D control=0x0D data=0x19 interrupts=1
f54_command = stuck
function = 0x55 page=3 query=0x00 command=0x05 control=0x03 data=0x05
registers = 0x0100 01 03 00 00 04 00 00 02
packet = 0x0102 14 FF 03
packet = 0x0103 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01
packet = 0x0105 04 00 01 10
packet = 0x0108 04 42
packet = 0x0109 10 03 09 11
registers = 0x0200 0C 14 00 00 00 01
registers = 0x0300 0C 14 06
)";

// Each packet register sits at the very base of its control block: F12 control 8 at page 1 plus
// 0x0A, F55 control 3 at page 3 plus 0x03. The register number is not an offset from that base, so
// 0x0A + 8 would be wrong, and the expected addresses are written out here instead.
constexpr uint16_t kF12Control8 = 0x010A, kF55Control3 = 0x0303, kF54Command0 = 0x021D, kF01Control0 = 0x0046;

// What sets one full module apart from the other. Scenario() writes these bytes into the bench's
// text and the tests take the same arrays as the expected register contents, so a change here
// moves both sides together.
struct Module {
    uint32_t buildId;
    // The length picks the variant: 15 bytes for sub-packets 0 to 4, 12 bytes for sub-packets 0 to
    // 2. Scenario() compares it with 15, so any other length would be described to the module as
    // the 12-byte form.
    std::vector<uint8_t> control8;  // sub-packet 3 (bytes 12 and 13) when present: receivers, transmitters
    // One packet of eight bytes without sub-packets; a part index is the plain byte offset into
    // it.
    std::vector<uint8_t> control3;
};

// The position in this array is also the number in the bench's "hid:0" and "hid:1". The build IDs
// must differ and must not be 0, since Identify() tells the modules apart by them and BuildId()
// gives 0 for a failed read. No byte value occurs twice in the packets, so a read at a wrong
// offset or from the wrong module shows.
const Module kModules[] = {
    {0x123456, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0x1C, 0x0E, 0xAF},
     {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57}},
    {0x00ABCD, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB},
     {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67}},
};

// Gives two digits and a space for each byte, as the packet lines above are written: {0x0E, 0xAF}
// becomes "0E AF ". The cast to int is needed because a stream prints a uint8_t as a character,
// and the leading zero is put in by hand.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::ostringstream text;
    text << std::hex << std::uppercase;
    for (uint8_t byte : bytes) text << (byte < 0x10 ? "0" : "") << static_cast<int>(byte) << " ";
    return text.str();
}

// Builds the bench's text: one board with one module for each entry of kModules, then the board
// whose module lacks F01. The order matters, because the tests address the boards by position: 0
// and 1 are the full modules, 2 is the one without F01.
std::string Scenario() {
    std::string text;
    for (size_t i = 0; i < std::size(kModules); ++i) {
        const Module& m = kModules[i];
        // This serial number belongs to the bench's text only. The registry does not know the
        // device by it: the tests use "TVR-REG-0" as the name of an unknown device.
        text += "[hid]\nbus = usb\nkind = bridge-lite\nserial_number = TVR-REG-" + std::to_string(i) + "\n[module]\n";
        text += kModuleFunctions;
        // Written in decimal, so 0x123456 goes in as 1193046.
        text += "build_id = " + std::to_string(m.buildId) + "\n";
        // Control 8's structure: its size and the sub-packets present; then control 20's.
        text += m.control8.size() == 15 ? "packet = 0x0106 0F 1F 04 0B\n" : "packet = 0x0106 0C 07 04 0B\n";
        // The packet's length has to agree with the structure chosen above: 0x0F is 15 bytes with
        // five bits set in 0x1F, 0x0C is 12 bytes with three bits set in 0x07.
        text += "packet = 0x010A " + Hex(m.control8) + "\n";
        text += "packet = 0x0303 " + Hex(m.control3) + "\n";
    }
    // F55 is the only function here. Without F01 there is no build ID to read, which is what makes
    // identification skip this module.
    text += "[hid]\nbus = usb\nkind = bridge-lite\nserial_number = TVR-REG-NO-F01\n[module]\n"
            "short_addresses = selected-page\n"
            "function = 0x55 query=0x10 command=0x15 control=0x13 data=0x15\n"
            "registers = 0x0010 0C 14 06\n";
    return text;
}

// Starts the bench on the first call and gives the same process to every later one; the pointer is
// never null. A failed start is recorded as a test failure and is not tried again: the process
// comes back all the same, and SetUp() stops each test at running().
VbenchProcess* Bench() {
    static VbenchProcess* bench = [] {
        auto* process = new VbenchProcess;
        if (!process->StartWithText(Scenario())) {
            ADD_FAILURE() << process->error();
            return process;
        }
        // Reached only after a successful start, and before SetUp() gets the pointer, so no test
        // identifies devices without it.
        process->UseAsVirtualHardware();
        return process;
    }();
    return bench;
}

// Sets the physical layer alone; the other settings keep their defaults.
Pellumo::ConfigFile::ConnectionSettings Connection(int32_t physicalLayer) {
    Pellumo::ConfigFile::ConnectionSettings connection;
    connection.PhysicalLayer = physicalLayer;
    return connection;
}

// Reads F01 query 18 through the registry, so the device must have been set up before. The three
// bytes come lowest first: 56 34 12 gives 0x123456. A failed read gives 0, which is no module's
// build ID.
uint32_t BuildId(const std::string& serialNumber) {
    uint8_t bytes[3] = {};
    if (ReadNamedRegister(serialNumber, PlainRegister(0x01, RegisterId::kQuery, 18), bytes, 3) != 0) return 0;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16;
}

class BenchRegistryTest : public ::testing::Test {
  protected:
    // The process is shared by all the tests, and they write registers and make a read fail, so
    // the bench is restored before each one. The fatal assertions keep a test body from running
    // against a bench that did not start.
    void SetUp() override {
        bench_ = Bench();
        ASSERT_TRUE(bench_->running());
        ASSERT_TRUE(bench_->Restore());
    }
    // Runs after a failed assertion too, so the process-wide registry does not carry devices into
    // the next test. After a test that released the devices itself this is a second call.
    void TearDown() override { ReleaseDevices(); }

    // Identifies over USB and finds which serial number is which module.
    void Identify() {
        // The captured text is taken before the first assertion. An assertion that returned
        // earlier would leave the capture open, and the next CaptureStdout() would abort, as only
        // one can be open at a time.
        testing::internal::CaptureStdout();
        const int32_t result = IdentifyDevices(serialNumbers_, Connection(Pellumo::ConfigFile::kPhysicalUSB));
        output_ = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 0) << output_;
        // Two of the three boards: the one without F01 is not returned.
        ASSERT_EQ(serialNumbers_.size(), 2u) << output_;
        // Nothing is assumed about the order in which the boards are found; the build ID read from
        // each device decides which entry of kModules it is.
        for (const std::string& serialNumber : serialNumbers_) {
            const uint32_t id = BuildId(serialNumber);
            for (size_t i = 0; i < std::size(kModules); ++i) {
                if (kModules[i].buildId == id) serialOf_[i] = serialNumber;
            }
        }
        // Fails when a build ID could not be read or when both serial numbers matched the same
        // module. The tests can then index serialOf_ with 0 and 1 without inserting an empty
        // entry.
        ASSERT_EQ(serialOf_.size(), 2u) << output_;
    }

    // Asks the bench itself and not the register access under test, so a write is checked
    // independently of the read path. A failed read gives an empty vector, which equals none of
    // the expected contents and so fails the comparison.
    std::vector<uint8_t> Image(size_t module, uint16_t address, size_t count) {
        auto bytes = bench_->ReadRegisters(address, count, "hid:" + std::to_string(module));
        return bytes ? *bytes : std::vector<uint8_t>{};
    }

    VbenchProcess* bench_ = nullptr;
    std::vector<std::string> serialNumbers_;
    // From the index in kModules to the serial number the registry uses.
    std::map<size_t, std::string> serialOf_;
    // What IdentifyDevices() printed; kept for the checks of its messages and shown when one
    // fails.
    std::string output_;
};

TEST_F(BenchRegistryTest, EachModuleIsRegisteredBySerialNumberWithItsDiscoveredMap) {
    // An ASSERT inside Identify() returns from Identify() only. This wrapper ends the test as
    // well, before serialOf_ is used unfilled.
    ASSERT_NO_FATAL_FAILURE(Identify());
    for (size_t i = 0; i < std::size(kModules); ++i) {
        const std::string& serialNumber = serialOf_[i];
        // The build ID is printed in decimal: 0x00ABCD has to appear as 43981.
        EXPECT_NE(output_.find("\n Device Serial Number :" + serialNumber + " Moraine ID: " +
                               std::to_string(kModules[i].buildId) + "\n"),
                  std::string::npos)
            << output_;
        DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
        ASSERT_NE(entry, nullptr);
        std::vector<uint8_t> functions;
        // Collects just the function numbers, so the comparison catches an extra function as well
        // as a lacking one.
        for (const auto& [number, function] : entry->description->GetFunctions()) functions.push_back(number);
        EXPECT_EQ(functions, (std::vector<uint8_t>{0x01, 0x12, 0x54, 0x55}));
        // These come from discovery and not from the register number: control 8 is expected at
        // 0x010A, the control base itself.
        EXPECT_EQ(entry->addressHelper->GetRegisterAddress(0x12, RegisterId::kControl, 8), kF12Control8);
        EXPECT_EQ(entry->addressHelper->GetRegisterAddress(0x55, RegisterId::kControl, 3), kF55Control3);
        EXPECT_EQ(entry->addressHelper->GetRegisterAddress(0x54, RegisterId::kCommand, 0), kF54Command0);
    }
    // The module without F01 was powered and discovered, but is not listed: it is noted as skipped, by its
    // serial number and module, and why.
    EXPECT_NE(output_.find("Can't get MoraineID from F$01 (not exist)\n"), std::string::npos) << output_;
    EXPECT_EQ(DeviceRegistry::Instance().Size(), 2u);
    EXPECT_EQ(bench_->ControlPairs("hid 2")["powered"], "yes");
    const auto& skipped = Identification().skipped;
    // Fatal, because the checks below read skipped[0].
    ASSERT_EQ(skipped.size(), 1u) << output_;
    // The skipped board's serial number must not be among those handed back to the caller.
    EXPECT_EQ(std::count(serialNumbers_.begin(), serialNumbers_.end(), skipped[0].serialNumber), 0);
    // The module text carries the serial number from the bench's text, which ties the entry to the
    // third board.
    EXPECT_NE(skipped[0].module.find("serial=TVR-REG-NO-F01"), std::string::npos) << skipped[0].module;
    EXPECT_EQ(skipped[0].reason, "it has no F$01");
    EXPECT_NE(output_.find("\n " + DescribeSkippedDevice(skipped[0]) +
                           " could not be set up: it has no F$01; it is skipped untested\n"),
              std::string::npos)
        << output_;
}

TEST_F(BenchRegistryTest, ARegisterReadByNameReturnsTheModulesBytes) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    for (size_t i = 0; i < std::size(kModules); ++i) {
        SCOPED_TRACE(serialOf_[i]);
        const std::string& serialNumber = serialOf_[i];
        const Module& m = kModules[i];
        uint8_t query[2] = {};
        // Two bytes from a plain register: the first two of "0C 14 06" at 0x0300.
        ASSERT_EQ(ReadNamedRegister(serialNumber, PlainRegister(0x55, RegisterId::kQuery, 0), query, 2), 0);
        EXPECT_EQ(query[0], 0x0C);
        EXPECT_EQ(query[1], 0x14);

        // The size means different things: for a packet group it is the number of sub-packets (5
        // or 3, not 15 or 12), for a single packet its bytes.
        int size = 0;
        ASSERT_EQ(GetRegisterSize(serialNumber, Registers::kF12Control8Part3Byte0, size), 0);
        EXPECT_EQ(size, m.control8.size() == 15 ? 5 : 3);
        ASSERT_EQ(GetRegisterSize(serialNumber, Registers::kF55Control3Byte0, size), 0);
        EXPECT_EQ(size, 8);

        // The part index is the byte offset, so the four reads must give bytes 0, 2, 4 and 6 of
        // control 3.
        for (const RegisterId& id : {Registers::kF55Control3Byte0, Registers::kF55Control3Byte2,
                                     Registers::kF55Control3Byte4, Registers::kF55Control3Byte6}) {
            uint8_t byte = 0;
            ASSERT_EQ(ReadNamedRegister(serialNumber, id, &byte, 1), 0);
            EXPECT_EQ(byte, m.control3[static_cast<size_t>(id.partIndex)]);
        }
        // A read may be longer than one byte as long as it ends inside the register: 6 + 2 = 8
        // just fits. The second byte is byte 7, which no part above names.
        uint8_t two[2] = {};
        ASSERT_EQ(ReadNamedRegister(serialNumber, Registers::kF55Control3Byte6, two, 2), 0);
        EXPECT_EQ(two[1], m.control3[7]);
    }
    // Sub-packet 3 of F12 control 8: receivers and transmitters.
    uint8_t receivers = 0, transmitters = 0;
    // Asked of the first module only, since the second has no sub-packet 3. The values are bytes
    // 12 and 13 of its control 8.
    ASSERT_EQ(ReadNamedRegister(serialOf_[0], Registers::kF12Control8Part3Byte0, &receivers, 1), 0);
    ASSERT_EQ(ReadNamedRegister(serialOf_[0], Registers::kF12Control8Part3Byte1, &transmitters, 1), 0);
    EXPECT_EQ(receivers, 0x1C);
    EXPECT_EQ(transmitters, 0x0E);
}

TEST_F(BenchRegistryTest, APartWriteReadsTheWholeRegisterAndWritesItBackPatched) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    const std::string& serialNumber = serialOf_[0];
    const uint8_t transmitters = 0x21;
    ASSERT_EQ(WriteNamedRegister(serialNumber, Registers::kF12Control8Part3Byte1, &transmitters, 1), 0);
    // Sub-packet 3 begins at byte 12, so its byte 1 is byte 13 of the register. The comparison
    // covers all 15 bytes: the other 14 must come back as they were.
    std::vector<uint8_t> control8 = kModules[0].control8;
    control8[13] = transmitters;
    EXPECT_EQ(Image(0, kF12Control8, 15), control8);

    // Two bytes from part 4 on go to bytes 4 and 5.
    const uint8_t pair[2] = {0xE4, 0xE5};
    ASSERT_EQ(WriteNamedRegister(serialNumber, Registers::kF55Control3Byte4, pair, 2), 0);
    std::vector<uint8_t> control3 = kModules[0].control3;
    control3[4] = 0xE4;
    control3[5] = 0xE5;
    EXPECT_EQ(Image(0, kF55Control3, 8), control3);
    // The other module is untouched.
    EXPECT_EQ(Image(1, kF55Control3, 8), kModules[1].control3);

    // A plain register: one bit set, then cleared.
    const uint8_t one = 0x01;
    // Gives the register a known value first. Setting bit 2 then makes 0x01 | 0x04 = 0x05, and
    // clearing it must leave bit 0 alone.
    ASSERT_EQ(WriteNamedRegister(serialNumber, Registers::kF01Control0, &one, 1), 0);
    ASSERT_EQ(SetRegisterBit(serialNumber, Registers::kF01Control0, 2, true), 0);
    EXPECT_EQ(Image(0, kF01Control0, 1), std::vector<uint8_t>{0x05});
    ASSERT_EQ(SetRegisterBit(serialNumber, Registers::kF01Control0, 2, false), 0);
    EXPECT_EQ(Image(0, kF01Control0, 1), std::vector<uint8_t>{0x01});
    // Bits run from 0 to 7; bit 8 is refused and the register keeps its value.
    EXPECT_EQ(SetRegisterBit(serialNumber, Registers::kF01Control0, 8, true), 4096);
    EXPECT_EQ(Image(0, kF01Control0, 1), std::vector<uint8_t>{0x01});
}

TEST_F(BenchRegistryTest, AWholeRegisterIsReadAndWrittenInOneGoOnlyAtItsOwnSize) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    const std::string& serialNumber = serialOf_[0];
    std::vector<uint8_t> whole;
    ASSERT_EQ(ReadWholeNamedRegister(serialNumber, Registers::kF55Control3Byte0, 8, whole), 0);
    EXPECT_EQ(whole, kModules[0].control3);

    // Two bytes far apart are changed, so that one whole write has to carry both.
    std::vector<uint8_t> changed = whole;
    changed[1] = 0x10;
    changed[7] = 0x10;
    ASSERT_EQ(WriteWholeNamedRegister(serialNumber, Registers::kF55Control3Byte0, changed), 0);
    EXPECT_EQ(Image(0, kF55Control3, 8), changed);

    // A length past the register, a write of another size and a plain register give 4096 and touch nothing.
    std::vector<uint8_t> untouched = {0xEE};
    // 6 + 3 = 9 is past the 8 bytes. The vector must keep its 0xEE: a refused read neither clears
    // nor resizes it.
    EXPECT_EQ(ReadWholeNamedRegister(serialNumber, Registers::kF55Control3Byte6, 3, untouched), 4096);
    EXPECT_EQ(untouched, std::vector<uint8_t>{0xEE});
    // Nine bytes, then four: a whole write is refused when it is too long and when it is too
    // short.
    changed.push_back(0x00);
    EXPECT_EQ(WriteWholeNamedRegister(serialNumber, Registers::kF55Control3Byte0, changed), 4096);
    changed.resize(4);
    EXPECT_EQ(WriteWholeNamedRegister(serialNumber, Registers::kF55Control3Byte0, changed), 4096);
    // Refused although one byte is the right size: a plain register is no packet.
    EXPECT_EQ(ReadWholeNamedRegister(serialNumber, Registers::kF01Control0, 1, untouched), 4096);
    EXPECT_EQ(WriteWholeNamedRegister(serialNumber, Registers::kF01Control0, untouched), 4096);
    EXPECT_EQ(WriteWholeNamedRegister("TVR-REG-0", Registers::kF55Control3Byte0, whole), 4096);
    ASSERT_EQ(WriteWholeNamedRegister(serialNumber, Registers::kF55Control3Byte0, whole), 0);
    EXPECT_EQ(Image(0, kF55Control3, 8), kModules[0].control3);
}

TEST_F(BenchRegistryTest, PartsOutsideTheirRegisterAndUnknownDevicesGive4096AndTouchNothing) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    const std::string& full = serialOf_[0];
    const std::string& shorter = serialOf_[1];
    // The fill value shows whether a refused read wrote into the buffer. It would show in the
    // modules' registers too if a refused write went through.
    uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The second module's control 8 has no sub-packet 3.
    EXPECT_EQ(ReadNamedRegister(shorter, Registers::kF12Control8Part3Byte0, buffer, 1), 4096);
    EXPECT_EQ(WriteNamedRegister(shorter, Registers::kF12Control8Part3Byte0, buffer, 1), 4096);
    // An offset beyond sub-packet 3 (two bytes) would reach sub-packet 4.
    EXPECT_EQ(ReadNamedRegister(full, SubpacketPart(0x12, RegisterId::kControl, 8, 3, 2), buffer, 1), 4096);
    // Sub-packet 3 holds offsets 0 and 1, so offset 2 is refused although byte 14 still lies
    // inside the register.
    EXPECT_EQ(WriteNamedRegister(full, SubpacketPart(0x12, RegisterId::kControl, 8, 3, 2), buffer, 1), 4096);
    // Lengths past the register's end.
    EXPECT_EQ(ReadNamedRegister(full, Registers::kF12Control8Part3Byte1, buffer, 3), 4096);
    // 6 + 3 = 9 is past the packet's 8 bytes. For the sub-packet part above it is 13 + 3 = 16
    // against 15.
    EXPECT_EQ(ReadNamedRegister(full, Registers::kF55Control3Byte6, buffer, 3), 4096);
    EXPECT_EQ(WriteNamedRegister(full, Registers::kF55Control3Byte6, buffer, 3), 4096);
    EXPECT_EQ(ReadNamedRegister(full, Registers::kF55Control3Byte0, nullptr, 1), 4096);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(Image(0, kF12Control8, 15), kModules[0].control8);
    EXPECT_EQ(Image(1, kF12Control8, 12), kModules[1].control8);
    EXPECT_EQ(Image(0, kF55Control3, 8), kModules[0].control3);

    // A register the device lacks, and a device never set up.
    int size = 0;
    // The device is known here but has no F1A; the answer is an error code, not an exception.
    EXPECT_EQ(ReadNamedRegister(full, Registers::kF1AQuery0, buffer, 1), 4096);
    EXPECT_EQ(GetRegisterSize(full, Registers::kF1AControl3, size), 4096);
    for (const std::string& unknown : {std::string("TVR-REG-0"), std::string()}) {
        EXPECT_EQ(ReadNamedRegister(unknown, Registers::kF01Control0, buffer, 1), 4096);
        EXPECT_EQ(WriteNamedRegister(unknown, Registers::kF01Control0, buffer, 1), 4096);
        EXPECT_EQ(GetRegisterSize(unknown, Registers::kF55Control3Byte0, size), 4096);
        EXPECT_EQ(SetRegisterBit(unknown, Registers::kF01Control0, 1, true), 4096);
        EXPECT_EQ(WriteCommandAndWait(unknown, 0x01, 2.0, 0.002), 4096);
        EXPECT_EQ(SetAttentionCallback(unknown, [](IHbx*, const HbxEvent&) {}), 4096);
        ResetTargetOption(unknown);
    }
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), std::vector<uint8_t>(4, 0xEE));
}

TEST_F(BenchRegistryTest, ACommandGoesToF54CommandZeroAndIsWaitedFor) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    // These modules' F54 never clears its command bits: the wait runs out.
    EXPECT_EQ(WriteCommandAndWait(serialOf_[1], 0x04, 0.1, 0.002), 4099);
    // The command was written before the wait ran out, and the failed wait does not take it back.
    EXPECT_EQ(Image(1, kF54Command0, 1), std::vector<uint8_t>{0x04});
    // With 0x00 there is no command bit left to wait for, so the same module succeeds at once. The
    // write also clears the 0x04 from before.
    EXPECT_EQ(WriteCommandAndWait(serialOf_[1], 0x00, 2.0, 0.002), 0);
    EXPECT_EQ(Image(1, kF54Command0, 1), std::vector<uint8_t>{0x00});
    EXPECT_EQ(Image(0, kF54Command0, 1), std::vector<uint8_t>{0x00});
}

TEST_F(BenchRegistryTest, SettingADeviceUpAgainReplacesItsEntryAndKeepsItsBoard) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    const std::string& serialNumber = serialOf_[0];
    DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
    ASSERT_NE(entry, nullptr);
    // Taken before the second setup, because the entry they come from is replaced. The
    // description's address serves for comparison only and must not be followed afterwards.
    IHbx* board = entry->board;
    ASSERT_NE(board, nullptr);
    const auto* description = entry->description.get();
    testing::internal::CaptureStdout();
    EXPECT_EQ(SetupDevice(entry->sensorDevice, serialNumber), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\n Device Serial Number :" + serialNumber + " Moraine ID: " + std::to_string(kModules[0].buildId) + "\n");
    // Looked up again, since the earlier pointer may no longer lead to the current entry.
    entry = DeviceRegistry::Instance().Find(serialNumber);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->description.get(), description);
    EXPECT_EQ(entry->board, board);
    EXPECT_EQ(DeviceRegistry::Instance().Size(), 2u);
    ResetTargetOption(serialNumber);
    // The replaced entry must still reach the module after ResetTargetOption().
    EXPECT_EQ(BuildId(serialNumber), kModules[0].buildId);

    EXPECT_EQ(SetAttentionCallback(serialNumber, [](IHbx*, const HbxEvent&) {}), 0);
    // A null callback is accepted for a known device.
    EXPECT_EQ(SetAttentionCallback(serialNumber, nullptr), 0);
}

// The failure is set up after Identify(), which reads the same register through BuildId(). The
// address is F01's query base plus the number: 0x30 + 18 = 0x42.
TEST_F(BenchRegistryTest, AFailedBuildIdReadIsReportedNotPrintedAsZero) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    const std::string& serialNumber = serialOf_[1];
    DeviceEntry* entry = DeviceRegistry::Instance().Find(serialNumber);
    ASSERT_NE(entry, nullptr);
    // F01 query 18, which discovery itself never reads.
    ASSERT_EQ(bench_->Control("failing-read hid:1 0x0042"), "ok");
    testing::internal::CaptureStdout();
    // A build ID that can't be read does not fail the setup: the result is 0 and the device stays
    // registered.
    EXPECT_EQ(SetupDevice(entry->sensorDevice, serialNumber), 0);
    const std::string output = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests how the text begins; the error code that follows is left open.
    EXPECT_EQ(output.rfind("\n Device Serial Number :" + serialNumber + " Moraine ID can't be read, Error Code ", 0), 0u)
        << output;
    EXPECT_EQ(output.find("Moraine ID: "), std::string::npos) << output;
    EXPECT_NE(DeviceRegistry::Instance().Find(serialNumber), nullptr);
}

TEST_F(BenchRegistryTest, ReleaseClearsTheRegistryAndPowersEveryBoardOff) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    // Counts to 3 because the board without F01 is powered too, though it is not in the registry.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bench_->ControlPairs("hid " + std::to_string(i))["powered"], "yes") << i;
    ReleaseDevices();
    EXPECT_EQ(DeviceRegistry::Instance().Size(), 0u);
    EXPECT_TRUE(Identification().boards.empty());
    EXPECT_EQ(Identification().manager, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bench_->ControlPairs("hid " + std::to_string(i))["powered"], "no") << i;
    uint8_t byte = 0;
    // The serial number was valid until the release; now it is treated like that of an unknown
    // device.
    EXPECT_EQ(ReadNamedRegister(serialOf_[0], Registers::kF01Control0, &byte, 1), 4096);
}

TEST_F(BenchRegistryTest, IdentifyingAgainReleasesTheFirstBoardsFirst) {
    ASSERT_NO_FATAL_FAILURE(Identify());
    testing::internal::CaptureStdout();
    std::vector<std::string> again;
    EXPECT_EQ(IdentifyDevices(again, Connection(Pellumo::ConfigFile::kPhysicalUSB)), 0);
    // The text is not checked, but it has to be fetched to end the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(again.size(), 2u);
    // Three boards and not six: those of the first run are gone before the new ones are kept.
    EXPECT_EQ(Identification().boards.size(), 3u);
    EXPECT_EQ(DeviceRegistry::Instance().Size(), 2u);
    // A serial number from the first run still finds the same module after the second.
    EXPECT_EQ(BuildId(serialOf_[1]), kModules[1].buildId);
}

TEST_F(BenchRegistryTest, WithTheSpiLayerNoBoardIsMade) {
    testing::internal::CaptureStdout();
    std::vector<std::string> serialNumbers;
    const int32_t result = IdentifyDevices(serialNumbers, Connection(Pellumo::ConfigFile::kPhysicalSPI));
    const std::string output = testing::internal::GetCapturedStdout();
    // The result is 0 although no board was made; only the empty lists and the skipped entries
    // tell the caller.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(serialNumbers.empty());
    EXPECT_TRUE(Identification().boards.empty());
    // Every board found is told as skipped: the first could not be made, identification ended before the others.
    std::string expected = "Error Message Can't create hbx, Error Code 4112";
    const auto& skipped = Identification().skipped;
    ASSERT_EQ(skipped.size(), 3u) << output;
    // The expected text grows in the order of the skipped entries, and the final comparison is
    // with the whole output, so an additional or misplaced line fails as well.
    for (size_t i = 0; i < skipped.size(); ++i) {
        EXPECT_EQ(skipped[i].module, "");
        EXPECT_EQ(skipped[i].reason, i == 0 ? "no board could be made for it (Error Code 4112)"
                                            : "identification ended before it was reached");
        expected += "\n Device " + skipped[i].serialNumber + " could not be set up: " + skipped[i].reason +
                    "; it is skipped untested\n";
    }
    EXPECT_EQ(output, expected);
}

}  // namespace bench_registry_test
