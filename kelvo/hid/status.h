#pragma once

#include <cstdint>

#include "tplx/tplx_error.h"

// The HID library's internal results. Every operation below the interface
// class returns one of these; only the interface class turns them into EError.
namespace kelvo {

enum class EHidStatus : uint32_t {
    kSuccess = 60000,
    kOpenTimeout = 60001,            // device handle did not open within the time-out
    kSystemCallFailed = 60002,       // a system or HID class call failed
    kWriteEventFailed = 60003,       // creating the event for a write failed
    kAllocationFailed = 60004,       // allocating the device interface details failed
    kNoDataBuffer = 60005,           // a data copy had no source or destination
    kReportTooSmall = 60006,         // data does not fit a report, a report is too short, bad index
    kReadTimeout = 60007,            // no input report within the time-out
    kWriteTimeout = 60008,           // write time-out
    kReadFailed = 60009,             // read failed or returned a wrong length
    kWriteFailed = 60010,            // write failed or wrote a wrong length
    kNoSuchListener = 60011,         // no such listener or context
    kInvalidArgument = 60012,        // no buffer, zero length, unknown id, type or operation
    kNotOpen = 60013,                // device not open
    kDeviceNotFound = 60014,         // no device found after re-enumeration
    kReportLengthLimit = 60015,      // a declared report length is outside what the operation can use
    kUnexpectedReportId = 60016,     // a received report has an unexpected report ID
    kReserved = 60017,               // produced nowhere
    kNotSupported = 60018,           // not supported by this device kind
    kListenerChangeRefused = 60019,  // listener change while the device is open
    kDataCountTooLarge = 60020,      // a read-data report announces more bytes than expected
    kDeviceInUse = 60021,            // device held by another process, sharing not allowed
};

inline constexpr bool Succeeded(EHidStatus status) {
    return status == EHidStatus::kSuccess;
}

// The EError a status becomes at the library boundary. Values outside
// 60000-60020 (60021 included) are a general error.
inline constexpr EError HidStatusToError(uint32_t status) {
    constexpr EError kMap[] = {
        ESuccess,                         // 60000
        EErrorFileAccessDenied,           // 60001
        EErrorGeneralError,               // 60002
        EErrorResourceAllocationFailure,  // 60003
        EErrorMemoryAllocation,           // 60004
        EErrorAddressNotDefined,          // 60005
        EErrorGeneralError,               // 60006
        EErrorReadTimeout,                // 60007
        EErrorWriteTimeout,               // 60008
        EErrorUsbReadFailed,              // 60009
        EErrorUsbWriteFailed,             // 60010
        EErrorInvalidParameter,           // 60011
        EErrorInvalidParameter,           // 60012
        EErrorInvalidHandle,              // 60013
        EErrorHostNotFound,               // 60014
        EErrorNotEnoughMem,               // 60015
        EErrorPacket,                     // 60016
        EErrorDriver,                     // 60017
        EErrorGeneralError,               // 60018
        EErrorGeneralError,               // 60019
        EErrorResponsePacket,             // 60020
    };
    constexpr uint32_t kFirst = 60000;
    if (status < kFirst || status - kFirst >= sizeof(kMap) / sizeof(kMap[0])) return EErrorGeneralError;
    return kMap[status - kFirst];
}

inline constexpr EError HidStatusToError(EHidStatus status) {
    return HidStatusToError(static_cast<uint32_t>(status));
}

static_assert(HidStatusToError(EHidStatus::kSuccess) == ESuccess);
static_assert(HidStatusToError(EHidStatus::kDataCountTooLarge) == EErrorResponsePacket);
static_assert(HidStatusToError(EHidStatus::kDeviceInUse) == EErrorGeneralError);

}  // namespace kelvo
