#include "tplxapi/capture/files/playback_lines.h"

#include <algorithm>

namespace {

// Digits accumulate up to `max` and stay there.
template <typename T>
void AddDigit(T& value, char c, T max) {
    const T digit = static_cast<T>(c - '0');
    value = value > (max - digit) / 10 ? max : static_cast<T>(value * 10 + digit);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A signed decimal that may have blanks before it; saturates.
int64_t ParseTime(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    int64_t value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) AddDigit<int64_t>(value, text[i], INT64_MAX);
    return negative ? -value : value;
}

void ParseKey(std::string_view rest, PlaybackKeyLine* key) {
    const size_t tab = rest.find('\t');
    key->time = ParseTime(rest.substr(0, tab));
    uint32_t* fields[] = {&key->release, &key->virtualKey, &key->scanCode};
    size_t field = 0;
    if (tab == std::string_view::npos) return;
    for (size_t i = tab + 1; i < rest.size() && field < 3; ++i) {
        if (rest[i] == '\t') {
            ++field;
        } else if (IsDigit(rest[i])) {
            AddDigit<uint32_t>(*fields[field], rest[i], UINT32_MAX);
        }
    }
}

}  // namespace

PlaybackLineKind ParsePlaybackLine(std::string_view line, PlaybackImageLine* image, PlaybackKeyLine* key) {
    if (!line.empty() && line[0] == '%') {
        if (line.size() < 2 || line[1] != '%') return PlaybackLineKind::kComment;
        if (line.starts_with("%%Key ")) {
            *key = PlaybackKeyLine{};
            ParseKey(line.substr(6), key);
            return PlaybackLineKind::kKey;
        }
        return PlaybackLineKind::kSkip;
    }
    *image = PlaybackImageLine{};
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return PlaybackLineKind::kImage;
    // Fields: 0 frame, 1 cluster, 2 group, 3.. the values.
    size_t field = 0;
    for (size_t i = tab + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\t') {
            if (++field >= 3 + kCaptureImageSamples) break;
            continue;
        }
        if (!IsDigit(c)) continue;
        switch (field) {
            case 0: AddDigit<uint32_t>(image->frame, c, UINT32_MAX); break;
            case 1: AddDigit<uint32_t>(image->cluster, c, UINT32_MAX); break;
            case 2: AddDigit<uint32_t>(image->group, c, UINT32_MAX); break;
            default: AddDigit<uint16_t>(image->values[field - 3], c, UINT16_MAX); break;
        }
    }
    return PlaybackLineKind::kImage;
}

bool ReadPlaybackLine(std::FILE* file, std::string& line) {
    line.clear();
    int c = std::getc(file);
    if (c == EOF) return false;
    // One character more than a line may have, for the CR of a full-length line.
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (line.size() <= kPlaybackLineMax) line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kPlaybackLineMax) line.resize(kPlaybackLineMax);
    return true;
}
