#pragma once

#include <cstdarg>
#include <string>

// printf-style formatting into a string of any length.
namespace rovindel {

std::string FormatTextV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rovindel
