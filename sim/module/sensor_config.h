#pragma once

#include <cstdint>
#include <vector>

namespace vbench {

// A fault of the sensor or its pins that the F54 reports show.
struct SensorFault {
    enum class Kind {
        kOpen,            // an electrode line that reads almost nothing
        kShort,           // two electrode lines joined: both read high
        kHighResistance,  // a line whose signal fades along its length
        kGpioOpen,        // a GPIO pin that stays high while grounded
        kGpioShort,       // a GPIO pin that reads low in the shorts report
        kGuardShort,      // a guard pin whose byte reads 1
        kTrxShort,        // an electrode pin whose bit reads 1 in the short report
    };
    Kind kind = Kind::kOpen;
    bool transmitter = true;  // electrode faults: a transmitter (row) or a receiver (column) line
    uint16_t index = 0;       // the line, or the pin
    bool other_transmitter = true;  // a short's second line
    uint16_t other_index = 0;
};

// The sensor behind the module's F54 function: transmitters (rows) by receivers (columns) of raw
// capacitance in thousandths, with a deterministic noise, and the faults the scenario injects.
struct SensorConfig {
    uint16_t rows = 0;  // 0: the module has no F54 reports
    uint16_t columns = 0;
    int16_t base = 2000;
    uint16_t noise = 20;  // each value within base +- noise
    uint32_t seed = 1;
    // The high-resistance report's three values (thousandths).
    std::vector<int16_t> high_resistance = {500, 500, 500};
    std::vector<SensorFault> faults;
    // Milliseconds before the command bits of F54 clear themselves.
    uint32_t command_delay_ms = 0;
    // The command bits never clear.
    bool command_stuck = false;
};

}  // namespace vbench
