#pragma once

#include <string>
#include <string_view>

// Where a module (the program or a loaded library) comes from.
namespace commonlib::utility {

struct ModuleInfo {
    std::string path;       // full path of the module's file
    std::string directory;  // path up to and including its last '\' or '/'; empty without one
    std::string fileName;   // the rest; the whole path without a separator
};

// Splits a path at its last '\' or '/'.
ModuleInfo moduleInfoOf(std::string_view path);

// Fills `info` for a library handle (as the library loader holds it), or for
// the program's own file when `module` is null. Leaves `info` unchanged and
// returns false when the module's file cannot be found.
bool moduleInformation(ModuleInfo& info, void* module = nullptr);

// The program's own file, found on first use and kept for the run.
const ModuleInfo& programModuleInfo();

}  // namespace commonlib::utility
