/*
 * Passes on the version the platform layer reads from a file, logging a failed read only at
 * verbose level 1.
 */
#include "quorin/commonlib/utility/file_version.h"

#include <glog/logging.h>

#include <string>

#include "platform/library/file_version.h"

namespace commonlib::utility {

void fileVersion(std::string_view path, uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision) {
    const platform::FileVersionResult read = platform::ReadFileVersion(std::string(path));
    // Returning before the first assignment means the four outputs change together or not at all.
    if (!read.ok()) {
        VLOG(1) << "no file version for " << path << ": " << read.text;
        return;
    }
    major = read.version.parts[0];
    minor = read.version.parts[1];
    build = read.version.parts[2];
    revision = read.version.parts[3];
}

// The fields go by reference, so a failed read keeps their earlier values.
void fileVersion(std::string_view path, FileVersion& version) {
    fileVersion(path, version.major, version.minor, version.build, version.revision);
}

}  // namespace commonlib::utility
