#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

// Opens a FIFO's reading end if the test is still at it after a few seconds:
// a writer blocked on the FIFO is let go, so a regression fails the test
// instead of hanging the suite.
class FifoRescue {
  public:
    explicit FifoRescue(const std::string& fifo)
        : thread_([this, fifo] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_.wait_for(lock, std::chrono::seconds(5), [this] { return finished_; })) return;
              rescued_ = true;
              reader_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          }) {}
    ~FifoRescue() {
        Finish();
        if (reader_ >= 0) close(reader_);
    }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

    // Ends the watch; true when the rescue was needed.
    bool Finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        if (thread_.joinable()) thread_.join();
        return rescued_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool rescued_ = false;
    int reader_ = -1;
    std::thread thread_;
};

}  // namespace testsupport
