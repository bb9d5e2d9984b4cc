/*
 * Turns a sensor's configuration and its fault list into the raw bytes of F54 reports. The report
 * type picks the layout: the full image takes each cell from the capacitance calculation, while
 * the other types derive bytes, bits or three words from the faults and a few configured values.
 * Nothing is stored between calls, so equal configurations give equal reports.
 */
#include "module/sensor_model.h"

#include <algorithm>

namespace vbench {
namespace {

// Sizes both pin reports: one byte per guard pin (indexes 0-12) or one bit per electrode pin
// (indexes 0-103).
constexpr size_t kSensorPinReportBytes = 13;

// A small integer hash: the same noise for the same cell on every capture.
uint32_t SensorMix(uint32_t value) {
    value ^= value >> 16;
    value *= 0x7FEB352Du;
    value ^= value >> 15;
    value *= 0x846CA68Bu;
    value ^= value >> 16;
    return value;
}

bool SensorOnLine(bool transmitter, uint16_t index, uint16_t row, uint16_t column) {
    return transmitter ? row == index : column == index;
}

void SensorPutLe16(std::vector<uint8_t>& bytes, int32_t value) {
    // Saturates instead of wrapping, so a raised value such as 40000 is sent as 32767 and not as a
    // negative number.
    const auto clamped = static_cast<int16_t>(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
    const auto word = static_cast<uint16_t>(clamped);
    bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
}

bool SensorHasFault(const SensorConfig& sensor, SensorFault::Kind kind) {
    return std::any_of(sensor.faults.begin(), sensor.faults.end(),
                       [kind](const SensorFault& fault) { return fault.kind == kind; });
}

}  // namespace

// Starts from base plus noise, then applies the faults in list order, each to the result of the
// last. Order matters: with 2000 in a cell, open then short gives 2000 / 20 + 1000 = 1100, while
// short then open gives 3000 / 20 = 150.
int32_t SensorValue(const SensorConfig& sensor, uint16_t row, uint16_t column) {
    // Noise 20 gives a span of 41, so the remainder 0-40 less 20 lies in -20..20. The added 1 also
    // keeps the modulus from being zero when noise is 0.
    const uint32_t span = 2u * sensor.noise + 1;
    // Row and column fill separate halves of the word, so no two cells feed the hash the same
    // input under one seed.
    const uint32_t hash = SensorMix(sensor.seed * 0x9E3779B9u ^ (static_cast<uint32_t>(row) << 16 | column));
    int32_t value = sensor.base + static_cast<int32_t>(hash % span) - sensor.noise;
    for (const SensorFault& fault : sensor.faults) {
        switch (fault.kind) {
            case SensorFault::Kind::kOpen:
                if (SensorOnLine(fault.transmitter, fault.index, row, column)) value /= 20;
                break;
            case SensorFault::Kind::kShort:
                // One test covers both lines, so a cell where a shorted row and column cross is
                // raised once, not twice.
                if (SensorOnLine(fault.transmitter, fault.index, row, column) ||
                    SensorOnLine(fault.other_transmitter, fault.other_index, row, column)) {
                    value += sensor.base / 2;
                }
                break;
            case SensorFault::Kind::kHighResistance: {
                // The far end of the line loses a fifth of its signal.
                if (!SensorOnLine(fault.transmitter, fault.index, row, column)) break;
                const uint16_t along = fault.transmitter ? column : row;
                const uint16_t length = fault.transmitter ? sensor.columns : sensor.rows;
                // The loss grows linearly from the near end: with base 2000 and 11 cells, cell 5
                // loses 400 * 5 / 10 = 200 and cell 10 loses 400. A line of one cell is skipped,
                // as the divisor would be zero.
                if (length > 1) value -= sensor.base / 5 * along / (length - 1);
                break;
            }
            default:
                break;
        }
    }
    return value;
}

std::optional<std::vector<uint8_t>> SensorReport(const SensorConfig& sensor, uint8_t type) {
    std::vector<uint8_t> bytes;
    switch (type) {
        case kReportFullRawCapacitance:
            bytes.reserve(2u * sensor.rows * sensor.columns);
            // Row by row, so a cell's value starts at byte 2 * (row * columns + column).
            for (uint16_t row = 0; row < sensor.rows; ++row) {
                for (uint16_t column = 0; column < sensor.columns; ++column) SensorPutLe16(bytes, SensorValue(sensor, row, column));
            }
            return bytes;
        case kReportHighResistance: {
            // A high-resistance line raises the report's values.
            const int32_t factor = SensorHasFault(sensor, SensorFault::Kind::kHighResistance) ? 4 : 1;
            for (size_t i = 0; i < 3; ++i) {
                // Three words go out whatever the configured list holds: missing entries become 0
                // and extra ones are ignored.
                SensorPutLe16(bytes, i < sensor.high_resistance.size() ? sensor.high_resistance[i] * factor : 0);
            }
            return bytes;
        }
        case kReportGpioShort:
        case kReportGpioOpen: {
            // Healthy pins read high in the shorts report and low while grounded for the opens report.
            uint8_t pins = type == kReportGpioShort ? 0xFF : 0x00;
            for (const SensorFault& fault : sensor.faults) {
                // The report is a single byte, so only pins 0-7 can show. A fault on pin 3 turns
                // 0xFF into 0xF7 in the shorts report, or 0x00 into 0x08 in the opens report.
                if (fault.index > 7) continue;
                const auto bit = static_cast<uint8_t>(1u << fault.index);
                if (type == kReportGpioShort && fault.kind == SensorFault::Kind::kGpioShort) pins &= static_cast<uint8_t>(~bit);
                if (type == kReportGpioOpen && fault.kind == SensorFault::Kind::kGpioOpen) pins |= bit;
            }
            bytes.push_back(pins);
            return bytes;
        }
        case kReportGuardPinShort:
        case kReportTrxShort:
            bytes.assign(kSensorPinReportBytes, 0);
            for (const SensorFault& fault : sensor.faults) {
                if (type == kReportGuardPinShort && fault.kind == SensorFault::Kind::kGuardShort &&
                    fault.index < kSensorPinReportBytes) {
                    bytes[fault.index] = 1;
                }
                if (type == kReportTrxShort && fault.kind == SensorFault::Kind::kTrxShort &&
                    fault.index < 8 * kSensorPinReportBytes) {
                    // Pin 10 lands in byte 1, bit 2 (0x04).
                    bytes[fault.index / 8] |= static_cast<uint8_t>(1u << (fault.index % 8));
                }
            }
            return bytes;
        default:
            return std::nullopt;
    }
}

}  // namespace vbench
