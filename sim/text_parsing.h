#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vbench {

// The blank-separated words of a command or control line; runs of blanks count as one.
std::vector<std::string_view> SplitWords(std::string_view text);

// "on", "yes", "true", "1" or "off", "no", "false", "0"; false for anything else.
bool ParseOnOff(std::string_view text, bool* out);

// True when the text holds no control characters.
bool Printable(std::string_view text);

// Takes an optional "once" or "count N" (N from 1 to 1000000) at words[*at], moving *at past it and
// setting *count. False when "count" lacks a valid number; *count and *at are then left alone.
bool TakeRepeatPrefix(const std::vector<std::string_view>& words, size_t* at, uint32_t* count);

}  // namespace vbench
