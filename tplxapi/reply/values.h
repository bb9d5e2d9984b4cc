#pragma once

// The value forms of reply attributes. Each reads a NUL-terminated text from
// the bridge; a text that does not hold the form leaves the result as it was,
// as a failed scanf would.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Unsigned decimal, as "%lu" with a 32-bit unsigned long: leading white space
// and a sign are accepted, a minus negates modulo 2^32, too many digits give
// 0xFFFFFFFF. false (out unchanged) when no digit follows.
bool ParseReplyDecimal(const char* text, uint32_t& out);

// Unsigned hexadecimal, as "%x"/"%lx": white space, a sign and a "0x" prefix
// are accepted; too many digits give 0xFFFFFFFF.
bool ParseReplyHex(const char* text, uint32_t& out);

// At most two hexadecimal digits, as "%2x" (a sign counts toward the width).
bool ParseReplyHex2(const char* text, uint32_t& out);

// A decimal float, as atof (0 when the text holds none), independent of the
// process locale. Values beyond the float range become infinities.
float ParseReplyFloat(const char* text);

// Dotted version: decimal parts separated by '.', other characters skipped;
// part i goes to results[i] when i < count; an empty or missing part leaves its
// result as it was.
void ParseReplyDotted(const char* text, uint32_t* const* results, size_t count);

// The longest prefix of text of at most maxBytes bytes that does not end inside
// a UTF-8 sequence.
std::string_view CutReplyText(std::string_view text, size_t maxBytes);

// Copies text into a buffer of size bytes, cut to size - 1 bytes (never inside
// a UTF-8 sequence) and NUL-terminated. The rest of the buffer is left as it was.
void CopyReplyFixedText(const char* text, char* buffer, size_t size);
