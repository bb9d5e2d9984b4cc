#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tplxapi/capture/files/capture_lines.h"

// Reading capture files back.
inline constexpr size_t kPlaybackLineMax = 199;

enum class PlaybackLineKind { kImage, kComment, kKey, kSkip };

struct PlaybackImageLine {
    uint32_t frame = 0;
    uint32_t cluster = 0;
    uint32_t group = 0;
    uint16_t values[kCaptureImageSamples] = {};
};

struct PlaybackKeyLine {
    int64_t time = 0;
    uint32_t release = 0;
    uint32_t virtualKey = 0;
    uint32_t scanCode = 0;
};

// One line without its end. Image lines: the time runs to the first tab (ten
// characters in old files, more in long captures), then frame, cluster, group and
// the values, one field per tab; other characters are skipped; numbers stop at
// their type's largest value.
PlaybackLineKind ParsePlaybackLine(std::string_view line, PlaybackImageLine* image, PlaybackKeyLine* key);

// Reads one line of at most kPlaybackLineMax characters into `line` (the rest of a
// longer line is dropped), without its LF and a CR before it. False at the end.
bool ReadPlaybackLine(std::FILE* file, std::string& line);
