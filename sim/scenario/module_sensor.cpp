// The [module] keys of the sensor behind F54 and of F54's command timing.
#include <string>
#include <string_view>

#include "byte_text.h"
#include "scenario/module.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// "tx N" or "rx N" at words[at], words[at + 1].
bool ParseSensorLine(const std::vector<std::string_view>& words, size_t at, bool* transmitter, uint16_t* index) {
    uint64_t number = 0;
    // The bound is tested first because both words[at] and words[at + 1] are read afterwards.
    if (at + 1 >= words.size() || (words[at] != "tx" && words[at] != "rx")) return false;
    if (!ParseNumber(words[at + 1], 0xFF, &number)) return false;
    *transmitter = words[at] == "tx";
    *index = static_cast<uint16_t>(number);
    return true;
}

// May leave *fault half filled when it answers false, since the kind is stored before the lines
// are parsed. The caller passes a local object and drops it on failure.
bool ParseSensorFault(std::string_view value, SensorFault* fault) {
    const std::vector<std::string_view> words = SplitWords(value);
    if (words.empty()) return false;
    const std::string_view kind = words[0];
    uint64_t number = 0;
    if (kind == "open" || kind == "high_resistance") {
        fault->kind = kind == "open" ? SensorFault::Kind::kOpen : SensorFault::Kind::kHighResistance;
        // The exact word count refuses trailing words that ParseSensorLine itself would not look
        // at.
        return words.size() == 3 && ParseSensorLine(words, 1, &fault->transmitter, &fault->index);
    }
    if (kind == "short") {
        fault->kind = SensorFault::Kind::kShort;
        // In "short tx 3 rx 7" the first line is read at word 1 and the second at word 3, which
        // makes five words with the kind.
        return words.size() == 5 && ParseSensorLine(words, 1, &fault->transmitter, &fault->index) &&
               ParseSensorLine(words, 3, &fault->other_transmitter, &fault->other_index);
    }
    struct PinKind {
        std::string_view name;
        SensorFault::Kind kind;
        uint64_t max;
    };
    // Kinds that name a single number share one path; the last column is the highest number
    // accepted, so "trx_short 103" passes and "trx_short 104" does not.
    static constexpr PinKind kPins[] = {{"gpio_open", SensorFault::Kind::kGpioOpen, 7},
                                        {"gpio_short", SensorFault::Kind::kGpioShort, 7},
                                        {"guard_short", SensorFault::Kind::kGuardShort, 12},
                                        {"trx_short", SensorFault::Kind::kTrxShort, 103}};
    for (const PinKind& pin : kPins) {
        if (kind != pin.name) continue;
        if (words.size() != 2 || !ParseNumber(words[1], pin.max, &number)) return false;
        fault->kind = pin.kind;
        // The transmitter flag keeps its default here, as these kinds name no tx or rx line.
        fault->index = static_cast<uint16_t>(number);
        return true;
    }
    return false;
}

}  // namespace

// Stores a value after the whole of it has been checked, so a refused line changes nothing in
// `module`.
bool SetModuleSensorKey(ModuleConfig& module, std::string_view key, std::string_view value, std::string* why) {
    SensorConfig& sensor = module.sensor;
    uint64_t number = 0;
    auto numeric = [&](uint64_t max) {
        if (!ParseNumber(value, max, &number)) {
            *why = "expects a number up to " + std::to_string(max);
            return false;
        }
        return true;
    };
    if (key == "sensor") {
        // The split is at the first 'x': "20x46" gives 20 rows and 46 columns. A row count
        // therefore cannot be written with a 0x prefix.
        const size_t x = value.find('x');
        uint64_t rows = 0, columns = 0;
        if (x == std::string_view::npos || !ParseNumber(value.substr(0, x), 255, &rows) ||
            !ParseNumber(value.substr(x + 1), 255, &columns)) {
            *why = "expects ROWSxCOLUMNS, each up to 255";
            return false;
        }
        // Both counts are parsed into locals first, so a bad column count does not leave a new row
        // count behind.
        sensor.rows = static_cast<uint16_t>(rows);
        sensor.columns = static_cast<uint16_t>(columns);
        return true;
    }
    if (key == "sensor_base") {
        // The limit keeps the value inside int16_t, whose maximum is 32767.
        if (!numeric(30000)) return false;
        sensor.base = static_cast<int16_t>(number);
        return true;
    }
    if (key == "sensor_noise") {
        if (!numeric(1000)) return false;
        sensor.noise = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "sensor_seed") {
        if (!numeric(0xFFFFFFFF)) return false;
        sensor.seed = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "sensor_high_resistance") {
        const std::vector<std::string_view> words = SplitWords(value);
        std::vector<int16_t> values;
        for (std::string_view word : words) {
            // Stopping at the first bad word leaves too few values, which the count test below
            // refuses.
            if (!ParseNumber(word, 8000, &number)) break;
            values.push_back(static_cast<int16_t>(number));
        }
        // Both counts are needed: "100 200 300 bad" yields three values but four words, and would
        // pass if `values` alone were tested.
        if (values.size() != 3 || words.size() != 3) {
            *why = "expects three numbers up to 8000";
            return false;
        }
        // Replaces the earlier list, whereas sensor_fault lines add up.
        sensor.high_resistance = values;
        return true;
    }
    if (key == "sensor_fault") {
        SensorFault fault;
        if (!ParseSensorFault(value, &fault)) {
            *why = "expects open|high_resistance tx|rx N, short tx|rx N tx|rx M, or gpio_open|gpio_short|guard_short|trx_short N";
            return false;
        }
        // A scenario may repeat this key to give one sensor several faults; they are kept in line
        // order.
        sensor.faults.push_back(fault);
        return true;
    }
    if (key == "f54_command_delay") {
        // The delay is in milliseconds, so at most one minute.
        if (!numeric(60000)) return false;
        sensor.command_delay_ms = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "f54_command") {
        if (value != "stuck" && value != "normal") {
            *why = "expects stuck or normal";
            return false;
        }
        sensor.command_stuck = value == "stuck";
        return true;
    }
    // Reached for a key of another group; `why` stays as the caller passed it.
    return false;
}

}  // namespace vbench
