// A capture file read back for playback: any bytes split into lines and parse
// without fault, and what the capture writer writes reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tplxapi/capture/files/capture_lines.h"
#include "tplxapi/capture/files/playback_lines.h"

namespace {

// One line as the writer would put it in a file, read back through the line reader.
std::string ReadBack(const char* text, size_t length) {
    std::string line;
    std::FILE* file = fmemopen(const_cast<char*>(text), length, "rb");
    if (!file) return line;
    if (!ReadPlaybackLine(file, line)) __builtin_trap();  // a written line is never missing
    std::fclose(file);
    return line;
}

void CheckImageRewrite(const PlaybackImageLine& image) {
    char text[kMaxCaptureLine];
    const size_t length = FormatImageLine(text, sizeof text, 12345, image.frame, image.cluster, image.group,
                                          image.values);
    const std::string line = ReadBack(text, length);
    PlaybackImageLine again;
    PlaybackKeyLine key;
    if (ParsePlaybackLine(line, &again, &key) != PlaybackLineKind::kImage) __builtin_trap();
    if (again.frame != image.frame || again.cluster != image.cluster || again.group != image.group)
        __builtin_trap();
    for (size_t i = 0; i < kCaptureImageSamples; ++i)
        if (again.values[i] != image.values[i]) __builtin_trap();
}

void CheckKeyRewrite(const PlaybackKeyLine& key) {
    char text[kMaxCaptureLine];
    KeyEvent event;
    event.release = key.release != 0;
    event.virtualKey = key.virtualKey;
    event.scanCode = key.scanCode;
    const size_t length = FormatKeyLine(text, sizeof text, key.time, event);
    const std::string line = ReadBack(text, length);
    PlaybackImageLine image;
    PlaybackKeyLine again;
    if (ParsePlaybackLine(line, &image, &again) != PlaybackLineKind::kKey) __builtin_trap();
    if (again.time != key.time || again.release != (event.release ? 2u : 0u) ||
        again.virtualKey != key.virtualKey || again.scanCode != key.scanCode)
        __builtin_trap();
}

// A caller's comment text, whatever it holds, never reads back as another kind of line.
void CheckCommentRewrite(const std::string& text) {
    const std::string written = FormatCommentLine(text);
    const std::string line = ReadBack(written.data(), written.size());
    PlaybackImageLine image;
    PlaybackKeyLine key;
    if (ParsePlaybackLine(line, &image, &key) != PlaybackLineKind::kComment) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    std::string line;
    size_t lines = 0;
    while (ReadPlaybackLine(file, line)) {
        // Every input byte ends at most one line: more lines would be a reader that never ends.
        if (++lines > size) __builtin_trap();
        if (line.size() > kPlaybackLineMax || line.find('\n') != std::string::npos) __builtin_trap();
        PlaybackImageLine image;
        PlaybackKeyLine key;
        switch (ParsePlaybackLine(line, &image, &key)) {
            case PlaybackLineKind::kImage: CheckImageRewrite(image); break;
            case PlaybackLineKind::kKey: CheckKeyRewrite(key); break;
            case PlaybackLineKind::kComment:
            case PlaybackLineKind::kSkip: break;
        }
        CheckCommentRewrite(line);
    }
    std::fclose(file);
    return 0;
}
