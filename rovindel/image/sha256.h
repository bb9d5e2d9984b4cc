#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace rovindel {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 (FIPS 180-4) of a byte buffer.
Sha256Digest Sha256(const uint8_t* bytes, size_t count);

// A digest written as 64 hexadecimal digits (either case); none otherwise.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);

}  // namespace rovindel
