/*
 * Checks how a protocol record turns into a device and how devices answer without hardware. A
 * record accepts a DeviceCreator, which builds the matching device, and the tests look at its
 * class, its constants and the record it refers to. Further tests call library devices that are
 * closed or cannot load their library and expect result codes. The last one uses the shared
 * DeviceTable, so it clears the table before and after its work.
 */
#include "quorin/commonlib/device/creator.h"

#include <gtest/gtest.h>

#include <memory>

#include "quorin/commonlib/device/table.h"
#include "quorin/commonlib/device/memory.h"
#include "quorin/commonlib/device/null.h"
#include "quorin/commonlib/tplx/devices.h"

namespace commonlib {
namespace creator_test {

// Double dispatch in two steps: accept() lets the record pick the creator's overload, and the
// creator holds the new device until take() hands its ownership to the caller.
std::unique_ptr<Device> Create(Protocol& protocol) {
    DeviceCreator creator;
    protocol.accept(creator);
    return creator.take();
}

struct Delays {
    uint32_t entry;
    uint32_t reset;
    bool hid;
    bool rmiMode;
};

void ExpectConstants(Device& device, Delays expected) {
    EXPECT_EQ(device.bootloaderEntryDelay(), expected.entry);
    EXPECT_EQ(device.resetDelay(), expected.reset);
    EXPECT_EQ(device.isHid(), expected.hid);
    EXPECT_EQ(device.isRmiModeOn(), expected.rmiMode);
}

TEST(DeviceCreatorTest, EachRecordGivesItsDevice) {
    // Declared before device so that they outlive it: the USB and in-system devices below return
    // the address of these very records, not of a copy.
    RmiI2cProtocol rmi(0x2C);
    HidI2cProtocol hidI2c(0x2C);
    HidUsbProtocol hidUsb;
    HidI2cInsystemProtocol insystem;
    MemoryProtocol memory(true, false);
    NullProtocol none;

    auto device = Create(rmi);
    ASSERT_NE(dynamic_cast<tplx::RmiI2cDevice*>(device.get()), nullptr);
    ExpectConstants(*device, {100, 100, false, true});
    device = Create(hidI2c);
    ASSERT_NE(dynamic_cast<tplx::HidI2cDevice*>(device.get()), nullptr);
    ExpectConstants(*device, {100, 1000, true, false});
    device = Create(hidUsb);
    ASSERT_NE(dynamic_cast<tplx::HidUsbDevice*>(device.get()), nullptr);
    ExpectConstants(*device, {3000, 6000, true, false});
    EXPECT_EQ(&device->getProtocol(), &hidUsb);  // the configuration's own record
    device = Create(insystem);
    ASSERT_NE(dynamic_cast<tplx::HidI2cInsystemDevice*>(device.get()), nullptr);
    ExpectConstants(*device, {1000, 3000, true, false});
    EXPECT_EQ(&device->getProtocol(), &insystem);
    device = Create(memory);
    ASSERT_NE(dynamic_cast<MemoryDevice*>(device.get()), nullptr);
    ExpectConstants(*device, {1, 1, true, false});
    device = Create(none);
    ASSERT_NE(dynamic_cast<NullDevice*>(device.get()), nullptr);
    ExpectConstants(*device, {1, 1, false, true});
}

TEST(DeviceCreatorTest, BridgeDevicesKeepTheirOwnCopyOfTheRecord) {
    RmiI2cProtocol rmi(0x20);
    rmi.vdd = 3300;
    auto device = Create(rmi);
    ASSERT_NE(device, nullptr);
    // The cast is unchecked and holds because the device was made from an RmiI2cProtocol. Equal
    // fields at another address show a copy.
    auto& own = static_cast<RmiI2cProtocol&>(device->getProtocol());
    EXPECT_NE(&own, &rmi);
    EXPECT_EQ(own.i2cAddress, 0x20);
    EXPECT_EQ(own.vdd, 3300u);
}

TEST(LibraryDeviceTest, ClosedDevicesRefuseTransfersAndHidCalls) {
    RmiI2cProtocol rmi(0x2C);
    HidUsbProtocol usb;
    tplx::RmiI2cDevice bridge(rmi);
    tplx::HidUsbDevice hid(usb);
    uint8_t byte = 0;
    // Length 0 gives code 6 even on a closed device, so requests are checked ahead of the open
    // state; only the well-formed one gets as far as code 3.
    RegisterRequest empty{0x0010, 0, &byte};
    RegisterRequest fine{0x0010, 1, &byte};
    uint16_t a = 0, b = 0, c = 0;

    EXPECT_EQ(bridge.read(nullptr, 100).code, 1);
    EXPECT_EQ(bridge.read(&empty, 100).code, 6);
    EXPECT_EQ(bridge.read(&fine, 100).code, 3);
    EXPECT_EQ(bridge.write(&fine, 100).code, 3);
    EXPECT_EQ(bridge.close().code, 3);
    for (const Result& result : {bridge.reopen(), bridge.setRmiMode(true), bridge.getHidAttributes(a, b, c)}) {
        EXPECT_EQ(result.code, 5);
        EXPECT_STREQ(result.message, "feature is not supported");
    }
    for (const Result& result : {hid.reopen(), hid.setRmiMode(true), hid.getHidAttributes(a, b, c), hid.close()}) {
        EXPECT_EQ(result.code, 3);
    }
    // Nothing was loaded for any of it.
    EXPECT_FALSE(bridge.functions().loader().isLoaded());
}

TEST(LibraryDeviceTest, AMissingLibraryIsReportedAndNothingIsLeftOpen) {
    RmiI2cProtocol rmi(0x2C);
    HidUsbProtocol usb;
    tplx::RmiI2cDevice bridge(rmi, "QuorinAbsent.dll");
    tplx::HidUsbDevice hid(usb, "QuorinPartialTplx.dll");  // lacks functions the devices call
    for (Device* device : {static_cast<Device*>(&bridge), static_cast<Device*>(&hid)}) {
        const Result result = device->open();
        // A failed load leaves the device closed, so the close() after it gives the same code 3 as
        // on a device that was never opened.
        EXPECT_EQ(result.code, 9);
        EXPECT_STREQ(result.message, "library is not found");
        EXPECT_EQ(device->close().code, 3);
    }
}

TEST(DeviceTableTest, RemovingOrClearingDeletesTheDevices) {
    auto& table = DeviceTable::instance();
    table.clear();
    MemoryProtocol memory(false, false);
    Device* first = table.add(std::make_unique<MemoryDevice>(memory));
    Device* second = table.add(std::make_unique<MemoryDevice>(memory));
    EXPECT_EQ(table.add(nullptr), nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(table.remove(first));
    // first is already deleted here and serves only as a key to look up; it must not be
    // dereferenced.
    EXPECT_FALSE(table.remove(first));
    EXPECT_FALSE(table.empty());
    ASSERT_NE(second, nullptr);
    table.clear();
    EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace commonlib
