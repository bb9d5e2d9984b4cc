#pragma once

#include <string>
#include <string_view>

#include "ftdi/config.h"

namespace vbench {

struct Scenario;

// One key of an [ftdi] section; `why` says what is wrong with a refused line.
bool SetFtdiKey(FtdiConfig& ftdi, std::string_view key, std::string_view value, std::string* why);
// Checks bridge indexes and that no two converters share a location or location id.
bool FinishFtdiScenario(Scenario& scenario, std::string* error);

}  // namespace vbench
