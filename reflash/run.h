#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "reflash/console.h"
#include "reflash/engine/functions.h"

namespace reflash {

// One run of the program over its arguments (without the program name):
// creates the engine, reads the command line, passes the settings, runs the
// command and shuts the engine down. Returns the full result code: 0, 1 for a
// usage error or a refused value, 87/88 from the image check, 30 for a
// "-Wconfig" file that cannot be read, else the engine's code.
uint32_t RunReflash(const std::vector<std::string>& arguments, const EngineFunctions& functions,
                    const Console& console, uint16_t makerVendorId);

// The process exit status for a result code: the code when it fits, else 255
// (the full code is then printed on `err`), so a failure never exits 0.
int ExitStatusOf(uint32_t code, FILE* err);

}  // namespace reflash
