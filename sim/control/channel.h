#pragma once

#include <functional>
#include <string>
#include <thread>

#include "socket_io.h"

namespace vbench {

// A Unix stream socket that takes one command per line and answers one line per command. Clients
// are served one line at a time in arrival order by a single thread.
class ControlChannel {
  public:
    using Handler = std::function<std::string(const std::string& line)>;

    explicit ControlChannel(Handler handler);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    bool Start(const std::string& path, std::string* error);
    void Stop();

  private:
    void Loop();

    Handler handler_;
    WakePipe wake_;
    std::string path_;
    int listen_fd_ = -1;
    std::thread thread_;
};

}  // namespace vbench
