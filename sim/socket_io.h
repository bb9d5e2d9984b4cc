#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vbench {

// A pipe whose read end becomes readable for good once Signal() is called: a wake-up that every
// poll() loop of a front can watch at the same time.
class WakePipe {
  public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool ok() const { return read_fd_ >= 0; }
    int read_fd() const { return read_fd_; }
    void Signal();

  private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

// Writes all bytes (MSG_NOSIGNAL: a closed peer is an error, not a signal). False on any failure or
// when `wake_fd` becomes readable first.
bool WriteAll(int fd, std::string_view bytes, int wake_fd);

// Waits until `fd` is readable or `wake_fd` is; answers true only for `fd`.
bool WaitReadable(int fd, int wake_fd);

std::string ErrnoText(const char* what);

}  // namespace vbench
