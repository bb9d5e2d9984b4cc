#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rovindel/image/download_settings.h"

namespace rovindel {

// Build numbers are one to nine decimal digits; anything else is refused
// rather than read as far as it happens to be a number.
std::optional<uint32_t> ParseBuildNumber(std::string_view text);

// The failure texts of a download, as the engine reports them.
inline constexpr const char* kNoHandleText = "Internet connection is not available (can't create a handle)";
inline constexpr const char* kCannotConnectText = "Internet connection is not available (can't connect)";
inline constexpr const char* kRequestFailureText = "Internet connection is not available (request failure)";
inline constexpr const char* kSendFailureText = "Internet connection is not available (request send failure)";
inline constexpr const char* kHttpErrorText = "HTTP error = ";
inline constexpr const char* kDownloadFailedText = "Failed to download the file";

struct DownloadResult {
    std::string failure;  // empty on success
    bool notImage = false;  // the failure: the body arrived whole but is no image
    std::vector<uint8_t> bytes;
    // A line for the user beside the result: with a successful download, an
    // image fetched over plain http with no digest configured has not been
    // authenticated; with a failure to connect to a server written without a
    // scheme, the https address tried and how plain HTTP is spelled.
    std::string notice;
};

inline constexpr const char* kNotAuthenticatedText =
    "[Warning] The image was downloaded over plain http without a SHA-256 digest configured for its build: it is "
    "not authenticated\n";

// GET of the build's image over HTTP or HTTPS (certificates verified). The body
// is used only when the status is 200, it arrived whole within the size limit,
// it carries a valid image checksum, and it matches the build's configured
// SHA-256 digest (required when the settings say so).
DownloadResult DownloadImage(const DownloadSettings& settings, uint32_t buildNumber);

}  // namespace rovindel
