#pragma once

#include <string>
#include <string_view>

namespace platform {

// A text a device gave (a serial number or product string), made safe to
// print: a terminal acts on control characters, so each is shown as an escape
// instead. C0 (0x00-0x1F) and DEL (0x7F) become "\xNN"; C1 (U+0080-U+009F)
// becomes "\u00NN" when written as UTF-8 and "\xNN" as a lone byte (a byte
// 0x80-0x9F that starts no UTF-8 character, which a terminal in an 8-bit
// code page would take as C1). Everything else, other UTF-8 included, stays.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace platform
