/*
 * Translates errno values from socket calls and getaddrinfo results into the stream's own error
 * codes with fixed texts. Each kind of number has its own switch, which fills the caller's mapping
 * and returns true. For a value it doesn't list it returns false and leaves the mapping untouched,
 * so the caller must supply its own code and text.
 */
#include "tplxapi/streams/socket/errors.h"

#include <netdb.h>

#include <cerrno>

namespace {

constexpr const char* kNetworkDown = "The network subsystem or the associated service provider has failed.";
constexpr const char* kUnreachable = "The network or host cannot be reached at this time.";
constexpr const char* kDisconnected = "The network stream was disconnected";
constexpr const char* kTimedOut = "An attempt to connect timed out without establishing a connection.";
constexpr const char* kRefused = "The attempt to connect was forcefully rejected.";
constexpr const char* kHostNotFound = "Host was not found.";

}  // namespace

bool MapSocketErrno(int error, SocketErrorMapping* mapping) {
    switch (error) {
        case ENETDOWN:
            *mapping = {EErrorNetworkDown, kNetworkDown};
            return true;
        case ENETUNREACH:
        case EHOSTUNREACH:
            *mapping = {EErrorNetworkHostUnreached, kUnreachable};
            return true;
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case EPIPE:
            *mapping = {EErrorStreamDisconnected, kDisconnected};
            return true;
        case ETIMEDOUT:
            *mapping = {EErrorConnectionTimeout, kTimedOut};
            return true;
        case ECONNREFUSED:
            *mapping = {EErrorConnectionRefused, kRefused};
            return true;
        default:
            return false;
    }
}

// Takes getaddrinfo's return value, not errno; the two number ranges are unrelated and must not be
// mixed.
bool MapAddressInfoError(int error, SocketErrorMapping* mapping) {
    switch (error) {
        // The name does not exist, or exists without an IPv4 address.
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            *mapping = {EErrorHostNotFound, kHostNotFound};
            return true;
        // EAI_AGAIN, a temporary lookup failure, ends here, for one.
        default:
            return false;
    }
}
