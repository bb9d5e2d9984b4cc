// Discovery over the real sensor-device path: the HID library, the board
// manager and the bench's RMI4 modules (a classic PDT over HID over I2C, a
// descriptor-style page over HID over USB).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/boards/hbx_manager.h"
#include "tavrel/rmi4/discovery/pdt_processor.h"
#include "tavrel/rmi4/module_image.h"

namespace bench_discovery_test {

using namespace RMI4::Discovery;
using namespace RMI4::Discovery::Description;
using orvane::test::VbenchProcess;
using rmi4_test::Layout;

constexpr uint32_t kTimeoutMs = 2000;

// Device 0: F01, F34 on page 0; F54 on page 1; page 2 empty; F55, F1A on page 3.
// Device 1: F01 on page 0; a descriptor-style page 1 with F12 (2 sources) and F30.
// Device 2: F01 and F11 version 1 on page 0; F12 (from its register descriptors, packet
// registers at one address each) and F51 version 2 on page 1.
constexpr const char* kScenario = R"([hid]
bus = i2c
serial_number = TVR-CLASSIC
[module]
function = 0x01 query=0x00 command=0x15 control=0x16 data=0x19 interrupts=1
function = 0x34 query=0x1B command=0x3C control=0x24 data=0x28 interrupts=1
function = 0x54 page=1 query=0x00 command=0x1D control=0x0D data=0x19 interrupts=1
function = 0x55 page=3 query=0x00 command=0x04 control=0x03 data=0x04
function = 0x1A page=3 query=0x05 command=0x0A control=0x07 data=0x09 interrupts=2
registers = 0x0100 0C 14 00 00 00 01
registers = 0x0300 0C 14 04 00 00 00 03
[hid]
bus = usb
serial_number = TVR-DESCRIPTOR
[module]
short_addresses = selected-page
function = 0x01 query=0x00 command=0x15 control=0x16 data=0x19 interrupts=1
descriptor_function = 0x12 page=1 registers=3 interrupts=2 version=1 query:0x10:3 data:0x13:12:packet
descriptor_function = 0x30 page=1 registers=3 control:0x14:2
[hid]
bus = usb
kind = bridge-lite
serial_number = TVR-SENSING
[module]
short_addresses = selected-page
function = 0x01 query=0x00 command=0x15 control=0x16 data=0x19 interrupts=1
function = 0x11 query=0x1B command=0x31 control=0x21 data=0x2F interrupts=1 version=1
function = 0x12 page=1 query=0x00 command=0x0E control=0x0A data=0x0C interrupts=2
function = 0x51 page=1 query=0x0E command=0x17 control=0x12 data=0x15 version=2
registers = 0x001C 04
registers = 0x0100 01 03 00 00 04 00 00 02
packet = 0x0102 14 FF 03
packet = 0x0103 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01
packet = 0x0105 04 00 01 10
packet = 0x0106 0F 1F 04 0B
packet = 0x0108 04 42
packet = 0x0109 10 03 09 11
registers = 0x010E 04 02 03 01
)";

VbenchProcess* Bench() {
    static VbenchProcess* bench = [] {
        auto* process = new VbenchProcess;
        if (!process->StartWithText(kScenario)) {
            ADD_FAILURE() << process->error();
            return process;
        }
        process->UseAsVirtualHardware();
        return process;
    }();
    return bench;
}

class BenchDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = Bench();
        ASSERT_TRUE(bench_->running());
        ASSERT_TRUE(bench_->Restore());
        IHbxManager* manager = nullptr;
        ASSERT_EQ(Shared::HbxManager::Init(&manager), 0);
        manager_.reset(manager);
    }
    void TearDown() override {
        if (board_ != nullptr) manager_->DestroyHbx(board_);
        manager_.reset();
    }

    // Makes and powers the board of HID device `index` (0 over I2C, 1 and 2 over USB),
    // then zeroes the module's read counters.
    ISensorDevice* Power(size_t index) {
        const int32_t count = manager_->GetHbxCount();
        EXPECT_EQ(count, 3);
        std::vector<Shared::HbxDescriptor> descriptors(static_cast<size_t>(std::max(count, 0)));
        std::vector<IHbxDescriptor*> pointers;
        for (auto& d : descriptors) pointers.push_back(&d);
        EXPECT_EQ(manager_->GetDescriptors(pointers.data(), count), 0);
        // The HID library numbers an I2C device 3xx, a USB module 1xx and a bridge-lite board 2xx.
        const unsigned long kind = index == 0 ? 3 : index == 1 ? 1 : 2;
        auto found = std::find_if(descriptors.begin(), descriptors.end(), [&](const Shared::HbxDescriptor& d) {
            return std::strtoul(d.GetSerialNumber(), nullptr, 10) / 100 % 10 == kind;
        });
        if (found == descriptors.end()) {
            ADD_FAILURE() << "no board " << index;
            return nullptr;
        }
        Shared::HIDUSBProtocol usb;
        Shared::HIDI2CProtocol i2c;
        board_ = manager_->CreateHbx(&*found, index == 0 ? static_cast<IProtocol*>(&i2c) : &usb);
        if (board_ == nullptr || board_->SetPower(true, kTimeoutMs) != 0) {
            ADD_FAILURE() << "board " << index << " does not power";
            return nullptr;
        }
        where_ = "hid:" + std::to_string(index);
        EXPECT_EQ(bench_->Control("register-reads " + where_ + " reset"), "ok");
        EXPECT_EQ(bench_->Control("bus-counts " + where_ + " reset").rfind("ok", 0), 0u);
        return board_->GetSensorDevice();
    }
    std::map<std::string, std::string> Reads() { return bench_->ControlPairs("register-reads " + where_); }
    std::map<std::string, std::string> BusCounts() { return bench_->ControlPairs("bus-counts " + where_); }
    // The HID library gets back in step after a late report (a loaded host) by
    // reading page 0's Page Description Table (0x00E3-0x00EF), which discovery
    // reads once each: the reads there past that one, and the registers read
    // more than once.
    struct TableCatchUps {
        int extraReads = 0;
        int repeated = 0;
    };
    TableCatchUps CatchUpReads() {
        TableCatchUps catchUps;
        for (int address = 0xE3; address <= 0xEF; ++address) {
            const int reads = std::stoi(
                bench_->ControlPairs("register-reads " + where_ + " " + std::to_string(address))["reads"]);
            catchUps.extraReads += std::max(reads - 1, 0);
            catchUps.repeated += reads > 1;
        }
        return catchUps;
    }

    VbenchProcess* bench_ = nullptr;
    std::unique_ptr<IHbxManager> manager_;
    IHbx* board_ = nullptr;
    std::string where_;
};

TEST_F(BenchDiscoveryTest, AClassicModuleAcrossPagesIsDescribedWithEachRegisterReadOnce) {
    ISensorDevice* device = Power(0);
    ASSERT_NE(device, nullptr);
    Functions root("Master");
    const int result = RunDiscovery(device, &root);
    ASSERT_EQ(result, 0) << (root.Errors().empty() ? "" : root.Errors()[0]);

    std::vector<std::string> names;
    for (const auto& [number, function] : root.GetFunctions()) names.push_back(function->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"F01_RMI", "F1A_0D", "F34_FLASH", "F54_ANALOG", "F55_SENSOR"}));
    EXPECT_EQ(root.Find(0x01)->InterruptMask(), 0x1u);
    EXPECT_EQ(root.Find(0x34)->InterruptMask(), 0x2u);
    EXPECT_EQ(root.Find(0x54)->InterruptMask(), 0x4u);
    EXPECT_EQ(root.Find(0x1A)->InterruptMask(), 0x18u);
    EXPECT_EQ(Layout(root.Find(0x01)->Data(), 0x19), "0@0 1x1@1");
    // The bench's flash function: 16-byte blocks.
    EXPECT_EQ(root.Find(0x34)->Data().Find(2)->Address(), 0x2A);
    EXPECT_EQ(Layout(root.Find(0x54)->Control(), 0x10D), "0@0 1@1 2x2@2 4@4 5@5 6@6 7@7 8x2@8 9@10 20@11");
    EXPECT_EQ(Layout(root.Find(0x54)->Data(), 0x119), "0@0 1@1 2@2 3@3");
    EXPECT_EQ(root.Find(0x54)->Command().Find(0)->Address(), 0x11D);
    EXPECT_EQ(Layout(root.Find(0x55)->Control(), 0x303), "4p20@0");
    EXPECT_EQ(Layout(root.Find(0x1A)->Control(), 0x307), "0@0 1@1");

    // 17 reads of the table, then 19 query registers one byte each (and the
    // library's own catch-ups, if any).
    const TableCatchUps catchUps = CatchUpReads();
    EXPECT_EQ(BusCounts()["reads"], std::to_string(36 + catchUps.extraReads));
    const auto reads = Reads();
    EXPECT_EQ(reads.at("repeated"), std::to_string(catchUps.repeated))
        << "first read twice: " << reads.at("first_repeated");
}

