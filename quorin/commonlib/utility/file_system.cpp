/*
 * Answers file and folder questions through POSIX calls and std::filesystem, reporting failure by
 * return value.
 */
#include "quorin/commonlib/utility/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace commonlib::utility {

bool fileExists(std::string_view path) {
    // A string_view need not end in a null character, which open() requires.
    const std::string name(path);
    if (name.empty()) return false;
    const int descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    if (descriptor < 0) return false;
    struct stat info {};
    // Linux opens folders for reading too; Windows' file check did not.
    const bool isFile = fstat(descriptor, &info) == 0 && !S_ISDIR(info.st_mode);
    close(descriptor);
    return isFile;
}

std::string currentDirectory() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) {
        // The error_code overload reports through its argument, so errno is set here for the
        // caller.
        errno = error.value();
        return {};
    }
    return here.string();
}

bool createDirectory(std::string_view path) {
    std::string name(path);
    if (name.empty()) return false;
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    std::error_code error;
    // An existing folder gives false without an error; "logs\a" arrives here as "logs/a", and
    // parents already made stay if a later one fails.
    return std::filesystem::create_directories(name, error) && !error;
}

}  // namespace commonlib::utility
