#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace debugger_shared {

// The user that owns the other end of an accepted TCP connection, when that end
// is a socket on this machine: asked of the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG), else read from /proc/net/tcp. Nothing when it cannot be
// told (a peer on another machine, or neither source answers).
std::optional<uid_t> LocalPeerOwner(const sockaddr_in& local, const sockaddr_in& peer);

}  // namespace debugger_shared
