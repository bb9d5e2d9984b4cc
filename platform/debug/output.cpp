#include "platform/debug/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/memory/immortal.h"

namespace platform {

namespace {

struct Sink {
    std::mutex lock;
    bool configured = false;
    int fd = -1;          // -1: discarded
    bool ownsFd = false;  // a file we opened (stderr is not ours to close)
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
            int fd;
            do {
                fd = open(setting, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
            } while (fd < 0 && errno == EINTR);
            if (fd >= 0) {
                sink.fd = fd;
                sink.ownsFd = true;
            }
        }
    }
    sink.enabled.store(sink.fd >= 0 || static_cast<bool>(sink.hook), std::memory_order_relaxed);
}

void EnsureConfiguredLocked(Sink& sink) {
    if (!sink.configured) ConfigureLocked(sink);
}

void WriteAll(int fd, const char* data, size_t size) {
    // One write() in the normal case; the loop only finishes a write cut short by a signal.
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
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
    if (sink.fd >= 0 && !text.empty()) WriteAll(sink.fd, text.data(), text.size());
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
