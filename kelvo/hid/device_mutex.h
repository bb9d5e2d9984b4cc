#pragma once

#include <cstdint>
#include <string>

// The lock through which processes agree on who uses a HID device. It belongs to
// the connection that took it, not to a thread, so a Close on any thread releases
// it. A lock file per device (in the named-mutex folder) locked with flock: a
// process that dies releases it with its descriptor. Two connections of one
// process on the same device exclude each other as two processes do.
namespace kelvo {

enum class DeviceMutexResult { kObtained, kBusy, kFailed };

class CMutex {
  public:
    // The name is the device's lock name (its path, or its path on its bench)
    // with every '\' turned into '/'.
    explicit CMutex(const std::string& devicePath);
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    const std::string& Name() const { return name_; }

    // Opens (or creates) the lock file without taking it; false with errno-style
    // error when it cannot be opened, and why in Reason().
    bool Create(uint32_t* error);
    // Why the last Create failed (the folder refused, the file not opened...).
    const std::string& Reason() const { return reason_; }
    // Tries to take the lock for at most the milliseconds.
    DeviceMutexResult TryLock(uint32_t milliseconds, uint32_t* error);
    bool Owned() const { return owned_; }
    // Releases the lock when owned; true when released.
    bool UnLock(uint32_t* error);

  private:
    std::string name_;
    std::string reason_;
    int fd_ = -1;
    bool owned_ = false;
};

}  // namespace kelvo
