/*
 * Decides whether one condition holds for a pair of values. The integer, text and byte overloads
 * reduce their pair to a three-way result and let FromOrder test its sign; the boolean overload
 * tests equality directly.
 */
#include "quorin/classify/comparison.h"

#include <cstring>

namespace quorin {

namespace {

// <0, 0 or >0 as the usual three-way result.
template <typename T>
bool FromOrder(Comparison comparison, T order) {
    switch (comparison) {
        case Comparison::EqualTo: return order == 0;
        case Comparison::NotEqualTo: return order != 0;
        case Comparison::GreaterThan: return order > 0;
        case Comparison::LessThan: return order < 0;
        case Comparison::AlwaysFalse: return false;
    }
    return false;
}

}  // namespace

bool Compare(Comparison comparison, bool property, bool predefined) {
    switch (comparison) {
        case Comparison::EqualTo: return property == predefined;
        case Comparison::NotEqualTo: return property != predefined;
        default: return false;
    }
}

bool Compare(Comparison comparison, int32_t property, int32_t predefined) {
    // Gives -1, 0 or 1 without subtracting the operands, which could overflow: 5 against 7 is 0 -
    // 1 = -1, so LessThan holds.
    return FromOrder(comparison, (property > predefined) - (property < predefined));
}

bool Compare(Comparison comparison, const std::string& property, const std::string& predefined) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned.
    return FromOrder(comparison, property.compare(predefined));
}

bool Compare(Comparison comparison, const uint8_t* property, const uint8_t* predefined, int32_t n) {
    // Returns before memcmp, so neither pointer is read for an empty range.
    if (n <= 0) return comparison == Comparison::EqualTo;
    return FromOrder(comparison, std::memcmp(property, predefined, static_cast<size_t>(n)));
}

}  // namespace quorin
