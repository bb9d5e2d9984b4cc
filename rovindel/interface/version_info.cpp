/*
 * Finds the file version of the module that contains this very function and copies its first three
 * parts to the caller. A failure goes both to the error context and to the return value, and out
 * is written only on success.
 */
#include "rovindel/interface/version_info.h"

#include <cerrno>
#include <string>

#include "platform/library/file_version.h"
#include "platform/library/module_path.h"

namespace rovindel {

uint32_t ReadEngineVersion(VersionInfo* out, ErrorContext* errors) {
    if (out == nullptr) {
        RecordError(errors, ROVINDEL_ERR_INVALID_PARAMETER, 1, nullptr);
        return ROVINDEL_ERR_INVALID_PARAMETER;
    }
    // Cleared first, so that a nonzero errno further down comes from the path lookup or the
    // version read and not from earlier work.
    errno = 0;
    std::string path = platform::ModulePath(reinterpret_cast<const void*>(&ReadEngineVersion));
    platform::FileVersionResult version;
    if (path.empty()) {
        version.status = platform::FileVersionStatus::kCannotOpen;
    } else {
        version = platform::ReadFileVersion(path);
    }
    if (!version.ok()) {
        // A file without a stamp has no system error of its own.
        int code = errno != 0 ? errno : ENODATA;
        RecordError(errors, ROVINDEL_ERR_SYSTEM, 1, nullptr);
        WriteErrorText(errors, ROVINDEL_ERR_SYSTEM, "Error code:%d\n", code);
        return ROVINDEL_ERR_SYSTEM;
    }
    out->Major = version.version.parts[0];
    out->Minor = version.version.parts[1];
    out->Subminor = version.version.parts[2];
    return ROVINDEL_SUCCESS;
}

}  // namespace rovindel
