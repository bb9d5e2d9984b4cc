#pragma once

#include <cstdint>

#include "tplx/tplx_error.h"

// The enumerator name of an EError value as a static text; "EErrorUnknown"
// for any value that is not a code. Stateless and safe from any thread.
const char* ErrorName(uint32_t code);
