#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A key press or release to record, with Windows' codes for it (capture files are
// read by programs that know those).
struct KeyEvent {
    bool release = false;
    uint32_t virtualKey = 0;
    uint32_t scanCode = 0;
};

// Where recorded keys come from. Never a system-wide hook: only a device the user
// named in the settings.
class IKeySource {
  public:
    virtual ~IKeySource() = default;
    // 1 with an event, 0 when none came within the time-out, -1 when the source is gone.
    virtual int Wait(KeyEvent* event, int timeoutMs) = 0;
    // What the capture file's comment line names as the source.
    virtual std::string Name() const = 0;
};

// The setting (text value "CaptureKeyDevice" of the library's registry key) that
// names the input device to record keys from; empty when there is none.
inline constexpr const char* kCaptureKeyDeviceSetting = "CaptureKeyDevice";

// Only /dev/input/event<number> is taken.
bool IsInputEventDevicePath(const std::string& path);
// The key source a capture uses: the tests' maker when set, else the device the
// setting names (null when none is named or it cannot be opened; `why` says which).
std::unique_ptr<IKeySource> OpenCaptureKeySource(std::string* why);

using KeySourceMaker = std::unique_ptr<IKeySource> (*)();
void SetKeySourceMakerForTesting(KeySourceMaker maker);
