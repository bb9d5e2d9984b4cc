#pragma once

#include <cstdio>

#include "reflash/cli/parse_record.h"

namespace reflash {

// The checks after the last argument: one command, no "-Moraine" with a read,
// both masks for the sensor ID, and the options the final protocol takes.
// Each failure sets record->usageError; the two explanatory lines go to `out`.
void CheckCommandLine(ParseRecord* record, FILE* out);

}  // namespace reflash
