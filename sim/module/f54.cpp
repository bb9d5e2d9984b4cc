/*
 * Simulates the analog-test registers on top of the register image. A write may move the report
 * index or issue a command; a get report builds the whole report at once, and reads of the data
 * register then drain it. Command bits clear lazily, when a read finds the delay has passed, so
 * BeforeRead must run before the image is read.
 */
#include "module/f54.h"

#include <algorithm>

#include "module/pdt.h"
#include "module/sensor_model.h"

namespace vbench {
namespace {

constexpr uint8_t kF54CommandBits = 0x07;
constexpr uint8_t kF54GetReport = 0x01;

}  // namespace

AnalogFunction::AnalogFunction(const SensorConfig& sensor, const PdtFunction& f54)
    : sensor_(sensor), command_(RegisterAddress(f54.page, f54.command)), data_(RegisterAddress(f54.page, f54.data)) {}

void AnalogFunction::AfterWrite(uint16_t address, size_t count, std::vector<uint8_t>* image) {
    std::vector<uint8_t>& bytes = *image;
    // The 16-bit difference tests both ends at once: for a write of 3 bytes at 0x0110, register
    // 0x0112 gives 2 and is inside, while 0x010F wraps to 0xFFFF and is outside.
    auto written = [&](uint16_t at) { return static_cast<uint16_t>(at - address) < count; };
    if (written(static_cast<uint16_t>(data_ + 1)) || written(static_cast<uint16_t>(data_ + 2))) {
        position_ = static_cast<size_t>(bytes[static_cast<uint16_t>(data_ + 1)] |
                                        bytes[static_cast<uint16_t>(data_ + 2)] << 8);
    }
    if (!written(command_) || (bytes[command_] & kF54CommandBits) == 0) return;
    pending_ = true;
    issued_ = std::chrono::steady_clock::now();
    if (bytes[command_] & kF54GetReport) {
        ++reports_;
        reported_ = true;
        // Overrides an index stored by the same write, so a new report is read from its start.
        position_ = 0;
        auto report = SensorReport(sensor_, bytes[data_]);
        if (report) {
            report_ = std::move(*report);
        } else {
            report_.clear();
            bytes[data_] = 0;
        }
    }
}

void AnalogFunction::BeforeRead(std::vector<uint8_t>* image) {
    if (!pending_ || sensor_.command_stuck) return;
    if (std::chrono::steady_clock::now() - issued_ < std::chrono::milliseconds(sensor_.command_delay_ms)) return;
    (*image)[command_] = static_cast<uint8_t>((*image)[command_] & ~kF54CommandBits);
    pending_ = false;
}

void AnalogFunction::OverrideRead(uint16_t start, std::vector<uint8_t>* bytes) {
    if (!reported_ || start != report_data_register()) return;
    for (uint8_t& byte : *bytes) byte = position_ < report_.size() ? report_[position_++] : 0;
}

// Must be asked before OverrideRead, which moves the position: in a 10-byte report at position 8,
// a read of 2 fits and one of 3 does not.
bool AnalogFunction::ReadRunsPast(uint16_t address, size_t count) const {
    return reported_ && address == report_data_register() && count > 0 && position_ + count > report_.size();
}

// The `reports_` count is kept, so it runs across resets.
void AnalogFunction::Reset() {
    pending_ = false;
    reported_ = false;
    report_.clear();
    position_ = 0;
}

}  // namespace vbench
