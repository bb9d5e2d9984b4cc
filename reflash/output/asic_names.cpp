/*
 * Turns an ASIC type code into a printable name by searching a small constant table from start to
 * end. The names are string literals, so a returned pointer stays valid for the whole run and is
 * never freed.
 */
#include "reflash/output/asic_names.h"

namespace reflash {

namespace {

struct AsicEntry {
    uint32_t code;
    const char* name;
};

constexpr AsicEntry kAsics[] = {
    {0x890, "Q7741 A0"},    {0x891, "Q7741 A1"}, {0x892, "Q7741 A2"}, {0x893, "Q7741 A3/A4"},
    {0x894, "Q7741 A5"},    {0x898, "Q7741 B0"}, {0x8A0, "Q7742 A0/A1"}, {0x8A2, "Q7742 A2"},
    {0x8B0, "Q7743"},       {0x8C0, "Q7744 A0"}, {0x8C1, "Q7744 A1"}, {0x8C8, "Q7744 B0"},
    {0x8D0, "Q7746 A0"},    {0x8D8, "Q7746 B0"}, {0x8D9, "Q7746 B1"}, {0x8DA, "Q7746 B2"},
    {0x8E0, "Q7747 A0"},
};

}  // namespace

const char* AsicName(uint32_t code) {
    for (const AsicEntry& entry : kAsics) {
        if (entry.code == code) return entry.name;
    }
    return nullptr;
}

}  // namespace reflash
