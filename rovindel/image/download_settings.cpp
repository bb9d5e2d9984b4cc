#include "rovindel/image/download_settings.h"

#include <cctype>
#include <string_view>

#include "platform/settings/registry.h"

namespace rovindel {

namespace {

uint32_t DwordOr(const char* name, uint32_t fallback) {
    return platform::RegistryReadDword(kDownloadSettingsKey, name).value_or(fallback);
}

bool IsHostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' ||
           c == '[' || c == ']';
}

bool IsPathCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '#';
}

}  // namespace

DownloadSettings ReadDownloadSettings() {
    DownloadSettings settings;
    settings.server = platform::RegistryReadText(kDownloadSettingsKey, "ImageServer").value_or("");
    if (auto path = platform::RegistryReadText(kDownloadSettingsKey, "ImageRequestPath")) settings.requestPath = *path;
    settings.connectTimeoutMs = DwordOr("ImageConnectTimeoutMs", kDefaultConnectTimeoutMs);
    settings.downloadTimeoutMs = DwordOr("ImageDownloadTimeoutMs", kDefaultDownloadTimeoutMs);
    settings.maxImageSize = DwordOr("ImageMaxSize", kDefaultMaxImageSize);
    settings.caFile = platform::RegistryReadText(kDownloadSettingsKey, "ImageCaFile").value_or("");
    settings.requireDigest = DwordOr("ImageRequireDigest", 0) != 0;
    return settings;
}

ConfiguredDigest ReadImageDigest(uint32_t buildNumber) {
    ConfiguredDigest result;
    const auto text = platform::RegistryReadText(kImageDigestsKey, std::to_string(buildNumber));
    if (!text) return result;
    result.present = true;
    const auto digest = ParseSha256Hex(*text);
    if (!digest) result.malformed = true;
    else result.digest = *digest;
    return result;
}

// Only the one setting: images are loaded often, and each setting read looks
// at the settings file afresh.
uint64_t LocalImageCap() {
    return DwordOr("ImageMaxSize", kDefaultMaxImageSize);
}

uint64_t LocalListingCap() {
    return LocalImageCap() * kListingBytesPerImageByte;
}

std::optional<std::string> BuildImageUrl(const DownloadSettings& settings, uint32_t buildNumber) {
    std::string_view server = settings.server;
    // Without a scheme the server is reached over https: plain http only when spelled.
    std::string scheme = "https://";
    for (std::string_view prefix : {"http://", "https://"}) {
        if (server.substr(0, prefix.size()) == prefix) {
            scheme = std::string(prefix);
            server.remove_prefix(prefix.size());
            break;
        }
    }
    if (!server.empty() && server.back() == '/') server.remove_suffix(1);
    // Only a host name (or address) and a port: anything else would let the
    // setting pick another scheme, user or path than the request's.
    if (server.empty() || server.find("://") != std::string_view::npos) return std::nullopt;
    for (char c : server) {
        if (!IsHostCharacter(c)) return std::nullopt;
    }
    const std::string& path = settings.requestPath;
    if (path.empty() || path[0] != '/') return std::nullopt;
    for (char c : path) {
        if (!IsPathCharacter(c)) return std::nullopt;
    }
    return scheme + std::string(server) + path + std::to_string(buildNumber);
}

}  // namespace rovindel
