#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "reflash/cli/parse_record.h"
#include "reflash/engine/functions.h"

namespace reflash {

// Whole-word comparison ignoring ASCII case, as the command line matches.
bool SameWord(std::string_view a, std::string_view b);
// The first `count` characters ignoring ASCII case; a shorter text never matches.
bool SamePrefix(std::string_view text, std::string_view word, size_t count);

// Reads the arguments after the program name into `record`. Options that take
// effect at once reach the engine here; the locale line goes to `out`. Returns
// 0, or the code of an engine refusal (the run then ends on the engine-error
// path). Problems of the arguments themselves set record->usageError.
uint32_t ParseCommandLine(const std::vector<std::string>& arguments, const Engine& engine, FILE* out,
                          ParseRecord* record);

}  // namespace reflash
