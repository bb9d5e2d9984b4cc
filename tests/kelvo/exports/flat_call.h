#pragma once

// A flat call on a thread of its own, waited for with a bound: a call that never
// returns fails the test instead of hanging it (the test then destroys the
// handle, which ends the call, before the thread is joined).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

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

}  // namespace kelvotest
