#pragma once

#include <string>

#include "platform/library/loader.h"
#include "reflash/engine/functions.h"

namespace reflash {

// The library file name the console loads the engine from.
inline constexpr char kEngineLibraryName[] = "Orvane.Rovindel.dll";

// Binds every flat function from a loaded engine library. False, with the
// missing names in `error`, when any is absent.
bool BindEngineFunctions(const platform::LoadedLibrary& library, EngineFunctions* functions, std::string* error);

}  // namespace reflash
