/*
 * Finds the user id that owns the far end of a TCP connection made on this machine. LocalPeerOwner
 * asks the kernel over a netlink socket first and parses /proc/net/tcp only when that yields no
 * owner. Both look-ups search for the peer's socket rather than the accepted one, so the peer's
 * address and port stand as source and the local ones as destination.
 */
#include "tplxapi/streams/debugger_shared/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace debugger_shared {

namespace {

constexpr int kDiagReplyWaitMs = 1000;

// The peer's own socket is the one whose source is the peer's address and whose
// destination is ours: one exact look-up, no dump of every socket.
std::optional<uid_t> OwnerFromSockDiag(const sockaddr_in& local, const sockaddr_in& peer) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // sockaddr_in already holds ports and addresses in network byte order, which the request
    // expects as well, so they are copied without conversion.
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = local.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    // With no cookie given, the socket is matched by its addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    // nl_pid stays 0, which addresses the message to the kernel.
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> owner;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        pollfd entry{fd, POLLIN, 0};
        // Aligned for nlmsghdr, because the bytes are read through that type below.
        alignas(nlmsghdr) char buffer[8192];
        // The wait for a reply is bounded to one second, and MSG_DONTWAIT keeps the recv after it
        // from blocking.
        if (poll(&entry, 1, kDiagReplyWaitMs) == 1) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            int left = static_cast<int>(n);
            // The n > 0 test comes first, so a failed or empty receive never has its buffer read
            // as a header.
            for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); n > 0 && NLMSG_OK(header, left);
                 header = NLMSG_NEXT(header, left)) {
                if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) break;  // an error or the end
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) break;
                const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
                // The reply is used only if it names exactly the connection asked about; otherwise
                // owner stays empty and the caller falls back.
                if (found->id.idiag_sport == peer.sin_port && found->id.idiag_dport == local.sin_port &&
                    found->id.idiag_src[0] == peer.sin_addr.s_addr && found->id.idiag_dst[0] == local.sin_addr.s_addr) {
                    owner = found->idiag_uid;
                    break;
                }
            }
        }
    }
    close(fd);
    return owner;
}

// /proc/net/tcp shows each socket's local and remote address as the raw 32-bit
// value in hexadecimal and the port in host order, then its owner.
std::optional<uid_t> OwnerFromProcNetTcp(const sockaddr_in& local, const sockaddr_in& peer) {
    FILE* file = std::fopen("/proc/net/tcp", "re");
    if (!file) return std::nullopt;
    std::optional<uid_t> owner;
    char line[512];
    std::fgets(line, sizeof line, file);  // the heading
    while (!owner && std::fgets(line, sizeof line, file)) {
        unsigned slot = 0, state = 0;
        unsigned sourceAddress = 0, sourcePort = 0, destinationAddress = 0, destinationPort = 0;
        unsigned long queues = 0, queues2 = 0, timer = 0, timerWhen = 0, retransmits = 0, uid = 0;
        // All 12 fields must convert, or the line is skipped.
        if (std::sscanf(line, " %u: %8X:%4X %8X:%4X %2X %lX:%lX %lX:%lX %lX %lu", &slot, &sourceAddress,
                        &sourcePort, &destinationAddress, &destinationPort, &state, &queues, &queues2, &timer,
                        &timerWhen, &retransmits, &uid) != 12)
            continue;
        if (sourceAddress == peer.sin_addr.s_addr && sourcePort == ntohs(peer.sin_port) &&
            destinationAddress == local.sin_addr.s_addr && destinationPort == ntohs(local.sin_port))
            owner = static_cast<uid_t>(uid);
    }
    std::fclose(file);
    return owner;
}

}  // namespace

std::optional<uid_t> LocalPeerOwner(const sockaddr_in& local, const sockaddr_in& peer) {
    // The test is whether a value is held, so user id 0 counts as found.
    if (std::optional<uid_t> owner = OwnerFromSockDiag(local, peer)) return owner;
    return OwnerFromProcNetTcp(local, peer);
}

}  // namespace debugger_shared
