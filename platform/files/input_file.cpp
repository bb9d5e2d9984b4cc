#include "platform/files/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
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

// The buffer size after `current` bytes were filled: at least 64 KiB or half
// again more, never past one byte beyond the cap.
size_t GrownReadSize(size_t current, uint64_t max_bytes) {
    constexpr size_t kLeastGrowth = size_t{64} << 10;
    const uint64_t wanted = static_cast<uint64_t>(current) + std::max(kLeastGrowth, current / 2);
    const uint64_t limit = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
    return static_cast<size_t>(std::min(wanted, limit));
}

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
        // A file that grew since it was measured is read on in large pieces,
        // up to one byte past the cap, which tells it is too large.
        if (done == contents->size()) {
            if (contents->size() > max_bytes) break;
            contents->resize(GrownReadSize(contents->size(), max_bytes));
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

std::optional<InputFileBuffer> ReadInputFileBuffer(const std::string& path, uint64_t max_bytes, std::string& reason) {
    return ReadWholeInputFile<InputFileBuffer>(path, max_bytes, reason);
}

namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;
// From this size on a buffer is laid out for huge pages (what is left of its
// last huge page is a passing cost while the file is read).
constexpr size_t kHugePagesFrom = size_t{256} << 10;

// Maps fresh pages for at least `capacity` bytes; sets `mapped` to the bytes mapped.
uint8_t* MapBufferPages(size_t capacity, size_t& mapped) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const bool huge = capacity >= kHugePagesFrom && kHugePageBytes % page == 0;
    const size_t unit = huge ? kHugePageBytes : page;
    if (capacity > SIZE_MAX - 2 * unit) throw std::bad_alloc();
    mapped = (capacity + unit - 1) / unit * unit;
    // A huge page starts on its own boundary: map one more, then trim to an aligned run.
    const size_t reserved = huge ? mapped + kHugePageBytes : mapped;
    void* at = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(at);
    if (!huge) return start;
    const size_t head = (kHugePageBytes - reinterpret_cast<uintptr_t>(start) % kHugePageBytes) % kHugePageBytes;
    if (head != 0) munmap(start, head);
    const size_t tail = reserved - head - mapped;
    if (tail != 0) munmap(start + head + mapped, tail);
#ifdef MADV_HUGEPAGE
    madvise(start + head, mapped, MADV_HUGEPAGE);  // a hint: refused, the pages are ordinary ones
#endif
    return start + head;
}

}  // namespace

InputFileBuffer::InputFileBuffer(InputFileBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

InputFileBuffer& InputFileBuffer::operator=(InputFileBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

InputFileBuffer::~InputFileBuffer() {
    if (data_) munmap(data_, mapped_);
}

void InputFileBuffer::resize(size_t size) {
    if (size > mapped_) {
        // Grows by half again at least, so a file read past its measured size
        // maps anew only a few times.
        size_t mapped = 0;
        uint8_t* bigger = MapBufferPages(std::max(size, mapped_ + mapped_ / 2), mapped);
        if (size_ != 0) std::memcpy(bigger, data_, size_);
        if (data_) munmap(data_, mapped_);
        data_ = bigger;
        mapped_ = mapped;
    }
    size_ = size;
}

bool CheckInputFile(const std::string& path, uint64_t max_bytes, std::string& reason) {
    const int fd = OpenInputFile(path, max_bytes, reason);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace platform
