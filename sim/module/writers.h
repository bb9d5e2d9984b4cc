#pragma once

#include <string>

// Who writes to the modules: each front names the peer whose request it is
// handling (the process at the other end of a virtual-hardware connection, or
// a TCP connection of a bridge), so a module can record whose writes it took,
// in order. Tests judge from it whether two programs wrote a module at once.
namespace vbench {

// Names the writer for the requests the calling thread handles in its scope.
class WriterScope {
  public:
    explicit WriterScope(std::string writer);
    ~WriterScope();
    WriterScope(const WriterScope&) = delete;
    WriterScope& operator=(const WriterScope&) = delete;

  private:
    std::string previous_;
};

// The calling thread's writer; "?" outside every scope.
const std::string& CurrentWriter();

// "pid N" for the process at the other end of a Unix socket, "?" when unknown.
std::string PeerProcess(int fd);

}  // namespace vbench
