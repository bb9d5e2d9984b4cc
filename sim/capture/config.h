#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vbench {

// A capture adapter behind an FTDI converter: which generation it plays and how
// fast it streams.
enum class CaptureGeneration { kVersion1 = 1, kVersion2 = 2, kQ7740 = 3 };

struct CaptureConfig {
    CaptureGeneration generation = CaptureGeneration::kVersion2;
    uint32_t rate = 5000;   // sub-packets per second
    uint32_t chunk = 512;   // most bytes per DATA event
    uint16_t version = 9;   // the firmware version it reports
    bool frames = false;    // Q7740: stream frames of 28 clusters (see capture/frames.h)
};

// "capture" (v1, v2, q7740, none), "capture_rate", "capture_chunk", "capture_version",
// "capture_frames" (on, off).
// False with `why` for a bad value; nullopt-free: `config` is made when the first key comes.
bool IsCaptureKey(std::string_view key);
bool SetCaptureKey(std::optional<CaptureConfig>& config, std::string_view key, std::string_view value,
                   std::string* why);

}  // namespace vbench
