#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vbench {

// Byte strings as the bridge writes them: two upper-case hexadecimal digits per byte, no separator.
std::string ToHex(const std::vector<uint8_t>& bytes);

// Reads an even number of hexadecimal digits (either case); nullopt for anything else.
std::optional<std::vector<uint8_t>> ParseHex(std::string_view text);

// Standard base64 (RFC 4648 alphabet) with "=" padding.
std::string ToBase64(const std::vector<uint8_t>& bytes);
// Strict decoding of what ToBase64 writes; nullopt for anything else.
std::optional<std::vector<uint8_t>> ParseBase64(std::string_view text);

// Unsigned numbers from outside (scenario, command lines, control commands), range-checked.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* out);
bool ParseHexNumber(std::string_view text, uint64_t max, uint64_t* out);
// Decimal, or hexadecimal with a 0x prefix.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t* out);

}  // namespace vbench
