// The two HID-library devices against the bench's HID touch devices.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "device_bench.h"
#include "shared_hid_bench.h"
#include "quorin/commonlib/tplx/devices.h"

namespace commonlib::tplx::test {
namespace hid_device_bench_test {

// Adds control helpers and a common register check to the shared bench. State() gives the reply to
// a control command as named values, so a test can compare what the bench saw with what the device
// object claims.
class HidDeviceTest : public SharedHidBenchTest {
  protected:
    std::map<std::string, std::string> State(const std::string& command) { return ControlState(bench, command); }
    // Searching backwards from position 0 can only match at the start, so this tests whether the
    // reply begins with "ok".
    bool Command(const std::string& command) { return bench.Control(command).rfind("ok", 0) == 0; }

    // Reads through the device under test and compares with the expected module data. The argument
    // where names the same device on the bench side, such as "hid:0", and must match the one that
    // was opened.
    void ExpectModuleRead(Device& device, const char* where) {
        Result result;
        EXPECT_EQ(ReadBytes(device, 0x00E9, 6, result), kDefaultF01Entry);
        EXPECT_TRUE(result.ok()) << result.message;
        const auto product = ReadBytes(device, 0x000B, 6, result);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(std::string(product.begin(), product.end()), "VBENCH");
        // This register is compared with what the bench holds now, not with a constant.
        EXPECT_EQ(ReadBytes(device, 0x0018, 1, result), *bench.ReadRegisters(0x0018, 1, where));
    }
};

TEST_F(HidDeviceTest, HidOverUsbOpensInRmiModeAndReadsThePdtAndF01) {
    HidUsbProtocol protocol;
    HidUsbDevice device(protocol);
    EXPECT_FALSE(device.isRmiModeOn());
    const Result opened = device.open();
    ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;
    EXPECT_TRUE(device.isRmiModeOn());
    // The mode is asked from the bench as well, since the device's own flag alone would not prove
    // that the switch reached the hardware side.
    EXPECT_NE(State("hid 0")["mode"], "0");
    ExpectModuleRead(device, "hid:0");

    uint16_t vendor = 0, product = 0, version = 0;
    ASSERT_TRUE(device.getHidAttributes(vendor, product, version).ok());
    EXPECT_EQ(vendor, 0x1209);
    EXPECT_EQ(product, 0x7A13);
    EXPECT_EQ(version, 0x0321);

    // Closing hands the device back to other HID hosts: RMI mode off.
    EXPECT_TRUE(device.close().ok());
    EXPECT_FALSE(device.isRmiModeOn());
    EXPECT_EQ(State("hid 0")["mode"], "0");
    // Once closed, the device answers with code 3, as close() does on a device whose open failed.
    EXPECT_EQ(device.getHidAttributes(vendor, product, version).code, 3);
}

TEST_F(HidDeviceTest, HidOverUsbSelectsPagesAtBusAddressZero) {
    HidUsbProtocol protocol;
    HidUsbDevice device(protocol);
    ASSERT_TRUE(device.open().ok());
    // Counted after open(), so page selects made while opening do not enter the sum.
    const uint64_t before = *bench.PageSelects("hid:0");
    Result result;
    ReadBytes(device, 0x0012, 1, result);
    ReadBytes(device, 0x0020, 1, result);
    EXPECT_TRUE(result.ok());
    // 0x0012 and 0x0020 both lie on page 0 (the high byte of the address), so the two reads need
    // one select between them. A second one would mean the remembered page was not used.
    EXPECT_EQ(*bench.PageSelects("hid:0"), before + 1);
    EXPECT_TRUE(device.pageSelector().valid());
    EXPECT_EQ(device.pageSelector().page(), 0);
}

TEST_F(HidDeviceTest, HidOverI2cInsystemReadsWithFullAddresses) {
    // Device 0 goes and the I2C device 1 comes, which leaves device 1 as the only one plugged. The
    // restore before each test undoes this.
    ASSERT_TRUE(Command("hid-unplug 0"));
    ASSERT_TRUE(Command("hid-plug 1"));
    HidI2cInsystemProtocol protocol;
    HidI2cInsystemDevice device(protocol);
    const Result opened = device.open();
    ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;
    EXPECT_TRUE(device.isRmiModeOn());
    const uint64_t before = *bench.PageSelects("hid:1");
    ExpectModuleRead(device, "hid:1");
    EXPECT_EQ(*bench.PageSelects("hid:1"), before);  // no page select
    uint16_t vendor = 0, product = 0, version = 0;
    ASSERT_TRUE(device.getHidAttributes(vendor, product, version).ok());
    EXPECT_EQ(vendor, 0x1209);
    EXPECT_TRUE(device.close().ok());
}

TEST_F(HidDeviceTest, NoHidDeviceIsReported) {
    // The other bench devices start unplugged, so without device 0 there is none to find.
    ASSERT_TRUE(Command("hid-unplug 0"));
    for (bool insystem : {false, true}) {
        HidUsbProtocol usb;
        HidI2cInsystemProtocol i2c;
        std::unique_ptr<Device> device;
        if (insystem) {
            device = std::make_unique<HidI2cInsystemDevice>(i2c);
        } else {
            device = std::make_unique<HidUsbDevice>(usb);
        }
        const Result result = device->open();
        EXPECT_EQ(result.code, 10) << insystem;
        EXPECT_STREQ(result.message, "no device is recognized");
        // A failed open() leaves the device closed, so there is nothing to close and code 3 comes
        // back.
        EXPECT_EQ(device->close().code, 3);
    }
}

TEST_F(HidDeviceTest, UnpluggingDuringAReadFailsIt) {
    HidUsbProtocol protocol;
    HidUsbDevice device(protocol);
    ASSERT_TRUE(device.open().ok());
    // The fault is set after open() so that it strikes the read. The 200 bytes span several
    // reports, which lets the device vanish partway through.
    ASSERT_EQ(bench.Control("hid-fault 0 once unplug-mid 1").rfind("ok", 0), 0u);
    Result result;
    ReadBytes(device, 0x0000, 200, result, 500);  // several data reports
    EXPECT_EQ(result.code, 8);
    EXPECT_STREQ(result.message, "Tplx error");
    // The fault fires once, but the device stays gone, so a later short read fails too.
    ReadBytes(device, 0x00E9, 6, result, 500);
    EXPECT_EQ(result.code, 8);
}

}  // namespace
}  // namespace commonlib::tplx::test
