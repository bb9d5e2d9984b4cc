#pragma once

#include <cstdint>
#include <string>

// The texts of the engine's result codes and of the device library's results.
namespace rovindel {

// The table text of a result code, placeholders included; null for a code
// without a row (11-13, 89-91, 93 and anything above 93).
const char* ErrorTableText(uint32_t code);

// The table text, or "Can not find mapping error code (N) in Map\n".
std::string LookupErrorText(uint32_t code);

// The text of a device-library result: every EError value has one (the
// table of the engine's own texts ends at 510; the library also returns the
// rest, 55 for a module not back after its reset among them); any other
// value gives "[Tplx] unknown error code\n".
const char* TplxErrorText(uint32_t result);

}  // namespace rovindel
