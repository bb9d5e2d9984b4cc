/*
 * Keeps the current writer's name per thread: a scope swaps its own name in and puts the previous
 * one back on exit, so nested scopes unwind correctly.
 */
#include "module/writers.h"

#include <sys/socket.h>

#include <utility>

namespace vbench {

namespace {

thread_local std::string current = "?";

}  // namespace

WriterScope::WriterScope(std::string writer) : previous_(std::exchange(current, std::move(writer))) {}

WriterScope::~WriterScope() {
    current = std::move(previous_);
}

const std::string& CurrentWriter() {
    return current;
}

std::string PeerProcess(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid <= 0) return "?";
    return "pid " + std::to_string(peer.pid);
}

}  // namespace vbench
