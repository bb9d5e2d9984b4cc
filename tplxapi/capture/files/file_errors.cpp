#include "tplxapi/capture/files/file_errors.h"

#include <cerrno>
#include <cstring>

EError FileErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: return EErrorFileNotFound;
        case EIO: return EErrorNoDataRead;
        case EACCES:
        case EPERM:
        case EROFS: return EErrorFileAccessDenied;
        case EISDIR: return EErrorFileNameIsDirectory;
        case EFBIG: return EErrorFileTooLarge;
        case ENOSPC: return EErrorFileOutOfStorageSpace;
        case ENAMETOOLONG: return EErrorFileNameTooLong;
        default: return EErrorGeneralError;
    }
}

std::string ErrnoText(int error) {
    char buffer[256] = {};
    // The GNU form returns the text, which may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text ? text : "";
}
