#pragma once

#include <cstdint>
#include <string>

namespace quorin {

// The comparison of a condition; the property's value is always the first
// operand.
enum class Comparison { EqualTo, NotEqualTo, GreaterThan, LessThan, AlwaysFalse };

// Booleans know only equality; the others give false.
bool Compare(Comparison comparison, bool property, bool predefined);
bool Compare(Comparison comparison, int32_t property, int32_t predefined);
// Texts sort byte by byte, bytes unsigned, a proper prefix first.
bool Compare(Comparison comparison, const std::string& property, const std::string& predefined);
// n bytes of each; with n at or below 0 EqualTo holds and NotEqualTo does not.
bool Compare(Comparison comparison, const uint8_t* property, const uint8_t* predefined, int32_t n);

}  // namespace quorin
