/*
 * Turns key and value text into an optional adapter configuration. SetCaptureKey is called once
 * per key and edits the configuration in place, so settings build up over calls and their order
 * matters where "capture" is "none". A refused value sets `why` and leaves the field it names as
 * it was.
 */
#include "capture/config.h"

#include "byte_text.h"

namespace vbench {

bool IsCaptureKey(std::string_view key) {
    return key == "capture" || key.starts_with("capture_");
}

bool SetCaptureKey(std::optional<CaptureConfig>& config, std::string_view key, std::string_view value,
                   std::string* why) {
    if (key == "capture") {
        if (value == "none") {
            config.reset();
            return true;
        }
        // Working on a copy keeps rate, chunk and the other settings when the generation changes,
        // and leaves `config` untouched when the value is refused.
        CaptureConfig made = config.value_or(CaptureConfig{});
        if (value == "v1") {
            made.generation = CaptureGeneration::kVersion1;
        } else if (value == "v2") {
            made.generation = CaptureGeneration::kVersion2;
        } else if (value == "q7740") {
            made.generation = CaptureGeneration::kQ7740;
        } else {
            *why = "expects v1, v2, q7740 or none";
            return false;
        }
        config = made;
        return true;
    }
    uint64_t number = 0;
    // A setting can come before "capture": the adapter then starts from the defaults, generation
    // 2. For the same reason a setting after "capture" = "none" brings an adapter back.
    if (!config) config = CaptureConfig{};
    if (key == "capture_rate") {
        // Zero needs its own test, since the number passed to ParseNumber is the upper limit;
        // capture_version does accept 0.
        if (!ParseNumber(value, 1000000, &number) || number == 0) {
            *why = "expects sub-packets per second, 1 to 1000000";
            return false;
        }
        config->rate = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "capture_chunk") {
        if (!ParseNumber(value, 65536, &number) || number == 0) {
            *why = "expects bytes per DATA event, 1 to 65536";
            return false;
        }
        config->chunk = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "capture_version") {
        if (!ParseNumber(value, 0xFFFF, &number)) {
            *why = "expects a firmware version up to 65535";
            return false;
        }
        config->version = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "capture_frames") {
        if (value != "on" && value != "off") {
            *why = "expects on or off";
            return false;
        }
        config->frames = value == "on";
        return true;
    }
    *why = "unknown key";
    return false;
}

}  // namespace vbench
