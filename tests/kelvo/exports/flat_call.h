#pragma once

// A flat call on a thread of its own, waited for with a bound: a call that never
// returns fails the test instead of hanging it (the test then destroys the
// handle, which ends the call, before the thread is joined).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "flat_handle.h"
#include "tplx/tplx_api.h"

namespace kelvotest {

class FlatCall {
  public:
    explicit FlatCall(std::function<EError()> call)
        : thread_([this, call] {
              const auto start = FlatClock::now();
              const EError rc = call();
              std::lock_guard<std::mutex> guard(lock_);
              result_ = rc;
              ms_ = MsSince(start);
              done_ = true;
              changed_.notify_all();
          }) {}
    ~FlatCall() { thread_.join(); }
    FlatCall(const FlatCall&) = delete;
    FlatCall& operator=(const FlatCall&) = delete;

    bool Returned(std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, within, [&] { return done_; });
    }
    EError Result() {
        std::lock_guard<std::mutex> guard(lock_);
        return result_;
    }
    long long Ms() {
        std::lock_guard<std::mutex> guard(lock_);
        return ms_;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    EError result_ = ESuccess;
    long long ms_ = 0;
    std::thread thread_;
};

// Reads `count` pattern registers at `address` on o.handle with `timeoutMs`,
// on a thread of its own, doing `meanwhile` on this thread: a read that
// returns within `bound` must succeed with its own registers. One that does
// not is ended by destroying o.handle, which is then null. Returns whether it
// returned (the caller says what not returning means).
inline bool ReadOnAThread(FlatHandle& o, uint16_t address, uint32_t count, uint32_t timeoutMs,
                          std::chrono::milliseconds bound, const std::function<void()>& meanwhile = {}) {
    std::vector<uint8_t> data(count, 0xEE);
    bool returned = false;
    {
        FlatCall reader([&] { return o.Read(address, data.data(), count, timeoutMs); });
        if (meanwhile) meanwhile();
        returned = reader.Returned(bound);
        if (!returned) {
            o.flat->Tplx_Destroy(o.handle);
            o.handle = nullptr;
        } else {
            EXPECT_EQ(reader.Result(), ESuccess);
        }
    }
    if (returned) {
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(data[i], PatternValue(address + i)) << i;
    }
    return returned;
}

}  // namespace kelvotest
