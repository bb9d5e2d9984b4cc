/*
 * Formats in two passes, one to measure and one to fill a string of exactly that size, so long
 * output is not cut off.
 */
#include "rovindel/engine/format.h"

#include <cstdio>

namespace rovindel {

std::string FormatTextV(const char* format, va_list arguments) {
    if (format == nullptr) return {};
    // Each vsnprintf pass uses up the list it is given, so both work on copies.
    va_list measure;
    va_copy(measure, arguments);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return {};
    std::string text(static_cast<size_t>(length), '\0');
    va_list fill;
    va_copy(fill, arguments);
    std::vsnprintf(text.data(), text.size() + 1, format, fill);
    va_end(fill);
    return text;
}

std::string FormatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatTextV(format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace rovindel
