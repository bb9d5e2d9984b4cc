#include "platform/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Why a file of this kind and size is not taken as input; empty when it is.
std::string InputFileRefusal(const struct stat& info, uint64_t max_bytes) {
    if (S_ISDIR(info.st_mode)) return "is a folder";
    if (!S_ISREG(info.st_mode)) return "is not a regular file";
    if (static_cast<uint64_t>(info.st_size) > max_bytes) {
        return "is larger than " + std::to_string(max_bytes) + " bytes";
    }
    return {};
}

}  // namespace

int OpenInputFile(const std::string& path, uint64_t max_bytes, std::string& reason, uint64_t* size) {
    reason.clear();
    struct stat info {};
    // Judge by the name first, so a device node is never opened at all...
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        reason = path.empty() ? std::string("No such file or directory") : std::strerror(errno);
        return -1;
    }
    reason = InputFileRefusal(info, max_bytes);
    if (!reason.empty()) return -1;
    // ...then again by what was opened, since the name may have been replaced
    // in between; O_NONBLOCK keeps a FIFO swapped in from blocking the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
        close(fd);
        return -1;
    }
    reason = InputFileRefusal(info, max_bytes);
    if (!reason.empty()) {
        close(fd);
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (size) *size = static_cast<uint64_t>(info.st_size);
    return fd;
}

namespace {

// Reads the whole input file into a string or a byte vector, in place.
template <typename Bytes>
std::optional<Bytes> ReadWholeInputFile(const std::string& path, uint64_t max_bytes, std::string& reason) {
    uint64_t size = 0;
    const int fd = OpenInputFile(path, max_bytes, reason, &size);
    if (fd < 0) return std::nullopt;
    std::optional<Bytes> contents(std::in_place);
    // Room for one byte past the measured size, so the read that finds the end
    // (or a file that grew) needs no second buffer.
    contents->resize(static_cast<size_t>(size) + 1);
    size_t done = 0;
    for (;;) {
        // One byte past the cap tells a file that grew since it was measured.
        if (done == contents->size()) {
            if (contents->size() > max_bytes) break;
            contents->resize(contents->size() + 1);
        }
        const ssize_t got = read(fd, contents->data() + done, contents->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            reason = std::strerror(errno);
            close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    close(fd);
    if (done > max_bytes) {
        reason = "is larger than " + std::to_string(max_bytes) + " bytes";
        return std::nullopt;
    }
    contents->resize(done);
    return contents;
}

}  // namespace

std::optional<std::string> ReadInputFile(const std::string& path, uint64_t max_bytes, std::string& reason) {
    return ReadWholeInputFile<std::string>(path, max_bytes, reason);
}

std::optional<std::vector<uint8_t>> ReadInputFileBytes(const std::string& path, uint64_t max_bytes,
                                                       std::string& reason) {
    return ReadWholeInputFile<std::vector<uint8_t>>(path, max_bytes, reason);
}

bool CheckInputFile(const std::string& path, uint64_t max_bytes, std::string& reason) {
    const int fd = OpenInputFile(path, max_bytes, reason);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace platform
