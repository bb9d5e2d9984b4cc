#pragma once

// The only board of a bench, powered through the HID library, for a test
// started in a process of its own (a device library keeps the bench it
// enumerated first, so each bench of a table gets a fresh process).
#include <cstdlib>
#include <string>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/boards/hbx_manager.h"

namespace rmi4_test {

// The sensor device of the bench's one HID module on USB, or null with `error`.
// The board and its manager stay for the rest of the process.
inline ISensorDevice* PowerOnlyBoard(const std::string& virtualHw, std::string* error) {
    setenv("ORVANE_VIRTUAL_HW", virtualHw.c_str(), 1);
    setenv("ORVANE_SLEEP_SCALE", "0.05", 1);
    IHbxManager* manager = nullptr;
    if (Shared::HbxManager::Init(&manager) != 0) {
        *error = "no board manager";
        return nullptr;
    }
    const int32_t count = manager->GetHbxCount();
    static Shared::HbxDescriptor descriptor;
    IHbxDescriptor* pointer = &descriptor;
    if (count != 1 || manager->GetDescriptors(&pointer, 1) != 0) {
        *error = "boards: " + std::to_string(count);
        return nullptr;
    }
    static Shared::HIDUSBProtocol usb;
    IHbx* board = manager->CreateHbx(&descriptor, &usb);
    if (board == nullptr || board->SetPower(true, 2000) != 0) {
        *error = "no power";
        return nullptr;
    }
    return board->GetSensorDevice();
}

}  // namespace rmi4_test
