#pragma once

#include <memory>

#include "platform/hid/device.h"

// The HID backend every connection of the library opens its devices through.
namespace kelvo {

// The backend in force: the one set for tests, else the platform's (made once).
std::shared_ptr<platform::HidBackend> CurrentHidBackend();

// Tests: route every later open through this backend (null: the platform's again).
void SetHidBackendForTesting(std::shared_ptr<platform::HidBackend> backend);

}  // namespace kelvo
