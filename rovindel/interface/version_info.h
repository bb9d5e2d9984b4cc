#pragma once

#include <cstdint>

#include "rovindel/errors/error_context.h"
#include "rovindel/rovindel.h"

namespace rovindel {

// The file version stamped into the engine's own module: the shared object,
// or the program the engine is linked into. 3 for a null out, 67 (recorded
// with the system's error code) when the version cannot be read.
uint32_t ReadEngineVersion(VersionInfo* out, ErrorContext* errors);

}  // namespace rovindel
