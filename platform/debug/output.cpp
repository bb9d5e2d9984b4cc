#include "platform/debug/output.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

#include "platform/files/output_file.h"
#include "platform/memory/immortal.h"

namespace platform {

namespace {

struct Sink {
    std::mutex lock;
    bool configured = false;
    int fd = -1;          // -1: discarded
    bool ownsFd = false;  // a file we opened (stderr is not ours to close)
    bool fifo = false;    // a FIFO somebody reads, who may go away
    DebugOutputHook hook;
    std::atomic<bool> enabled{false};
};

// Never destroyed: traces may still be written by other objects' destructors at exit.
Sink& TheSink() {
    static Immortal<Sink> sink;
    return sink.get();
}

void CloseLocked(Sink& sink) {
    if (sink.ownsFd && sink.fd >= 0) close(sink.fd);
    sink.fd = -1;
    sink.ownsFd = false;
    sink.fifo = false;
}

// Every deliverable links its own copy of this sink, so one process may hold
// several, each configured on its own; a notice is said by the first alone. The
// mark is an abstract socket name of this process and notice, bound for the
// rest of the process (a name that cannot be bound for another reason says it).
bool FirstToSay(const std::string& notice) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    char name[64];
    const int length = std::snprintf(name, sizeof name, "orvane-debug-notice-%ld-%016llx", static_cast<long>(getpid()),
                                     static_cast<unsigned long long>(std::hash<std::string>{}(notice)));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name, static_cast<size_t>(length));  // sun_path[0] = 0: abstract
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(length));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return true;  // kept bound
    const bool taken = errno == EADDRINUSE;
    close(fd);
    return !taken;
}

void ConfigureLocked(Sink& sink) {
    CloseLocked(sink);
    sink.configured = true;
    const char* setting = std::getenv("ORVANE_DEBUG_OUTPUT");
    if (setting && *setting) {
        if (std::strcmp(setting, "stderr") == 0) {
            sink.fd = STDERR_FILENO;
        } else {
            // Appending keeps each write whole even when several processes share the file.
            // Trace lines may show device data, so a new file is private to the user.
            // A FIFO is taken only while somebody reads it: opening one that nobody
            // reads would wait for a reader, and every program stop at its first line.
            OutputFileOptions options;
            options.mode = OutputFileMode::kAppend;
            options.permissions = 0600;
            options.fifoWithReader = true;
            OutputFileError error;
            const int fd = OpenOutputFile(setting, options, error);
            if (fd >= 0) {
                struct stat info {};
                sink.fd = fd;
                sink.ownsFd = true;
                sink.fifo = fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
            } else {
                // Said where the user looks, since the trace lines themselves go nowhere.
                const std::string notice = std::string("Debug output \"") + setting + "\" is not used: " +
                                           error.reason + "\n";
                if (FirstToSay(notice)) WriteAllBytes(STDERR_FILENO, notice.data(), notice.size());
            }
        }
    }
    sink.enabled.store(sink.fd >= 0 || static_cast<bool>(sink.hook), std::memory_order_relaxed);
}

void EnsureConfiguredLocked(Sink& sink) {
    if (!sink.configured) ConfigureLocked(sink);
}

// A FIFO whose reader went away answers EPIPE and raises SIGPIPE, which would
// end the program: the signal is held off for the write and a raised one taken
// back, unless one was already pending.
void WriteToFifo(int fd, const char* data, size_t size) {
    sigset_t pipe, previous, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    int error = 0;
    if (!WriteAllBytes(fd, data, size, &error) && error == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void OutputDebugString(std::string_view text) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    EnsureConfiguredLocked(sink);
    if (sink.hook) {
        sink.hook(text);
        return;
    }
    if (sink.fd < 0 || text.empty()) return;
    // One write() in the normal case; the rest only finishes a write cut short by a signal.
    if (sink.fifo) {
        WriteToFifo(sink.fd, text.data(), text.size());
    } else {
        WriteAllBytes(sink.fd, text.data(), text.size());
    }
}

bool DebugOutputEnabled() {
    Sink& sink = TheSink();
    // The first call configures; afterwards this is one relaxed load.
    static const bool configured = [&sink] {
        std::lock_guard<std::mutex> guard(sink.lock);
        EnsureConfiguredLocked(sink);
        return true;
    }();
    (void)configured;
    return sink.enabled.load(std::memory_order_relaxed);
}

void SetDebugOutputHook(DebugOutputHook hook) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    EnsureConfiguredLocked(sink);
    sink.hook = std::move(hook);
    sink.enabled.store(sink.fd >= 0 || static_cast<bool>(sink.hook), std::memory_order_relaxed);
}

void ReloadDebugOutputSetting() {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    ConfigureLocked(sink);
}

}  // namespace platform
