#include "tplxapi/capture/files/key_source.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/settings/registry.h"
#include "tplxapi/capture/files/virtual_keys.h"
#include "tplxapi/diagnostics/trace.h"

namespace {

std::atomic<KeySourceMaker> g_maker{nullptr};

// Keys of one evdev device. Presses and releases only, without those made while
// Alt is held (Windows reports those as system keys, which are not recorded).
class EvdevKeySource : public IKeySource {
  public:
    EvdevKeySource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~EvdevKeySource() override { ::close(fd_); }

    int Wait(KeyEvent* event, int timeoutMs) override {
        for (;;) {
            input_event raw{};
            const ssize_t got = ::read(fd_, &raw, sizeof raw);
            if (got == static_cast<ssize_t>(sizeof raw)) {
                if (Take(raw, event)) return 1;
                continue;
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR) return -1;
            if (got == 0) return -1;
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, timeoutMs);
            if (ready == 0) return 0;
            if (ready < 0 && errno != EINTR) return -1;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
            timeoutMs = 0;
        }
    }
    std::string Name() const override { return path_; }

  private:
    bool Take(const input_event& raw, KeyEvent* event) {
        if (raw.type != EV_KEY || raw.value < 0 || raw.value > 2) return false;
        const bool alt = raw.code == KEY_LEFTALT || raw.code == KEY_RIGHTALT;
        if (alt) {
            altDown_ = raw.value != 0;
            return false;
        }
        if (altDown_) return false;
        const uint32_t vk = VirtualKeyFromLinux(raw.code);
        if (vk == 0) return false;
        event->release = raw.value == 0;
        event->virtualKey = vk;
        event->scanCode = ScanCodeFromLinux(raw.code);
        return true;
    }

    int fd_;
    std::string path_;
    bool altDown_ = false;
};

}  // namespace

bool IsInputEventDevicePath(const std::string& path) {
    static constexpr std::string_view kPrefix = "/dev/input/event";
    if (!path.starts_with(kPrefix) || path.size() == kPrefix.size() || path.size() > kPrefix.size() + 4) return false;
    for (size_t i = kPrefix.size(); i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9') return false;
    }
    return true;
}

std::unique_ptr<IKeySource> OpenCaptureKeySource(std::string* why) {
    if (KeySourceMaker maker = g_maker.load()) return maker();
    const auto setting = platform::RegistryReadText(kTplxRegistryKey, kCaptureKeyDeviceSetting);
    if (!setting || setting->empty()) return nullptr;
    if (!IsInputEventDevicePath(*setting)) {
        if (why) *why = "the key device setting names no /dev/input/event device";
        return nullptr;
    }
    const int fd = ::open(setting->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (why) *why = "cannot open " + *setting + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<EvdevKeySource>(fd, *setting);
}

void SetKeySourceMakerForTesting(KeySourceMaker maker) {
    g_maker.store(maker);
}
