#pragma once

#include <netinet/in.h>

#include <cstdint>

#include <string>
#include <vector>

#include "tplx/tplx_error.h"

namespace debugger_shared {

// Where the debug server listens and whom it serves, from the bridge library's
// settings: DebugServerAddress (an IPv4 address, default 127.0.0.1, so only
// programs on this machine reach the bridge) and DebugServerAllowedPeers (IPv4
// addresses separated by commas or blanks; when set, every other peer is refused).
// DebugServerOtherUsers (default 0) lets debuggers of other users of this
// machine in; by default only one whose socket belongs to the library's own user
// is served. DebugServerIdleSeconds (default 300, 0 never) drops a debugger that
// sends nothing for that long, so another can connect.
struct ServerSettings {
    static constexpr uint32_t kDefaultIdleSeconds = 300;

    in_addr address{};
    std::vector<in_addr> allowedPeers;  // empty: every peer that reaches the address
    bool otherUsers = false;
    uint32_t idleSeconds = kDefaultIdleSeconds;
};

// Refuses (45 and a text) a setting that is not what it must be, rather than
// listening somewhere else or serving peers it was meant to keep out.
EError ReadServerSettings(ServerSettings* settings, std::string* error);
// The same rules over given texts (null: the setting is absent).
EError ParseServerSettings(const char* address, const char* peers, ServerSettings* settings,
                           std::string* error);

bool PeerAllowed(const ServerSettings& settings, const in_addr& peer);

}  // namespace debugger_shared
