#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavrel/device/registry/register_id.h"

// Where a packet part lies in its register, which is read and written whole.
struct PartLayout {
    size_t whole = 0;  // bytes of the whole register
    size_t start = 0;  // first byte of the part
};

// The layout of the part that `id` names in a register of these sub-packet
// sizes (a packet register: its size alone), for a transfer of `length` bytes.
// None when the part index is outside the register, the byte offset outside
// its sub-packet, or the transfer would run past the register's end.
std::optional<PartLayout> LayOutPart(const RegisterId& id, std::span<const int> sizes, size_t length);
