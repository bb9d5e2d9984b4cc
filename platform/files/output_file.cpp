#include "platform/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Why an entry of this kind is not written into; empty when it is.
std::string KindRefusal(const struct stat& info, bool fifoWithReader) {
    if (S_ISREG(info.st_mode)) return {};
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (fifoWithReader && S_ISFIFO(info.st_mode)) return {};
    return "is not a regular file";
}

int RefusalCode(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    return EINVAL;
}

void Refuse(OutputFileError& error, const struct stat& info, std::string reason) {
    error.code = RefusalCode(info);
    error.refused = true;
    error.reason = std::move(reason);
}

// Refuses what stands under the name unless it may be written into; false
// (with `error` filled) when refused or when the name cannot be looked at.
bool NameMayBeWritten(const std::string& path, bool fifoWithReader, OutputFileError& error) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        SystemFailure(error, errno);
        return false;
    }
    const std::string refusal = KindRefusal(info, fifoWithReader);
    if (refusal.empty()) return true;
    Refuse(error, info, refusal);
    return false;
}

// After a failed open: the reason in the name's own terms where it has any.
void OpenFailure(const std::string& path, int code, OutputFileError& error) {
    struct stat info {};
    const bool named = lstat(path.c_str(), &info) == 0;
    if (named && (code == ELOOP || code == EISDIR) && !KindRefusal(info, false).empty()) {
        Refuse(error, info, KindRefusal(info, false));
    } else if (named && code == ENXIO && S_ISFIFO(info.st_mode)) {
        error.code = ENXIO;
        error.refused = true;
        error.reason = "is a FIFO that nobody reads";
    } else {
        SystemFailure(error, code);
    }
}

}  // namespace

void SystemFailure(OutputFileError& error, int code) {
    error.code = code;
    error.refused = false;
    error.reason = std::strerror(code);
}

int OpenOutputFile(const std::string& path, const OutputFileOptions& options, OutputFileError& error) {
    error = OutputFileError{};
    if (path.empty()) {
        SystemFailure(error, ENOENT);
        return -1;
    }
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (options.mode == OutputFileMode::kCreateNew) {
        // Exclusive: whatever stands under the name is not opened, not even
        // through a dangling link.
        flags |= O_EXCL;
    } else {
        // Judged by the name first, so a device is never opened at all...
        if (!NameMayBeWritten(path, options.fifoWithReader, error)) return -1;
        if (options.mode == OutputFileMode::kAppend) flags |= O_APPEND;
    }
    int fd;
    do {
        fd = open(path.c_str(), flags, options.permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        OpenFailure(path, errno, error);
        return -1;
    }
    // ...then again by what was opened, since the name may have been replaced in
    // between. Emptied only now: nothing is cut before it is known to be a file.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        SystemFailure(error, errno);
        close(fd);
        return -1;
    }
    if (const std::string refusal = KindRefusal(info, options.fifoWithReader); !refusal.empty()) {
        Refuse(error, info, refusal);
        close(fd);
        return -1;
    }
    if (options.mode == OutputFileMode::kTruncate && S_ISREG(info.st_mode) && info.st_size != 0 &&
        ftruncate(fd, 0) != 0) {
        SystemFailure(error, errno);
        close(fd);
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool OutputNameMayBeWritten(const std::string& path, OutputFileError& error) {
    error = OutputFileError{};
    return NameMayBeWritten(path, false, error);
}

bool RenameOutputFile(const std::string& temporary, const std::string& path, OutputFileError& error) {
    error = OutputFileError{};
    if (!NameMayBeWritten(path, false, error)) return false;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        SystemFailure(error, errno);
        return false;
    }
    return true;
}

bool WriteAllBytes(int fd, const void* data, size_t size, int* error) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (error) *error = written < 0 ? errno : EIO;
            return false;
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace platform
