// The devices over the bridge library, against the bench's bridge served as a
// virtual USB device.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_bench.h"
#include "quorin/commonlib/device/table.h"
#include "quorin/commonlib/tplx/devices.h"
#include "support/timing.h"

namespace commonlib::tplx::test {
namespace bridge_devices_bench_test {

using orvane::test::VbenchModule;
using orvane::test::VbenchScenario;

// A module on target 0 that takes one register-address byte, as RMI4 over I2C
// addresses it (the page comes from the page-select register).
VbenchModule I2cModule() {
    VbenchModule module;
    module.address_bytes = 1;
    return module;
}

VbenchScenario WithModule(const VbenchModule& module) {
    VbenchScenario scenario;
    scenario.bridges[0].modules = {module};
    return scenario;
}

class BridgeDeviceTest : public DeviceBench {};

TEST_F(BridgeDeviceTest, OpensConfiguresAndReadsThePdtAndF01) {
    Start(WithModule(I2cModule()));
    RmiI2cProtocol protocol(0x2C);
    RmiI2cDevice device(protocol);
    const Result opened = device.open();
    ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;

    auto target = State("target 0");
    EXPECT_EQ(target["bus"], "rmi-i2c");
    EXPECT_EQ(target["powered"], "yes");
    EXPECT_EQ(target["vdd"], "1800");
    EXPECT_EQ(target["vpu"], "3000");
    EXPECT_EQ(target["vled"], "3000");
    EXPECT_EQ(target["vddtx"], "3000");

    Result result;
    EXPECT_EQ(ReadBytes(device, 0x00E9, 6, result), kDefaultF01Entry);
    EXPECT_TRUE(result.ok());
    // F01 query 11-16: the product id.
    const auto product = ReadBytes(device, 0x000B, 6, result);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(std::string(product.begin(), product.end()), "VBENCH");
    // The device status register, as the bench holds it.
    EXPECT_EQ(ReadBytes(device, 0x0018, 1, result), *bench.ReadRegisters(0x0018, 1));

    EXPECT_TRUE(device.close().ok());
    target = State("target 0");
    EXPECT_EQ(target["powered"], "no");
    EXPECT_EQ(target["bus"], "none");
    EXPECT_EQ(ReadBytes(device, 0x00E9, 6, result).size(), 6u);
    EXPECT_EQ(result.code, 3);
}

TEST_F(BridgeDeviceTest, WritesThePageOnlyWhenItChanges) {
    VbenchModule module = I2cModule();
    module.registers = {{0x0312, {0xA1}}, {0x0320, {0xA2}}, {0x0020, {0x5A}}};
    Start(WithModule(module));
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    ASSERT_TRUE(device.open().ok());
    const uint64_t atOpen = *bench.PageSelects();

    Result result;
    EXPECT_EQ(ReadBytes(device, 0x0312, 1, result), std::vector<uint8_t>{0xA1});
    EXPECT_EQ(ReadBytes(device, 0x0320, 1, result), std::vector<uint8_t>{0xA2});
    EXPECT_EQ(ReadBytes(device, 0x04FF, 1, result), std::vector<uint8_t>{0x03});  // still page 3
    EXPECT_EQ(*bench.PageSelects(), atOpen + 1);

    // A failed page write is tried again on the next access.
    ASSERT_TRUE(bench.SetFault("once rmi-err 505"));
    ReadBytes(device, 0x0510, 1, result);
    EXPECT_EQ(result.code, 8);
    EXPECT_STREQ(result.message, "Tplx error");
    ReadBytes(device, 0x0510, 1, result);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(bench.ModuleState()["page"], "5");

    // A controller reset puts the module back on page 0; the device is told.
    ASSERT_TRUE(bench.ResetModule());
    device.forgetPage();
    EXPECT_EQ(ReadBytes(device, 0x0320, 1, result), std::vector<uint8_t>{0xA2});
}

TEST_F(BridgeDeviceTest, FindsAControllerAtAnotherAddress) {
    VbenchModule module = I2cModule();
    module.bus_address = 0x20;
    Start(WithModule(module));
    RmiI2cProtocol configured(0x2C);
    RmiI2cDevice device(configured);
    ASSERT_TRUE(device.open().ok());
    EXPECT_EQ(static_cast<RmiI2cProtocol&>(device.getProtocol()).i2cAddress, 0x20);
    EXPECT_EQ(configured.i2cAddress, 0x2C);
    Result result;
    EXPECT_EQ(ReadBytes(device, 0x00E9, 6, result), kDefaultF01Entry);
}

// Two plain devices share the bus, one of them at the configured address:
// detection only reads until a device answers as an RMI4 module, and never
// touches a reserved address.
std::string BusDevices(const std::vector<std::pair<std::string, std::string>>& devices) {
    std::string keys;
    for (const auto& [address, byte] : devices) {
        std::string hex;
        for (int i = 0; i < 256; ++i) hex += byte;
        keys += "bus_device = " + address + " " + hex + "\n";
    }
    return keys;
}

TEST_F(BridgeDeviceTest, DetectionOnlyReadsFromOtherDevicesOnTheBus) {
    VbenchModule module = I2cModule();
    module.bus_address = 0x40;
    module.extra = BusDevices({{"0x2C", "A5"}, {"0x30", "00"}, {"0x03", "00"}});
    Start(WithModule(module));
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    const Result opened = device.open();
    ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;
    EXPECT_EQ(static_cast<RmiI2cProtocol&>(device.getProtocol()).i2cAddress, 0x40);
    Result result;
    EXPECT_EQ(ReadBytes(device, 0x00E9, 6, result), kDefaultF01Entry);
    for (const auto& [address, byte] : {std::pair<const char*, const char*>{"0x2C", "A5"}, {"0x30", "00"}}) {
        auto state = State(std::string("bus-device ") + address);
        EXPECT_EQ(state["writes"], "0") << address;
        EXPECT_NE(state["reads"], "0") << address;
        std::string unchanged;
        for (int i = 0; i < 256; ++i) unchanged += byte;
        EXPECT_EQ(state["registers"], unchanged) << address;
    }
    EXPECT_EQ(State("bus-device 0x03")["reads"], "0");
    EXPECT_TRUE(device.close().ok());
}

TEST_F(BridgeDeviceTest, DetectionNeverProbesTheReservedAddresses) {
    VbenchModule module = I2cModule();
    module.bus_address = 0x7C;  // reserved: never found there
    module.extra = BusDevices({{"0x05", "00"}, {"0x7A", "00"}, {"0x77", "A5"}});
    Start(WithModule(module));
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    EXPECT_EQ(device.open().code, 11);
    EXPECT_EQ(State("bus-device 0x05")["reads"], "0");
    EXPECT_EQ(State("bus-device 0x7A")["reads"], "0");
    auto last = State("bus-device 0x77");
    EXPECT_NE(last["reads"], "0");
    EXPECT_EQ(last["writes"], "0");
    EXPECT_EQ(State("bus-counts")["reads"], "0");
    EXPECT_TRUE(device.close().ok());
}

TEST_F(BridgeDeviceTest, NoModuleEndsDetectionWithItsCode) {
    VbenchModule module = I2cModule();
    module.target = 1;  // nothing on target 0
    Start(WithModule(module));
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    const auto start = std::chrono::steady_clock::now();
    const Result result = device.open();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(result.code, 11);
    EXPECT_STREQ(result.message, "I2C address is not correct and address detection failed");
    EXPECT_EQ(static_cast<RmiI2cProtocol&>(device.getProtocol()).i2cAddress, 0x2C);
    // The failed open still holds the bridge: close powers it off.
    EXPECT_TRUE(device.close().ok());
    EXPECT_EQ(State("target 0")["powered"], "no");
}

TEST_F(BridgeDeviceTest, NoBridgeIsReported) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices.emplace_back();  // the bench needs one device
    Start(scenario);
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    const Result result = device.open();
    EXPECT_EQ(result.code, 10);
    EXPECT_STREQ(result.message, "no device is recognized");
    EXPECT_EQ(device.close().code, 3);
}

TEST_F(BridgeDeviceTest, ASilentBridgeEndsOpenWithinItsTimeOuts) {
    VbenchScenario scenario = WithModule(I2cModule());
    scenario.fault = "silent";
    Start(scenario);
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    const auto start = std::chrono::steady_clock::now();
    const Result result = device.open();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The bridge library's connect asks the bridge who it is and gets no answer.
    EXPECT_EQ(result.code, 9);
    EXPECT_STREQ(result.message, "library is not found");
    // Connected or not, the handle is released.
    EXPECT_EQ(device.close().code, 8);
    EXPECT_EQ(device.close().code, 3);
}

TEST_F(BridgeDeviceTest, UnpluggingTheBridgeFailsTheNextRead) {
    Start(WithModule(I2cModule()));
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    ASSERT_TRUE(device.open().ok());
    ASSERT_EQ(bench.Control("usb-unplug 0").rfind("ok", 0), 0u);
    Result result;
    ReadBytes(device, 0x00E9, 6, result, 500);
    EXPECT_EQ(result.code, 8);
    EXPECT_STREQ(result.message, "Tplx error");
    EXPECT_EQ(device.close().code, 8);
}

TEST_F(BridgeDeviceTest, UnpluggingTheBridgeDuringAReadFailsIt) {
    Start(WithModule(I2cModule()));
    RmiI2cDevice device(RmiI2cProtocol(0x2C));
    ASSERT_TRUE(device.open().ok());
    ASSERT_TRUE(bench.SetFault("once late 3000"));  // the read's reply is held back
    const auto start = std::chrono::steady_clock::now();
    auto reading = std::async(std::launch::async, [&] {
        Result result;
        ReadBytes(device, 0x00E9, 6, result, 2000);
        return result;
    });
    // Unplugged once the read's line has reached the bench and taken the fault.
    EXPECT_TRUE(orvane::test::WaitUntil([&] { return bench.Control("fault") == "ok none"; }));
    ASSERT_EQ(bench.Control("usb-unplug 0").rfind("ok", 0), 0u);
    const Result result = reading.get();
    EXPECT_EQ(result.code, 8);
    EXPECT_STREQ(result.message, "Tplx error");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
}

// A module that speaks HID over I2C: the bridge library sets its HID side up on the first register
// access at an address that answers, so detection finds the controller through HID reports.
VbenchModule HidOverI2cModule(uint16_t busAddress) {
    VbenchModule module;
    module.bus_address = busAddress;
    module.extra = "hid_over_i2c = on\n";
    return module;
}

TEST_F(BridgeDeviceTest, HidOverI2cThroughTheBridgeFindsTheControllerBeforeOpeningItsHidSide) {
    Start(WithModule(HidOverI2cModule(0x2A)));
    HidI2cProtocol configured(0x2C);
    configured.vdd = 3300;
    HidI2cDevice device(configured);
    const auto start = std::chrono::steady_clock::now();
    const Result result = device.open();
    ASSERT_TRUE(result.ok()) << result.code << " " << result.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    auto target = State("target 0");
    EXPECT_EQ(target["bus"], "rmi-i2c");
    EXPECT_EQ(target["powered"], "yes");
    EXPECT_EQ(target["vdd"], "3300");
    EXPECT_EQ(static_cast<HidI2cProtocol&>(device.getProtocol()).i2cAddress, 0x2A);
    EXPECT_EQ(configured.i2cAddress, 0x2C);
    // The HID side is open and in RMI mode: registers come through RMI-over-HID reports, by their
    // full addresses.
    EXPECT_TRUE(device.isRmiModeOn());
    EXPECT_EQ(State("hid-i2c")["mode"], "2");
    Result read;
    EXPECT_EQ(ReadBytes(device, 0x00E9, 6, read), kDefaultF01Entry);
    EXPECT_TRUE(read.ok()) << read.message;
    const auto product = ReadBytes(device, 0x000B, 6, read);
    EXPECT_TRUE(read.ok());
    EXPECT_EQ(std::string(product.begin(), product.end()), "VBENCH");
    EXPECT_TRUE(device.close().ok());
    EXPECT_EQ(State("target 0")["powered"], "no");
}

TEST_F(BridgeDeviceTest, HidOverI2cThroughTheBridgeAtTheConfiguredAddress) {
    Start(WithModule(HidOverI2cModule(0x2C)));
    HidI2cDevice device(HidI2cProtocol(0x2C));
    const Result result = device.open();
    ASSERT_TRUE(result.ok()) << result.code << " " << result.message;
    EXPECT_EQ(static_cast<HidI2cProtocol&>(device.getProtocol()).i2cAddress, 0x2C);
    Result read;
    EXPECT_EQ(ReadBytes(device, 0x00E9, 6, read), kDefaultF01Entry);
    EXPECT_TRUE(read.ok()) << read.message;
    EXPECT_TRUE(device.close().ok());
}

TEST_F(BridgeDeviceTest, NoHidOverI2cModuleEndsDetectionWithItsCode) {
    VbenchModule elsewhere = HidOverI2cModule(0x2C);
    elsewhere.target = 1;  // nothing on target 0
    Start(WithModule(elsewhere));
    HidI2cDevice device(HidI2cProtocol(0x2C));
    const auto start = std::chrono::steady_clock::now();
    const Result result = device.open();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(result.code, 11);
    EXPECT_STREQ(result.message, "I2C address is not correct and address detection failed");
    EXPECT_EQ(static_cast<HidI2cProtocol&>(device.getProtocol()).i2cAddress, 0x2C);
    EXPECT_FALSE(device.isRmiModeOn());
    EXPECT_TRUE(device.close().ok());
}

TEST_F(BridgeDeviceTest, HidOverUsbThroughALibraryWithoutItsConfigurationFails) {
    Start(WithModule(I2cModule()));
    HidUsbProtocol protocol;
    HidUsbDevice device(protocol, kBridgeLibraryFile);  // no Tplx_ConfigHidOverUsb there
    const Result result = device.open();
    EXPECT_EQ(result.code, 8);
    EXPECT_STREQ(result.message, "Tplx error");
}

TEST_F(BridgeDeviceTest, ClearingTheDeviceTableClosesADeviceLeftOpen) {
    Start(WithModule(I2cModule()));
    auto& table = DeviceTable::instance();
    Device* device = table.add(std::make_unique<RmiI2cDevice>(RmiI2cProtocol(0x2C)));
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->open().ok());
    EXPECT_EQ(State("target 0")["powered"], "yes");
    table.clear();  // what the program does before it shuts logging down
    auto target = State("target 0");
    EXPECT_EQ(target["powered"], "no");
    EXPECT_EQ(target["bus"], "none");
}

}  // namespace
}  // namespace commonlib::tplx::test
