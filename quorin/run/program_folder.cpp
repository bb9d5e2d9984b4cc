/*
 * Saves the current directory before changing it; if that path came back empty, the destructor
 * changes nothing back.
 */
#include "quorin/run/program_folder.h"

#include <unistd.h>

#include <cerrno>

#include "quorin/commonlib/utility/file_system.h"
#include "quorin/commonlib/utility/module_info.h"

namespace quorin {

ProgramFolder::ProgramFolder() : previous_(commonlib::utility::currentDirectory()) {
    const std::string& folder = commonlib::utility::programModuleInfo().directory;
    // An empty folder skips chdir, which leaves errno unset, so ENOENT is recorded instead.
    if (folder.empty() || chdir(folder.c_str()) != 0) error_ = folder.empty() ? ENOENT : errno;
}

ProgramFolder::~ProgramFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) error_ = errno;
}

}  // namespace quorin
