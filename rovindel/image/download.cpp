/*
 * Fetches a build's image over HTTP or HTTPS with libcurl and decides whether the bytes may be
 * used. The body is collected in memory through a callback that enforces the size limit, and the
 * outcome then passes through a chain of checks: size, transfer and status, image checksum, and
 * configured SHA-256 digest. The first check that fails sets the failure text, and a result with a
 * failure text carries no bytes. Curl's error codes are translated into a small set of fixed
 * messages along the way.
 */
#include "rovindel/image/download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "rovindel/image/checksum.h"
#include "rovindel/image/reader.h"
#include "rovindel/image/sha256.h"

namespace rovindel {

namespace {

constexpr const char* kUserAgent = "HexFile class";

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// Curl does not copy a header list, so the owner of this one has to outlive the transfer.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// State shared between DownloadImage and the write callback. The flag records why the callback
// stopped, because curl itself reports just a write error.
struct Body {
    std::vector<uint8_t>* bytes = nullptr;
    size_t limit = 0;
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t length = size * count;
    // Compares with the room left instead of adding to the size, so the sum cannot overflow. The
    // held bytes never exceed the limit, so the subtraction cannot wrap. With a limit of 100 and
    // 90 bytes held, a chunk of 10 is taken and one of 11 ends the transfer.
    if (length > body->limit - body->bytes->size()) {
        body->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    body->bytes->insert(body->bytes->end(), data, data + length);
    return length;
}

// curl's failures in the words of the step that failed: the connection, the
// request as sent (no answer yet), or the body.
std::string TransferFailure(CURLcode code, long status, bool connected) {
    // Codes that name the failing step are settled first; others, such as a timeout, can strike at
    // any stage and are placed by status and connection below.
    switch (code) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return kRequestFailureText;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return kCannotConnectText;
        default:
            break;
    }
    // Status 0 means no response arrived, so the connection flag decides between a failed connect
    // and a failed send.
    if (status == 0) return connected ? kSendFailureText : kCannotConnectText;
    if (status != 200) return kHttpErrorText + std::to_string(status);
    // The server answered 200 but the body did not arrive properly, for instance because the time
    // ran out midway.
    return kDownloadFailedText;
}

std::string Failed(const char* reason) { return std::string(kDownloadFailedText) + " (" + reason + ")"; }

// A server written without a scheme is reached over https; when that fails to
// connect, the server may well speak plain HTTP, which has to be spelled out.
// Said as a line of its own: the failure text stays the engine's.
std::string SchemeHint(const DownloadSettings& settings, const std::string& url) {
    const std::string& server = settings.server;
    // rfind with position 0 is a starts-with test. These are the same case-sensitive prefixes
    // BuildImageUrl looks for, so the hint appears just when https was assumed.
    if (server.rfind("http://", 0) == 0 || server.rfind("https://", 0) == 0) return "";
    return "The image server \"" + server + "\" has no scheme, so it was tried over https: " + url +
           "; a server that speaks plain HTTP must be spelled http://" + server + " in ImageServer\n";
}

}  // namespace

std::optional<uint32_t> ParseBuildNumber(std::string_view text) {
    // Nine digits reach at most 999,999,999, which fits 32 bits, so the loop needs no overflow
    // check. Leading zeros count towards the nine: "007" gives 7.
    if (text.empty() || text.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

DownloadResult DownloadImage(const DownloadSettings& settings, uint32_t buildNumber) {
    DownloadResult result;
    static std::once_flag initialised;
    // Global setup has to come before any handle is made, and call_once keeps concurrent first
    // downloads from running it twice.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        result.failure = kNoHandleText;
        return result;
    }
    // No server configured, or one that cannot be written as a URL: there is
    // nothing to connect to.
    if (settings.server.empty()) {
        result.failure = kCannotConnectText;
        return result;
    }
    const auto url = BuildImageUrl(settings, buildNumber);
    if (!url) {
        result.failure = kRequestFailureText;
        return result;
    }

    std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    // The callback appends straight into the result, so a failed transfer can leave part of a body
    // there; the end of the function clears it.
    Body body{&result.bytes, settings.maxImageSize, false};
    const bool https = url->rfind("https://", 0) == 0;
    CURL* h = curl.get();
    // Each step runs only if those before it succeeded, and a single test follows the chain. No
    // request is sent with a setting missing, which matters most for the protocol limits and
    // certificate checks.
    bool setUp = curl_easy_setopt(h, CURLOPT_URL, url->c_str()) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    // Redirects may not leave https once it was asked for.
    setUp = setUp && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    // Keeps curl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    setUp = setUp && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeoutMs)) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.downloadTimeoutMs)) == CURLE_OK;
    // Lets curl refuse a body whose announced length is too big before reading it. WriteBody still
    // enforces the limit when no length is announced.
    setUp = setUp && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxImageSize)) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // With no file configured, curl's default certificate authorities stay in force.
    if (!settings.caFile.empty()) setUp = setUp && curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str()) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK;
    setUp = setUp && curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    // The header list is tested separately because curl accepts a null list as meaning no custom
    // headers, so a failed allocation would go unnoticed.
    if (!setUp || !headers) {
        result.failure = kRequestFailureText;
        return result;
    }

    const CURLcode code = curl_easy_perform(h);
    // Stays 0 when no response was received, which TransferFailure relies on.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
    // Tested before the general failure branch: an oversized body also shows up as a curl error,
    // often with status 200, and would otherwise lose its specific reason.
    if (code == CURLE_FILESIZE_EXCEEDED || body.tooLarge) {
        result.failure = Failed("the image is larger than the size limit");
    } else if (code != CURLE_OK || status != 200) {
        result.failure = TransferFailure(code, status, connectTime > 0);
        if (result.failure == kCannotConnectText) result.notice = SchemeHint(settings, *url);
    } else if (result.bytes.size() < kMinimumImageSize || !ImageChecksumMatches(result.bytes.data(), result.bytes.size())) {
        result.failure = Failed("the data is not an image or its checksum does not match");
        result.notImage = true;
    } else {
        // The checksum shows the data is intact, not where it came from; the digest ties it to the
        // build. A malformed digest setting fails the download even when digests are not required,
        // so a typing error cannot switch the check off.
        const ConfiguredDigest expected = ReadImageDigest(buildNumber);
        if (expected.malformed) {
            result.failure = Failed("the configured SHA-256 digest is not 64 hexadecimal digits");
        } else if (expected.present && Sha256(result.bytes.data(), result.bytes.size()) != expected.digest) {
            result.failure = Failed("the SHA-256 digest does not match");
        } else if (!expected.present && settings.requireDigest) {
            result.failure = Failed("no SHA-256 digest is configured for this build");
        } else if (!expected.present && !https) {
            result.notice = kNotAuthenticatedText;
        }
    }
    // Drops the bytes on every failure path after the transfer, including a complete body that
    // failed a later check, so a caller cannot pick up refused data.
    if (!result.failure.empty()) result.bytes.clear();
    return result;
}

}  // namespace rovindel
