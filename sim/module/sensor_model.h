#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "module/sensor_config.h"

namespace vbench {

// The F54 report types the bench's sensor answers.
enum SensorReportType : uint8_t {
    kReportHighResistance = 4,
    kReportFullRawCapacitance = 20,
    kReportTrxShort = 26,
    kReportGpioShort = 27,
    kReportGpioOpen = 28,
    kReportGuardPinShort = 50,
};

// The report bytes of a type (16-bit values little-endian), or nothing for a type the sensor does
// not produce.
std::optional<std::vector<uint8_t>> SensorReport(const SensorConfig& sensor, uint8_t type);

// One raw capacitance value (thousandths) of the image, faults applied.
int32_t SensorValue(const SensorConfig& sensor, uint16_t row, uint16_t column);

}  // namespace vbench
