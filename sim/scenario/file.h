#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftdi/config.h"
#include "faults.h"
#include "hid/config.h"
#include "module/config.h"
#include "usb/config.h"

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
    uint16_t tcp_port = 0;        // 0: any free port
    uint16_t targets = 4;         // target indexes 0 .. targets-1 exist
    uint32_t gpio_input = 0;      // the levels of the GPIO pins not driven as outputs
    bool mep_tx_element = false;  // answer "mep tx=" with <tx status="ok"/> rather than <ok/>
    bool gpio = true;             // false: a bridge without pins, to which gpio lines are unknown
    uint32_t unknown_command_error = 410;  // the code a line of an unknown command is refused with
    // The modules on this bridge's targets; a bridge without a [module] section gets one default
    // module on target 0.
    std::vector<ModuleConfig> modules;
    UsbConfig usb;  // the bridge as a USB device on the virtual-hardware socket
};

struct Scenario {
    std::vector<BridgeConfig> bridges;
    // HID touch devices served on the virtual-hardware socket, in scenario order.
    std::vector<HidConfig> hid_devices;
    // FTDI converters served on the virtual-hardware socket, in scenario order.
    std::vector<FtdiConfig> ftdi_devices;
    FaultSetting fault;
};

// Parses the INI-style scenario text. Unknown sections and keys are errors, so a typo never silently
// yields a default; `error` names the line.
bool ParseScenario(std::string_view text, Scenario* out, std::string* error);
bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error);

}  // namespace vbench
