#pragma once

#include <string>
#include <string_view>

#include "module/config.h"

namespace vbench {

// One "key = value" line of a [module] section; `why` says what is wrong with a refused line.
bool SetModuleKey(ModuleConfig& module, std::string_view key, std::string_view value, std::string* why);
// The identity, private-page and power-failure keys; false with `why` empty for another key.
bool SetModuleIdentityKey(ModuleConfig& module, std::string_view key, std::string_view value, std::string* why);
// The sensor and F54 keys; false with `why` empty for another key.
bool SetModuleSensorKey(ModuleConfig& module, std::string_view key, std::string_view value, std::string* why);

}  // namespace vbench
