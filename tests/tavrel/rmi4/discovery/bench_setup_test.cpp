// Setting a device up over the real sensor-device path, against bench modules
// whose register maps need the map correction (a gap between descriptor-style
// collections, F01's three-register overlap) or clamp a size: each module is
// discovered and registered. A module whose discovery fails says why.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/rmi4/bench_board.h"
#include "tavrel/rmi4/discovery/pdt_processor.h"
#include "tavrel/rmi4/module_image.h"

namespace bench_setup_test {

using namespace RMI4::Discovery;
using namespace RMI4::Discovery::Description;

// What the set-up printed, then the started process's report lines.
struct Report {
    std::string out;
};

// Starts a bench with one HID module on USB whose [module] section is
// `module`, then sets the device up in a process of its own (below).
Report SetUpOn(const std::string& module, const std::string& control = {}) {
    orvane::test::VbenchProcess bench;
    if (!bench.StartWithText("[hid]\nbus = usb\nserial_number = TVR-SETUP\n[module]\n" + module)) {
        ADD_FAILURE() << bench.error();
        return {};
    }
    if (!control.empty()) {
        EXPECT_EQ(bench.Control(control), "ok");
    }
    testsupport::TempFolder folder("tavrel-setup");
    const auto run = testsupport::RunProgramAt(
        "/proc/self/exe", {"--gtest_filter=BenchSetupChild.*"},
        {"BENCH_SETUP_HW=" + bench.virtual_hw_path(), "ORVANE_REGISTRY=" + folder / "registry.ini"},
        std::chrono::seconds(120));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    return {run.out};
}

bool Has(const Report& setup, const std::string& line) {
    return setup.out.find(line + "\n") != std::string::npos;
}

TEST(BenchSetupTest, AGapBetweenDescriptorStyleCollectionsIsFilled) {
    const Report setup = SetUpOn(
        "short_addresses = selected-page\n"
        "function = 0x01 query=0x00 command=0x15 control=0x16 data=0x19 interrupts=1\n"
        "descriptor_function = 0x30 page=1 registers=3 query:0x10:3 control:0x20:2\n");
    EXPECT_TRUE(Has(setup, "SETUP 0")) << setup.out;
    EXPECT_TRUE(Has(setup, "DISCOVERY 0")) << setup.out;
    EXPECT_TRUE(Has(setup, "F30 query 0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10 11@11 12@12 13@13 14@14 15@15"))
        << setup.out;
    EXPECT_TRUE(Has(setup, "F30 control 0@0 1@1")) << setup.out;
}

TEST(BenchSetupTest, F01sThreeRegisterOverlapIsRepairedOnce) {
    // F01 at the bench's default bases with 9 interrupt sources: control 1's
    // second instance lands on data 0 and control 5.
    const Report setup = SetUpOn(
        "short_addresses = selected-page\n"
        "function = 0x01 query=0x00 command=0x15 control=0x16 data=0x18 interrupts=1\n"
        "function = 0x34 query=0x1B command=0x3C control=0x24 data=0x28 interrupts=7\n"
        "function = 0x55 page=3 query=0x00 command=0x04 control=0x03 data=0x04 interrupts=1\n"
        "registers = 0x0300 0C 14 04 00 00 00 03\n");
    EXPECT_TRUE(Has(setup, "SETUP 0")) << setup.out;
    EXPECT_TRUE(Has(setup, "DISCOVERY 0")) << setup.out;
    EXPECT_TRUE(Has(setup, "F01 control 0@0 1x1@1")) << setup.out;
    EXPECT_TRUE(Has(setup, "F01 data 0@0 1x2@1")) << setup.out;
    EXPECT_EQ(setup.out.find("ERROR"), std::string::npos) << setup.out;
}

TEST(BenchSetupTest, AClampedSizeWarnsAndTheModuleIsRegistered) {
    // F55 query 1 = 0 with control 7 present: its second sub-packet would be -1 bytes.
    const Report setup = SetUpOn(
        "short_addresses = selected-page\n"
        "function = 0x01 query=0x00 command=0x15 control=0x16 data=0x19 interrupts=1\n"
        "function = 0x55 page=3 query=0x00 command=0x04 control=0x03 data=0x04\n"
        "registers = 0x0300 00 00 20\n");
    EXPECT_TRUE(Has(setup, "Warning: Sub-packet 1 of F55_SENSOR_CTRL07 has size -1; taken as 0")) << setup.out;
    EXPECT_TRUE(Has(setup, "SETUP 0")) << setup.out;
    EXPECT_TRUE(Has(setup, "DISCOVERY 0")) << setup.out;
}

TEST(BenchSetupTest, AFailedDiscoverySaysWhy) {
    // No function in the table.
    const Report empty = SetUpOn("short_addresses = selected-page\nregisters = 0x00E9 00 00 00 00 00 00\n");
    EXPECT_TRUE(Has(empty, "Discovery exception: PDT is empty")) << empty.out;
    EXPECT_FALSE(Has(empty, "SETUP 0")) << empty.out;
    // The table cannot be read.
    const Report unread = SetUpOn("short_addresses = selected-page\n", "failing-read hid:0 0x00EF");
    EXPECT_NE(unread.out.find("Device exception (error code $"), std::string::npos) << unread.out;
    EXPECT_FALSE(Has(unread, "SETUP 0")) << unread.out;
}

// The set-up in the started process: the device set up as the program sets it
// up, then a discovery of its own for the layouts the test looks at.
TEST(BenchSetupChild, SetsTheDeviceUp) {
    const char* hw = std::getenv("BENCH_SETUP_HW");
    if (hw == nullptr) GTEST_SKIP() << "started by BenchSetupTest with a bench";
    const auto only = rmi4_test::PowerOnlyBoard(hw);
    ISensorDevice* device = only->device;
    ASSERT_NE(device, nullptr) << only->error;
    std::printf("SETUP %d\n", static_cast<int>(SetupDevice(device, "TVR-SETUP")));
    // The registered entry points at the board, which goes before the process ends.
    DeviceRegistry::Instance().Clear();
    Functions root("Master");
    std::printf("DISCOVERY %d\n", RunDiscovery(device, &root));
    for (const std::string& text : root.Errors()) std::printf("ERROR %s\n", text.c_str());
    for (const auto& [number, function] : root.GetFunctions()) {
        const struct {
            const char* name;
            const RegisterCollection& collection;
        } collections[] = {{"query", function->Query()}, {"control", function->Control()}, {"data", function->Data()}};
        for (const auto& c : collections) {
            if (c.collection.GetRegisters().empty()) continue;
            const uint16_t base = c.collection.GetRegisters().begin()->second->Address();
            std::printf("F%02X %s %s\n", number, c.name, rmi4_test::Layout(c.collection, base).c_str());
        }
    }
    std::fflush(stdout);
}

}  // namespace bench_setup_test
