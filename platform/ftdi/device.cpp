/*
 * Puts statuses into words, picks the backend from the environment and packs a USB place into one
 * number.
 */
#include "platform/ftdi/device.h"

#include <cstdlib>

namespace platform {

const char* FtdiStatusName(FtdiStatus status) {
    switch (status) {
        case FtdiStatus::kOk: return "ok";
        case FtdiStatus::kTimedOut: return "timed out";
        case FtdiStatus::kNotFound: return "not found";
        case FtdiStatus::kAccessDenied: return "access denied";
        case FtdiStatus::kBusy: return "busy";
        case FtdiStatus::kDisconnected: return "disconnected";
        case FtdiStatus::kInvalidArgument: return "invalid argument";
        case FtdiStatus::kCancelled: return "cancelled";
        case FtdiStatus::kIoError: return "I/O error";
        case FtdiStatus::kNoLibrary: return "no FTDI library";
    }
    return "unknown";
}

std::unique_ptr<FtdiBackend> MakeFtdiBackend() {
    const char* socket = std::getenv("ORVANE_VIRTUAL_HW");
    if (socket && *socket) return MakeVirtualFtdiBackend(socket);
    return MakeLibftdiBackend();
}

uint32_t FtdiLocationId(uint8_t bus, std::span<const uint8_t> ports) {
    // Each field has four bits, so a larger number would spill into its neighbour; the whole id
    // becomes 0 instead. Bus 2 with ports 1 and 4 gives 0x20000000 | 0x01000000 | 0x00400000 =
    // 0x21400000. A seventh port lands at shift 0, the last that fits.
    if (bus > 15 || ports.size() > 7) return 0;
    uint32_t id = static_cast<uint32_t>(bus) << 28;
    int shift = 24;
    for (uint8_t port : ports) {
        if (port > 15) return 0;
        id |= static_cast<uint32_t>(port) << shift;
        shift -= 4;
    }
    return id;
}

}  // namespace platform
