#pragma once

// The element table of the reply dialect: every element name the parser knows
// and its element code (see ETamarindCode).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

struct TTamarindElement {
    std::string_view name;
    uint32_t code;
};

// The rows, sorted by name (byte order).
std::span<const TTamarindElement> TamarindElements();

// The row of an element name, compared exactly and case-sensitively; nullptr
// for a name not in the table.
const TTamarindElement* FindTamarindElement(std::string_view name);
