#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tplxapi/capture/files/key_source.h"

// The lines of a capture file, each ended by CR LF as the files have always been.
// Times are microseconds, written in full 64 bits (at least ten characters wide,
// so files of short captures look as they always did).
inline constexpr size_t kCaptureImageSamples = 20;
inline constexpr size_t kMaxCaptureLine = 512;

// "%10lld\t%2u\t%2u\t%2u\t" and the 20 samples separated by tabs. Returns the length.
size_t FormatImageLine(char* out, size_t size, int64_t time, uint32_t frame, uint32_t cluster, uint32_t group,
                       const uint16_t* samples);
// "%%Key <time>\t<0 press, 2 release>\t<virtual key>\t<scan code>".
size_t FormatKeyLine(char* out, size_t size, int64_t time, const KeyEvent& key);
// "%" and the text with CR and LF made blanks, and a leading '%' or '\' escaped by a
// backslash, so a caller's text can never be read back as another kind of line.
std::string FormatCommentLine(std::string_view text);