TEST_F(BenchDiscoveryTest, ADescriptorStylePageGivesCustomFunctions) {
    ISensorDevice* device = Power(1);
    ASSERT_NE(device, nullptr);
    Functions root("Master");
    ASSERT_EQ(RunDiscovery(device, &root), 0) << (root.Errors().empty() ? "" : root.Errors()[0]);
    Function* f12 = root.Find(0x12);
    ASSERT_NE(f12, nullptr);
    EXPECT_EQ(f12->Name(), "CUSTOM");
    EXPECT_EQ(f12->Ordinal(), -1);
    EXPECT_EQ(f12->Version(), 1);
    EXPECT_EQ(f12->InterruptMask(), 0x6u);
    EXPECT_EQ(Layout(f12->Query(), 0x310), "0@0 1@1 2@2");
    EXPECT_EQ(Layout(f12->Data(), 0x313), "0p12@0");
    EXPECT_EQ(Layout(root.Find(0x30)->Control(), 0x314), "0@0 1@1");
    // The block is read whole after the page's 10-byte probe, so only its
    // 4-byte header (0x01EF-0x01F2) is read twice.
    const TableCatchUps catchUps = CatchUpReads();
    const auto reads = Reads();
    EXPECT_EQ(reads.at("repeated"), std::to_string(4 + catchUps.repeated));
    if (catchUps.repeated == 0) {
        EXPECT_EQ(reads.at("first_repeated"), std::to_string(0x01EF));
    }
}

TEST_F(BenchDiscoveryTest, AFailingReadEndsTheScanOrTheFunction) {
    ISensorDevice* device = Power(0);
    ASSERT_NE(device, nullptr);
    // During the scan of page 2: result 6.
    ASSERT_EQ(bench_->Control("failing-read hid:0 0x02E9"), "ok");
    Functions scan("Master");
    EXPECT_EQ(RunDiscovery(device, &scan), 6);
    // Inside F54's query registers: that function ends with an error text.
    ASSERT_EQ(bench_->Control("failing-read hid:0 0x0107"), "ok");
    Functions inside("Master");
    EXPECT_EQ(RunDiscovery(device, &inside), 4);
    ASSERT_FALSE(inside.Errors().empty());
    EXPECT_EQ(inside.Errors()[0].rfind("Error during processing F$54 revison 0. Device exception (error code $", 0),
              0u)
        << inside.Errors()[0];
    EXPECT_NE(inside.Find(0x55), nullptr);
}

}  // namespace bench_discovery_test

namespace bench_discovery_test {

TEST_F(BenchDiscoveryTest, SensingAndCustomFunctionsFromTheirQueries) {
    ISensorDevice* device = Power(2);
    ASSERT_NE(device, nullptr);
    Functions root("Master");
    ASSERT_EQ(RunDiscovery(device, &root), 0) << (root.Errors().empty() ? "" : root.Errors()[0]);
    Function* f11 = root.Find(0x11);
    ASSERT_NE(f11, nullptr);
    EXPECT_EQ(f11->Version(), 1);
    EXPECT_EQ(f11->InterruptMask(), 0x2u);
    EXPECT_EQ(Layout(f11->Query(), 0x1B), "0@0 1@1 2@2 3@3 4@4 5@5");
    EXPECT_EQ(Layout(f11->Control(), 0x21),
              "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 36@10 37@11 38@12 39@13");
    EXPECT_EQ(Layout(f11->Data(), 0x2F), "0x2@0");
    Function* f12 = root.Find(0x12);
    ASSERT_NE(f12, nullptr);
    EXPECT_EQ(f12->InterruptMask(), 0xCu);
    EXPECT_EQ(Layout(f12->Control(), 0x10A), "8g{4,4,4,2,1}@0 20g{2,1,0,1}@1");
    EXPECT_EQ(Layout(f12->Data(), 0x10C), "1g{8,8}@0 6g{5,0,0,0,4}@1");
    Function* f51 = root.Find(0x51);
    ASSERT_NE(f51, nullptr);
    EXPECT_EQ(Layout(f51->Query(), 0x10E), "0@0 1@1 2@2 3@3");
    EXPECT_EQ(Layout(f51->Control(), 0x112), "0@0 1@1 2@2");
    EXPECT_EQ(Layout(f51->Data(), 0x115), "0@0 1@1");
    EXPECT_EQ(Layout(f51->Command(), 0x117), "0@0");
    // 16 reads of the table, 19 of query registers; each packet register is read once.
    EXPECT_EQ(BusCounts()["reads"], "35");
    EXPECT_EQ(Reads().at("repeated"), "0");
}

}  // namespace bench_discovery_test
