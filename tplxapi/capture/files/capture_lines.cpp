#include "tplxapi/capture/files/capture_lines.h"

#include <cinttypes>
#include <cstdio>

namespace {

size_t Clip(int written, size_t size) {
    if (written < 0) return 0;
    return static_cast<size_t>(written) < size ? static_cast<size_t>(written) : size - 1;
}

}  // namespace

size_t FormatImageLine(char* out, size_t size, int64_t time, uint32_t frame, uint32_t cluster, uint32_t group,
                       const uint16_t* samples) {
    size_t used = Clip(std::snprintf(out, size, "%10" PRId64 "\t%2" PRIu32 "\t%2" PRIu32 "\t%2" PRIu32 "\t", time,
                                     frame, cluster, group),
                       size);
    for (size_t i = 0; i < kCaptureImageSamples && used < size; ++i) {
        const char* end = i + 1 < kCaptureImageSamples ? "\t" : "\r\n";
        used += Clip(std::snprintf(out + used, size - used, "%u%s", static_cast<unsigned>(samples[i]), end),
                     size - used);
    }
    return used;
}

size_t FormatKeyLine(char* out, size_t size, int64_t time, const KeyEvent& key) {
    return Clip(std::snprintf(out, size, "%%%%Key %" PRId64 "\t%" PRIu32 "\t%" PRIu32 "\t%" PRIu32 "\r\n", time,
                              key.release ? uint32_t{2} : uint32_t{0}, key.virtualKey, key.scanCode),
                size);
}

std::string FormatCommentLine(std::string_view text) {
    std::string line = "%";
    if (!text.empty() && (text.front() == '%' || text.front() == '\\')) line += '\\';
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += "\r\n";
    return line;
}
