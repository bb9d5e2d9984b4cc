#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A lock any thread may wait on, with a bounded wait (the boards take theirs
// with a 2 s limit).
namespace Common {

class IMutex {
  public:
    virtual ~IMutex() = default;
    // Waits without limit; true once the mutex is held.
    virtual bool Lock() = 0;
    // False when the calling thread does not hold the mutex.
    virtual bool Unlock() = 0;
    // Waits at most the given milliseconds; true only when the mutex was obtained.
    virtual bool TryLock(uint32_t milliseconds) = 0;
};

// Recursive for its owner, as a system mutex is: the thread that holds it may
// lock it again and must unlock it as often.
class WinMutex : public IMutex {
  public:
    WinMutex() = default;
    bool Lock() override;
    bool Unlock() override;
    bool TryLock(uint32_t milliseconds) override;

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    uint32_t depth_ = 0;
};

}  // namespace Common
