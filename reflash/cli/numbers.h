#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Number forms of the command line. Every reader takes the whole argument: a
// text that is not wholly a number, or one past its range, reads as nothing
// (a usage error), so no made-up value reaches the engine.
namespace reflash {

// Signed decimal ("-5", "+12", "3300") within 32 bits.
std::optional<int32_t> ReadDecimal(std::string_view text);

// Unsigned decimal no greater than `limit`; a sign is refused.
std::optional<uint32_t> ReadBoundedUnsigned(std::string_view text, uint32_t limit);

// An address: hexadecimal after "0x" (either case), decimal otherwise.
struct Address {
    bool hex = false;
    int64_t value = 0;
};
std::optional<Address> ReadAddress(std::string_view text);

// A 16-bit mask: "0x" (either case) and hexadecimal digits, at most 0xFFFE.
std::optional<uint16_t> ReadMask(std::string_view text);

// True when the text is "0x" or "0X" followed by at least one character.
bool HasHexPrefix(std::string_view text);

}  // namespace reflash
