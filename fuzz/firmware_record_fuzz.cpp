// A bridge firmware file, line by line as the programmer reads it: only one whole
// record of the file's one format is ever let onto the bridge's command line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/text/hex_digits.h"
#include "tplxapi/program/record_check.h"

namespace {

// What a line passed as a record may hold: its mark, hexadecimal digits, its end.
void CheckRecord(std::string_view line, FirmwareRecordFormat format) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 2 || line.size() > kMaxFirmwareRecordChars) __builtin_trap();
    const char mark = format == FirmwareRecordFormat::kIntelHex ? ':' : 'S';
    if (format == FirmwareRecordFormat::kUnknown || line[0] != mark) __builtin_trap();
    for (char c : line.substr(1))
        if (platform::HexDigitValue(c) < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Lines as the reader hands them out: each with its line feed, the last maybe without.
    FirmwareRecordFormat format = FirmwareRecordFormat::kUnknown;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        at = end;
        const FirmwareRecordFormat before = format;
        const FirmwareLineVerdict verdict = CheckFirmwareLine(line, &format);
        if (verdict == FirmwareLineVerdict::kRecord) {
            CheckRecord(line, format);
            if (before != FirmwareRecordFormat::kUnknown && before != format) __builtin_trap();
        } else if (format != before) {
            __builtin_trap();  // only a record sets the file's format
        }
    }
    return 0;
}
