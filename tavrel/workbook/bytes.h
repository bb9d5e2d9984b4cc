#pragma once

// Little-endian reads from a byte span. Every read is checked against the span:
// a read past its end gives false and leaves the output untouched.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace Biff {

using Bytes = std::span<const std::uint8_t>;

template <typename T>
inline bool ReadLe(Bytes bytes, std::size_t offset, T& value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));  // the hosts we build for are little-endian
    return true;
}

// The same read, 0 when it does not fit: for fixed fields whose absence means "unset".
template <typename T>
inline T LeOr0(Bytes bytes, std::size_t offset) {
    T value{};
    ReadLe(bytes, offset, value);
    return value;
}

}  // namespace Biff
