#pragma once

#include "platform/threads/named_mutex.h"

// The two mutexes every process of the toolkit that loads a device library or
// opens a bridge by serial number orders itself on.
namespace rovindel {

inline constexpr char kDeviceMutexName[] = "Mutex";
inline constexpr char kLibraryLoadMutexName[] = "Load Tplx Library Mutex";

// Opened once per process, on first use.
platform::NamedMutex& DeviceMutex();
platform::NamedMutex& LibraryLoadMutex();

// Holds a named mutex for a scope, waiting as long as it takes. A mutex whose
// lock file cannot be used is not held (the work goes on unordered, as a
// process without the lock folder must still be able to flash).
class NamedMutexHolder {
  public:
    explicit NamedMutexHolder(platform::NamedMutex& mutex);
    ~NamedMutexHolder();
    NamedMutexHolder(const NamedMutexHolder&) = delete;
    NamedMutexHolder& operator=(const NamedMutexHolder&) = delete;

    bool held() const { return held_; }

  private:
    platform::NamedMutex& mutex_;
    bool held_ = false;
};

}  // namespace rovindel
