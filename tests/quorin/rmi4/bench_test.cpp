// The function map, the bootloader routines and every device property against
// the bench's modules, through the bridge library and through the HID library,
// in user mode and in bootloader mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "flash_modules.h"
#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/tplx/devices.h"
#include "quorin/property/device/properties.h"
#include "quorin/property/registration.h"
#include "quorin/property/registry.h"
#include "quorin/rmi4/bootloader_routines.h"
#include "quorin/rmi4/function_map.h"
#include "tests/quorin/commonlib/tplx/device_bench.h"
#include "tests/quorin/commonlib/tplx/shared_hid_bench.h"

namespace rmi4_bench_test {

using rmi4_flash_modules::ExpectedTexts;
using rmi4_flash_modules::kDeviceStatus;

// The ids the three HID properties must show. They travel by pointer: null stands for a transport
// that has none, where those reads must end with code 12.
struct HidIds {
    uint16_t vendor, product, version;
};

// Scans, reads every property in the mode the map shows and checks its text.
void ReadAll(commonlib::Device& device, uint8_t f34Version, bool bootloader, const HidIds* hid) {
    // A failed ASSERT leaves ReadAll only; RunBothModes still goes on to its next step.
    SCOPED_TRACE(bootloader ? "bootloader mode" : "user mode");
    RmiFunctionMap map;
    const Result scanned = map.Scan(&device);
    ASSERT_TRUE(scanned.ok()) << scanned.code << " " << scanned.message;
    EXPECT_EQ(map.inBootloader, bootloader);
    EXPECT_EQ(map.order, (std::vector<uint8_t>{0x01, 0x34}));
    // ASSERT and not EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(map.Find(0x34), nullptr);
    EXPECT_EQ(map.Find(0x34)->version, f34Version);

    PropertyRegistry registry;
    RegisterAllProperties(registry);
    // Checks one property's code, text and retrieved flag together. IsRetrieved must be true
    // exactly when the code is 0, so after a failed read GetText is expected to give the failure's
    // text instead of a value.
    auto expect = [&](const char* name, const std::string& text, int code) {
        quorin::Property* property = registry.Create(name);
        Result read = property->Read(&device, &map);
        // Property reads wait 100 ms per transfer: a heavily loaded test
        // machine may miss that once.
        if (read.code == 8) read = property->Read(&device, &map);
        EXPECT_EQ(read.code, code) << name << ": " << read.message;
        EXPECT_EQ(property->GetText(), text) << name;
        EXPECT_EQ(property->IsRetrieved(), code == 0) << name;
    };
    // Kept out of ExpectedTexts because its text follows the mode: the same module gives "false"
    // in user mode and "true" in the bootloader.
    expect("FlashEnabled", bootloader ? "true" : "false", 0);
    // The same table serves both modes, so these texts must not change when the bootloader takes
    // over.
    for (const auto& e : ExpectedTexts(f34Version)) expect(e.name, e.text, 0);
    if (bootloader) expect("SensorID", "0x1234", 0);
    const char* hidNames[] = {"HIDVendorID", "HIDProductID", "HIDRevisionID"};
    for (int i = 0; i < 3; ++i) {
        if (!hid) {
            expect(hidNames[i], "device firmware does not support", 12);
            continue;
        }
        // The choice by index has to keep the order of hidNames: vendor, product, then version.
        const uint16_t value = i == 0 ? hid->vendor : i == 1 ? hid->product : hid->version;
        char text[32];
        // Decimal first, then four lower-case hex digits: 0x1209 gives "4617 (0x1209)" and 0x0321
        // gives "801 (0x0321)".
        std::snprintf(text, sizeof text, "%u (0x%04x)", value, value);
        expect(hidNames[i], text, 0);
    }
}

// User mode, into the bootloader, bootloader mode, and back to the firmware.
void RunBothModes(commonlib::Device& device, uint8_t f34Version, const HidIds* hid,
                  const std::function<uint8_t()>& deviceStatus) {
    ReadAll(device, f34Version, false, hid);
    // ReadAll's map is gone when it returns, so the helper needs a scan of its own. The map is
    // declared before the helper that gets its address and so is destroyed after it.
    RmiFunctionMap map;
    ASSERT_TRUE(map.Scan(&device).ok());
    auto routines = quorin::createRmiHelper(&device, &map);
    const Result entered = routines->enterBootloader();
    ASSERT_TRUE(entered.ok()) << entered.code << " " << entered.message;
    // The status comes from the bench and not through the device under test, so a fault in the
    // transport cannot hide a failed entry. 0x40 is the flag a scan takes as bootloader mode.
    EXPECT_EQ(deviceStatus(), 0x40);
    ReadAll(device, f34Version, true, hid);
    // The helper still works from the map scanned in user mode; no new scan is needed before the
    // reset.
    const Result reset = routines->resetDevice();
    EXPECT_TRUE(reset.ok()) << reset.code << " " << reset.message;
    EXPECT_EQ(deviceStatus(), 0x00);
    RmiFunctionMap after;
    ASSERT_TRUE(after.Scan(&device).ok());
    EXPECT_FALSE(after.inBootloader);
}

class BridgeFlashModuleTest : public commonlib::tplx::test::DeviceBench {};

TEST_F(BridgeFlashModuleTest, ReadsEveryPropertyInBothModesAndLeavesTheFirmwareRunning) {
    for (uint8_t version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        orvane::test::VbenchScenario scenario;
        // One module per round, so the scan finds exactly the F34 version under test.
        scenario.bridges[0].modules = {rmi4_flash_modules::FlashModule(version, 1)};
        Start(scenario);
        commonlib::RmiI2cProtocol protocol(0x2C);
        commonlib::tplx::RmiI2cDevice device(protocol);
        const Result opened = device.open();
        ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;
        // Null ids: over the bridge the HID properties must be refused with code 12.
        RunBothModes(device, version, nullptr, [&] { return (*bench.ReadRegisters(kDeviceStatus, 1))[0]; });
        device.close();
    }
}

class HidFlashModuleTest : public commonlib::tplx::test::SharedHidBenchTest {};

TEST_F(HidFlashModuleTest, ReadsEveryPropertyInBothModesAndLeavesTheFirmwareRunning) {
    // The protocol below names no particular device, so module 0 is taken off first, and each
    // round plugs in its own module and takes it off at the end. rfind with position 0 only asks
    // whether the reply starts with "ok".
    ASSERT_EQ(bench.Control("hid-unplug 0").rfind("ok", 0), 0u);
    for (uint8_t version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        // Versions 0, 1 and 2 use the shared bench's modules 2, 3 and 4; the index also names the
        // module in the "hid:" address for the status read.
        const int index = 2 + version;
        ASSERT_EQ(bench.Control("hid-plug " + std::to_string(index)).rfind("ok", 0), 0u);
        commonlib::HidUsbProtocol protocol;
        commonlib::tplx::HidUsbDevice device(protocol);
        const Result opened = device.open();
        ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;
        const HidIds ids{0x1209, 0x7A13, 0x0321};
        const std::string where = "hid:" + std::to_string(index);
        RunBothModes(device, version, &ids, [&] { return (*bench.ReadRegisters(kDeviceStatus, 1, where))[0]; });
        device.close();
        ASSERT_EQ(bench.Control("hid-unplug " + std::to_string(index)).rfind("ok", 0), 0u);
    }
}

}  // namespace rmi4_bench_test
