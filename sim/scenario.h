#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"

namespace vbench {

// What one bridge reports about itself and how it is reached.
struct BridgeConfig {
    uint32_t serial_number = 1234;
    uint32_t bridge_type = 18;  // sent in hexadecimal as the identify "id"
    std::string firmware = "1.25";
    std::optional<uint32_t> build;  // appended to the firmware as a third dotted part
    std::string protocol = "1.15";
    std::string info = "Hbx virtual bridge";
    uint32_t board_revision = 3;
    bool greeting = false;
    std::string greeting_text;  // empty: "bridge <serial> ready"
    bool tcp = true;
    uint16_t tcp_port = 0;  // 0: any free port
};

struct Scenario {
    std::vector<BridgeConfig> bridges;
    FaultSetting fault;
};

// Parses the INI-style scenario text. Unknown sections and keys are errors, so a typo never silently
// yields a default; `error` names the line.
bool ParseScenario(std::string_view text, Scenario* out, std::string* error);
bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error);

}  // namespace vbench
