/*
 * Moves the process into the program's folder and back, with both paths kept in one function-local
 * object the two calls share.
 */
#include "tavrel/program/folder.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/library/module_path.h"

namespace {

struct WorkingFolders {
    std::string started;
    std::string program;
};

WorkingFolders& Folders() {
    static WorkingFolders folders;
    return folders;
}

}  // namespace

bool EnterProgramFolder() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    // An unreadable current folder is stored as empty, which makes the way back skip its chdir.
    Folders().started = error ? std::string() : current.string();
    const std::string folder = platform::ProgramFolder();
    if (folder.empty()) return false;
    if (chdir(folder.c_str()) != 0) return false;
    // The root stays "/" instead of becoming "//"; "/opt/t" is kept as "/opt/t/".
    Folders().program = folder == "/" ? folder : folder + "/";
    return true;
}

void LeaveProgramFolder() {
    WorkingFolders& folders = Folders();
    if (!folders.started.empty() && chdir(folders.started.c_str()) != 0) {
        // Nothing left to do about it: the process is ending.
    }
    folders.started.clear();
    folders.program.clear();
}
