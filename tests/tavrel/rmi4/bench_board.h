#pragma once

// The only board of a bench, powered through the HID library, for a test
// started in a process of its own (a device library keeps the bench it
// enumerated first, so each bench of a table gets a fresh process).
#include <cstdlib>
#include <memory>
#include <string>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/boards/hbx_manager.h"

namespace rmi4_test {

struct OnlyBoard {
    ~OnlyBoard() {
        if (board != nullptr) manager->DestroyHbx(board);
    }
    std::unique_ptr<IHbxManager> manager;
    Shared::HbxDescriptor descriptor;
    Shared::HIDUSBProtocol usb;
    IHbx* board = nullptr;
    ISensorDevice* device = nullptr;  // null when `error` says why
    std::string error;
};

// Powers the bench's one HID module on USB.
inline std::unique_ptr<OnlyBoard> PowerOnlyBoard(const std::string& virtualHw) {
    setenv("ORVANE_VIRTUAL_HW", virtualHw.c_str(), 1);
    setenv("ORVANE_SLEEP_SCALE", "0.05", 1);
    auto only = std::make_unique<OnlyBoard>();
    IHbxManager* manager = nullptr;
    if (Shared::HbxManager::Init(&manager) != 0) {
        only->error = "no board manager";
        return only;
    }
    only->manager.reset(manager);
    const int32_t count = manager->GetHbxCount();
    IHbxDescriptor* pointer = &only->descriptor;
    if (count != 1 || manager->GetDescriptors(&pointer, 1) != 0) {
        only->error = "boards: " + std::to_string(count);
        return only;
    }
    only->board = manager->CreateHbx(&only->descriptor, &only->usb);
    if (only->board == nullptr || only->board->SetPower(true, 2000) != 0) {
        only->error = "no power";
        return only;
    }
    only->device = only->board->GetSensorDevice();
    return only;
}

}  // namespace rmi4_test
