/*
 * Supplies what the HID backends share: readable status names, the making and splitting of
 * collection paths, and the choice of backend. A backend builds a path when it describes a
 * collection and splits it again on open, so both functions must agree on the format. The backend
 * choice reads the environment at each call and keeps nothing.
 */
#include "platform/hid/device.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

const char* HidStatusName(HidStatus status) {
    switch (status) {
        case HidStatus::kOk:
            return "ok";
        case HidStatus::kTimedOut:
            return "timed out";
        case HidStatus::kNotFound:
            return "not found";
        case HidStatus::kAccessDenied:
            return "access denied";
        case HidStatus::kBusy:
            return "busy";
        case HidStatus::kDisconnected:
            return "disconnected";
        case HidStatus::kInvalidArgument:
            return "invalid argument";
        case HidStatus::kIoError:
            return "I/O error";
        case HidStatus::kBadReport:
            return "bad report";
        case HidStatus::kShortReport:
            return "short report";
        case HidStatus::kNotSupported:
            return "not supported";
    }
    return "unknown";
}

std::string HidCollectionPath(const std::string& physicalPath, uint16_t collectionNumber) {
    // Two digits are a minimum: the largest number gives "&col65535", nine characters and the
    // terminator, which fits.
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "&col%02u", static_cast<unsigned>(collectionNumber));
    return physicalPath + suffix;
}

bool SplitHidCollectionPath(const std::string& path, std::string& physicalPath, uint16_t& collectionNumber) {
    const size_t at = path.rfind("&col");
    if (at == std::string::npos || at == 0) return false;
    const std::string digits = path.substr(at + 4);
    if (digits.size() < 2 || digits.size() > 5) return false;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Five digits reach at most 99999, so `value` cannot overflow before this test; "&col70000" is
    // refused here. The outputs are written only after every check has passed.
    if (value == 0 || value > 0xFFFF) return false;
    physicalPath = path.substr(0, at);
    collectionNumber = static_cast<uint16_t>(value);
    return true;
}

std::unique_ptr<HidBackend> MakeHidBackend() {
    const char* socketPath = std::getenv("ORVANE_VIRTUAL_HW");
    if (socketPath != nullptr && socketPath[0] != '\0') return MakeVirtualHidBackend(socketPath);
    return MakeHidrawBackend();
}

}  // namespace platform
