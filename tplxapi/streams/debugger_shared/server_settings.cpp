/*
 * Builds the debug server's settings from the registry and checks peers against them.
 * ReadServerSettings hands the two address texts to ParseServerSettings, with null for one that is
 * not set, and adds the remaining values once they parse. Nothing is written to the caller's
 * settings until both texts are accepted, so an error leaves them unchanged.
 */
#include "tplxapi/streams/debugger_shared/server_settings.h"

#include <arpa/inet.h>

#include <optional>

#include "platform/settings/registry.h"
#include "tplxapi/diagnostics/trace.h"

namespace debugger_shared {

namespace {

constexpr const char* kLoopback = "127.0.0.1";

bool ParseAddress(const std::string& text, in_addr* address) {
    // inet_pton answers 1 only for a complete dotted address, so host names are refused.
    return inet_pton(AF_INET, text.c_str(), address) == 1;
}

}  // namespace

EError ParseServerSettings(const char* address, const char* peers, ServerSettings* settings,
                           std::string* error) {
    ServerSettings parsed;
    const std::string addressText = address ? address : kLoopback;
    if (!ParseAddress(addressText, &parsed.address)) {
        *error = "The setting DebugServerAddress is not an IPv4 address: " + addressText;
        return EErrorInvalidParameter;
    }
    if (peers) {
        const std::string text = peers;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find_first_of(", \t", at);
            if (end == std::string::npos) end = text.size();
            if (end > at) {
                const std::string entry = text.substr(at, end - at);
                in_addr peer{};
                if (!ParseAddress(entry, &peer)) {
                    *error = "The setting DebugServerAllowedPeers holds an entry that is not an IPv4 address: " +
                             entry;
                    return EErrorInvalidParameter;
                }
                parsed.allowedPeers.push_back(peer);
            }
            at = end + 1;
        }
        if (parsed.allowedPeers.empty()) {
            // Set but empty: nobody was named, so nobody is let in.
            *error = "The setting DebugServerAllowedPeers names no address";
            return EErrorInvalidParameter;
        }
    }
    *settings = std::move(parsed);
    return ESuccess;
}

EError ReadServerSettings(ServerSettings* settings, std::string* error) {
    std::optional<std::string> address = platform::RegistryReadText(kTplxRegistryKey, "DebugServerAddress");
    std::optional<std::string> peers = platform::RegistryReadText(kTplxRegistryKey, "DebugServerAllowedPeers");
    EError rc = ParseServerSettings(address ? address->c_str() : nullptr, peers ? peers->c_str() : nullptr,
                                    settings, error);
    if (rc != ESuccess) return rc;
    // Set after the parse, which replaces the whole struct and would overwrite these two fields.
    settings->otherUsers = platform::RegistryReadDword(kTplxRegistryKey, "DebugServerOtherUsers").value_or(0) != 0;
    settings->idleSeconds = platform::RegistryReadDword(kTplxRegistryKey, "DebugServerIdleSeconds")
                                .value_or(ServerSettings::kDefaultIdleSeconds);
    return ESuccess;
}

bool PeerAllowed(const ServerSettings& settings, const in_addr& peer) {
    // An empty list means the setting was absent and sets no limit, because ParseServerSettings
    // refuses a text that is set but names no address.
    if (settings.allowedPeers.empty()) return true;
    for (const in_addr& allowed : settings.allowedPeers)
        if (allowed.s_addr == peer.s_addr) return true;
    return false;
}

}  // namespace debugger_shared
