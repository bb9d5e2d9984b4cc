#pragma once

// The two string forms of the workbook records. 8-bit text holds Latin-1
// characters (the workbook's compressed form: the low byte of each UTF-16 unit);
// 16-bit text holds UTF-16 units.

#include <cstdint>
#include <span>
#include <string>

#include "tavrel/workbook/bytes.h"

namespace Biff {

std::u16string Widen(const std::string& text);
// Characters without an 8-bit form become '?'.
std::string Narrow(const std::u16string& text);

// Character count (8-bit), option byte, characters: sheet and font names.
struct ShortText {
    std::string text8;
    std::u16string text16;
    std::uint8_t options = 0;

    bool IsWide() const { return (options & 0x01) != 0; }
    // Reads at `offset`, moving it past the text; false when the text does not fit.
    bool Read(Bytes data, std::size_t& offset);
};

// Character count (16-bit), option byte, optional run count and extension size,
// characters, formatting runs and extension bytes (the last two skipped).
struct LongText {
    std::string text8;
    std::u16string text16;
    std::uint8_t options = 0xFF;  // not yet known
    std::uint16_t runCount = 0;
    std::uint32_t extensionSize = 0;

    bool IsWide() const { return options != 0xFF && (options & 0x01) != 0; }
    bool Empty() const { return text8.empty() && text16.empty(); }
    // Reads at `offset`, moving it past the string. Where the characters cross
    // one of `continuations` (positions in `data` where a CONTINUE record's data
    // began), that piece starts with its own option byte giving its width.
    // False when the string does not fit in the data.
    bool Read(Bytes data, std::size_t& offset, std::span<const std::uint32_t> continuations = {});
};

}  // namespace Biff
