#include "platform/threads/named_mutex.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/files/output_file.h"
#include "platform/files/private_folder.h"
#include "platform/memory/immortal.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps file names well below NAME_MAX (255) after encoding.
constexpr std::size_t kMaxEncodedLength = 200;
constexpr std::size_t kShortenedLength = 180;
constexpr const char* kSuffix = ".lock";

bool IsPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '-' || c == '.';
}

uint64_t Fnv1a64(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

std::string NamedMutexFileName(std::string_view name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (IsPlain(c) && !(i == 0 && c == '.')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    if (out.empty()) return out;
    if (out.size() > kMaxEncodedLength) {
        char hash[17];
        const uint64_t value = Fnv1a64(name);
        for (int i = 0; i < 16; ++i) hash[i] = kHex[(value >> (60 - 4 * i)) & 0xF];
        hash[16] = '\0';
        out.resize(kShortenedLength);
        out += '~';
        out += hash;
    }
    return out + kSuffix;
}

int OpenLockFolder(const std::string& path, uid_t owner, std::string* error) {
    return OpenPrivateFolder(path, owner, "lock folder", error);
}

namespace {

// The user's cache folder: $XDG_CACHE_HOME, else the home folder's .cache.
std::string CacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return cache;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.cache";
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/.cache";
    return {};
}

}  // namespace

std::string NamedMutexFolder(std::string* error) {
    std::string reason;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat runtimeInfo {};
    // A runtime folder that does not exist counts as none (a session's stale
    // setting); nothing unsafe is passed over then.
    const bool runtimeSet = runtime && runtime[0] == '/' && (stat(runtime, &runtimeInfo) == 0 || errno != ENOENT);
    if (runtimeSet) {
        // Only this folder while the runtime folder is set: a process falling
        // back elsewhere would lock other files than its neighbours, and a
        // folder refused as unsafe must not be passed over silently.
        std::string path = std::string(runtime) + "/orvane";
        const int fd = OpenLockFolder(path, geteuid(), &reason);
        if (fd < 0) {
            if (error) *error = reason + " (no named mutex can be taken)";
            return {};
        }
        close(fd);
        return path;
    }
    // Never a shared folder such as /tmp, where another user could make the
    // folder first: under the user's own cache folder.
    const std::string cache = CacheFolder();
    if (cache.empty()) {
        if (error) *error = reason.empty() ? "no runtime or cache folder for the lock files" : reason;
        return {};
    }
    // The parents as a user's cache folder has them; the lock folder itself is checked.
    mkdir(cache.c_str(), 0700);
    mkdir((cache + "/orvane").c_str(), 0700);
    std::string path = cache + "/orvane/locks";
    const int fd = OpenLockFolder(path, geteuid(), &reason);
    if (fd >= 0) {
        close(fd);
        return path;
    }
    if (error) *error = reason;
    return {};
}

void ReportGoingOnWithoutNamedMutexes(const std::string& program, const std::string& reason) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    const std::string line = program + " goes on without its named mutexes: " +
                             (reason.empty() ? std::string("the lock file cannot be locked") : reason) + "\n";
    WriteAllBytes(STDERR_FILENO, line.data(), line.size());
}

// The per-process state of one lock file, shared by every handle on its name.
struct NamedMutex::Shared {
    std::string path;
    int fd = -1;
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;  // the thread holding or acquiring the file lock
    uint32_t count = 0;     // acquires of the owner; 0 while it is still acquiring

    ~Shared() {
        if (fd >= 0) close(fd);
    }
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<void>> byPath;  // NamedMutex::Shared
};

Registry& TheRegistry() {
    static Immortal<Registry> registry;  // never destroyed: usable during exit
    return registry.get();
}

}  // namespace

NamedMutex::NamedMutex(std::string_view name) {
    const std::string fileName = NamedMutexFileName(name);
    if (fileName.empty()) {
        error_ = "a named mutex needs a name";
        return;
    }
    std::string folder = NamedMutexFolder(&error_);
    if (folder.empty()) return;
    const std::string path = folder + "/" + fileName;

    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::erase_if(registry.byPath, [](const auto& entry) { return entry.second.expired(); });
    auto found = registry.byPath.find(path);
    if (found != registry.byPath.end()) {
        shared_ = std::static_pointer_cast<Shared>(found->second.lock());
        if (shared_) return;
    }

    std::string reason;
    const int dirFd = OpenLockFolder(folder, geteuid(), &reason);
    if (dirFd < 0) {
        error_ = reason;
        return;
    }
    const int fd =
        openat(dirFd, fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    const int openError = errno;
    close(dirFd);
    if (fd < 0) {
        error_ = ErrnoText("cannot open lock file " + path, openError);
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = "lock file is not a regular file: " + path;
        close(fd);
        return;
    }
    auto shared = std::make_shared<Shared>();
    shared->path = path;
    shared->fd = fd;
    registry.byPath[path] = shared;
    shared_ = std::move(shared);
}

NamedMutex::~NamedMutex() {
    if (!shared_) return;
    // The last handle on a name takes its entry along: a library that made named
    // mutexes and is then unloaded leaves no entry behind.
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (shared_.use_count() == 1) registry.byPath.erase(shared_->path);
    shared_.reset();
}

std::string NamedMutex::Path() const {
    return shared_ ? shared_->path : std::string();
}

bool NamedMutex::HeldByCurrentThread() const {
    if (!shared_) return false;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->owner == std::this_thread::get_id() && shared_->count > 0;
}

NamedMutexWait NamedMutex::Acquire(uint32_t milliseconds) {
    if (!shared_) return NamedMutexWait::kFailed;
    Shared& s = *shared_;
    const bool infinite = milliseconds == 0xFFFFFFFFu;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    const auto self = std::this_thread::get_id();

    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.owner == self && s.count > 0) {
        if (s.count == UINT32_MAX) return NamedMutexWait::kFailed;
        ++s.count;
        return NamedMutexWait::kAcquired;
    }
    // Other threads of this process queue here; only one at a time polls the file.
    auto free = [&] { return s.owner == std::thread::id(); };
    if (infinite) {
        s.released.wait(lock, free);
    } else if (!s.released.wait_until(lock, deadline, free)) {
        return NamedMutexWait::kTimedOut;
    }
    s.owner = self;
    s.count = 0;
    lock.unlock();

    // flock has no timed form: try without blocking and back off up to 10 ms.
    auto pause = std::chrono::milliseconds(1);
    NamedMutexWait result;
    for (;;) {
        if (flock(s.fd, LOCK_EX | LOCK_NB) == 0) {
            result = NamedMutexWait::kAcquired;
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            result = NamedMutexWait::kFailed;
            break;
        }
        const auto now = Clock::now();
        if (!infinite && now >= deadline) {
            result = NamedMutexWait::kTimedOut;
            break;
        }
        Clock::duration wait = pause;
        if (!infinite) wait = std::min<Clock::duration>(pause, deadline - now);
        std::this_thread::sleep_for(wait);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }

    lock.lock();
    if (result == NamedMutexWait::kAcquired) {
        s.count = 1;
    } else {
        s.owner = std::thread::id();
        s.released.notify_all();
    }
    return result;
}

bool NamedMutex::Release() {
    if (!shared_) return false;
    Shared& s = *shared_;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.owner != std::this_thread::get_id() || s.count == 0) return false;
    if (--s.count > 0) return true;
    flock(s.fd, LOCK_UN);
    s.owner = std::thread::id();
    s.released.notify_all();
    return true;
}

}  // namespace platform
