#pragma once

#include <string>
#include <string_view>

#include "usb/config.h"

namespace vbench {

struct Scenario;

// One "usb..." key of a [bridge] section; `why` says what is wrong with a refused line.
bool SetUsbKey(UsbConfig& usb, std::string_view key, std::string_view value, std::string* why);

// Gives every bridge its default USB location and checks that no two plugged bridges share one.
bool FinishUsbScenario(Scenario& scenario, std::string* error);

// The location a bridge at `index` (scenario order) gets without a usb_location key.
std::string DefaultUsbLocation(size_t index);

}  // namespace vbench
