#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rovindel/image/sha256.h"

namespace rovindel {

// Where and how images are downloaded by build number, from the registry key
// below. No server is built in: until "ImageServer" is set, downloads fail.
//
//   [Software\Orvane\Rovindel]
//   ImageServer=host[:port] | http://host[:port] | https://host[:port]   (no scheme: https)
//   ImageRequestPath=/moraine/getimg.py?moraineID=     (the build number is appended)
//   ImageConnectTimeoutMs=dword:30000
//   ImageDownloadTimeoutMs=dword:120000                (whole request, body included)
//   ImageMaxSize=dword:67108864                        (bytes)
//   ImageCaFile=/path/to/ca-bundle.pem                 (https: trusted roots; system roots without it)
//   ImageRequireDigest=dword:0                         (1: refuse builds without a digest below)
//
//   [Software\Orvane\Rovindel\ImageDigests]
//   1527000=<64 hexadecimal digits: SHA-256 of that build's image>
inline constexpr const char* kDownloadSettingsKey = "Software\\Orvane\\Rovindel";
inline constexpr const char* kImageDigestsKey = "Software\\Orvane\\Rovindel\\ImageDigests";

inline constexpr const char* kDefaultRequestPath = "/moraine/getimg.py?moraineID=";
inline constexpr uint32_t kDefaultConnectTimeoutMs = 30000;
inline constexpr uint32_t kDefaultDownloadTimeoutMs = 120000;
inline constexpr uint32_t kDefaultMaxImageSize = 64u * 1024 * 1024;
// A hex listing writes each image byte as two digits, with its record framing around them.
inline constexpr uint32_t kListingBytesPerImageByte = 4;

struct DownloadSettings {
    std::string server;  // as configured; empty when none
    std::string requestPath = kDefaultRequestPath;
    uint32_t connectTimeoutMs = kDefaultConnectTimeoutMs;
    uint32_t downloadTimeoutMs = kDefaultDownloadTimeoutMs;
    uint32_t maxImageSize = kDefaultMaxImageSize;
    std::string caFile;
    bool requireDigest = false;
};

DownloadSettings ReadDownloadSettings();

// The largest local files taken: an image no larger than a download may be, and
// a listing of such an image. Checked before anything is read.
uint64_t LocalImageCap();
uint64_t LocalListingCap();

// The digest configured for a build: none when there is no value; a value that
// is not 64 hexadecimal digits gives `malformed`.
struct ConfiguredDigest {
    bool present = false;
    bool malformed = false;
    Sha256Digest digest{};
};
ConfiguredDigest ReadImageDigest(uint32_t buildNumber);

// The request URL for a build, or none when the server or path setting is not
// usable (scheme other than http/https, characters outside a host name and
// port, a path that does not start with '/' or holds spaces or controls).
std::optional<std::string> BuildImageUrl(const DownloadSettings& settings, uint32_t buildNumber);

}  // namespace rovindel
