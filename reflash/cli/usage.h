#pragma once

#include <cstdio>

#include "reflash/engine/functions.h"

namespace reflash {

// The usage text, ending with the engine's version when the engine tells it.
void PrintUsage(FILE* err, const Engine& engine);

}  // namespace reflash
