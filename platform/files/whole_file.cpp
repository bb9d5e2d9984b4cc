#include "platform/files/whole_file.h"

#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Tries at fresh names before giving up: another file under the first few is
// already unlikely.
constexpr int kFreshNameTries = 64;
// The fresh file's name is the final one with this added; a name too long for
// that is shortened in the fresh name only.
constexpr size_t kNameMax = 255;
constexpr const char* kFreshEnding = ".partial";
constexpr size_t kRandomLetters = 6;

// Random letters for a fresh name; the clock and a count when the system's
// random source says nothing.
std::string RandomLetters() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t bytes[kRandomLetters] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<uint64_t> count{0};
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20) ^
                         (count.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(mixed);
            mixed = mixed * 6364136223846793005ull + 1442695040888963407ull;
            mixed ^= mixed >> 29;
        }
    }
    std::string letters;
    for (const uint8_t byte : bytes) letters += kLetters[byte % (sizeof kLetters - 1)];
    return letters;
}

// "<folder>/<name>.<letters>.partial", in the final name's own folder.
std::string FreshName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    const size_t added = 1 + kRandomLetters + std::strlen(kFreshEnding);
    if (name.size() + added > kNameMax) name.resize(kNameMax - added);
    return path.substr(0, start) + name + "." + RandomLetters() + kFreshEnding;
}

// The fresh files not yet put in place, by absolute path, for a signal
// handler: fixed slots, lock-free. A slot is free (0), being filled (1), or
// names a fresh file (2); only the last are removed.
constexpr int kPendingSlots = 32;
struct PendingFile {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
PendingFile g_pending[kPendingSlots];

int NotePending(const std::string& fresh) {
    std::string absolute = fresh;
    if (absolute.empty() || absolute[0] != '/') {
        char folder[PATH_MAX];
        if (getcwd(folder, sizeof folder) == nullptr) return -1;
        absolute = std::string(folder) + "/" + fresh;
    }
    if (absolute.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < kPendingSlots; ++slot) {
        int free = 0;
        if (!g_pending[slot].state.compare_exchange_strong(free, 1)) continue;
        std::memcpy(g_pending[slot].path, absolute.c_str(), absolute.size() + 1);
        g_pending[slot].state.store(2);
        return slot;
    }
    return -1;  // more open at once than slots: that file is only removed by its owner
}

void ForgetPending(int slot) {
    if (slot >= 0) g_pending[slot].state.store(0);
}

}  // namespace

void RemoveUnfinishedWholeFiles() {
    for (PendingFile& file : g_pending) {
        if (file.state.load() == 2) unlink(file.path);
    }
}

WholeFile::~WholeFile() {
    Discard();
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      fresh_(std::move(other.fresh_)),
      pending_(std::exchange(other.pending_, -1)) {
    other.fresh_.clear();
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        fresh_ = std::move(other.fresh_);
        pending_ = std::exchange(other.pending_, -1);
        other.fresh_.clear();
    }
    return *this;
}

bool WholeFile::Open(const std::string& path, OutputFileError& error, mode_t permissions) {
    Discard();
    error = OutputFileError{};
    if (path.empty()) {
        SystemFailure(error, ENOENT);
        return false;
    }
    // A link, a FIFO or a folder at the name is refused now rather than after
    // the whole file was written.
    if (!OutputNameMayBeWritten(path, error)) return false;
    OutputFileOptions options;
    options.mode = OutputFileMode::kCreateNew;
    options.permissions = permissions;
    for (int attempt = 0; attempt < kFreshNameTries; ++attempt) {
        std::string fresh = FreshName(path);
        const int fd = OpenOutputFile(fresh, options, error);
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            fresh_ = std::move(fresh);
            pending_ = NotePending(fresh_);
            return true;
        }
        // Another name is tried only when this one was taken.
        if (error.code != EEXIST) break;
    }
    return false;
}

bool WholeFile::Commit(OutputFileError& error) {
    error = OutputFileError{};
    if (fd_ < 0) {
        SystemFailure(error, EBADF);
        return false;
    }
    // What a delayed write could not store shows in the sync or the close.
    int code = fsync(fd_) != 0 ? errno : 0;
    if (close(fd_) != 0 && code == 0) code = errno;
    fd_ = -1;
    if (code == 0 && RenameOutputFile(fresh_, path_, error)) {
        fresh_.clear();
        ForgetPending(std::exchange(pending_, -1));
        return true;
    }
    if (code != 0) SystemFailure(error, code);
    Discard();
    return false;
}

void WholeFile::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!fresh_.empty()) unlink(fresh_.c_str());
    fresh_.clear();
    ForgetPending(std::exchange(pending_, -1));
}

WholeFileWrite WriteWholeOutputFile(const std::string& path, const void* data, size_t size,
                                    OutputFileError& error) {
    WholeFile file;
    if (!file.Open(path, error)) return WholeFileWrite::kNotOpened;
    int code = 0;
    if (!WriteAllBytes(file.fd(), data, size, &code)) {
        SystemFailure(error, code);
        return WholeFileWrite::kNotWritten;
    }
    return file.Commit(error) ? WholeFileWrite::kWritten : WholeFileWrite::kNotWritten;
}

}  // namespace platform
