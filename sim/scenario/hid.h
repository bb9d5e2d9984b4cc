#pragma once

#include <string>
#include <string_view>

#include "hid/config.h"

namespace vbench {

// One "key = value" line of a [hid] section; `why` says what is wrong with a refused line.
bool SetHidKey(HidConfig& hid, std::string_view key, std::string_view value, std::string* why);

// Checks what only the whole section can tell (a module key that makes no sense behind HID).
bool CheckHidModule(const ModuleConfig& module, std::string* why);

}  // namespace vbench
