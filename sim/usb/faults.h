#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vbench {

// Faults of one USB bridge device, each acting on its own unit (an open, a transfer, a chunk).
enum class UsbFaultKind {
    kNone,
    kOpenBusy,        // an open is refused (status 3)
    kOpenDenied,      // an open is denied (status 2)
    kStallOut,        // a bulk OUT transfer never completes: only a cancel or its time-out ends it
    kZeroLength,      // a bulk IN transfer completes at once with a zero-length packet
    kInterruptChunk,  // interrupt transfers carry at most `arg` bytes (default 8)
    kNoInterrupt,     // the device shows no interrupt endpoint (while the fault is set)
    // Kernel-driver devices only:
    kPipeOpenFail,            // a pipe open fails (status 1)
    kIdentifyMax,             // identify requests longer than `arg` bytes (120 or 128) are refused
    kInterruptConnectRefused, // interrupt connect is refused (status 6)
};

struct UsbFault {
    UsbFaultKind kind = UsbFaultKind::kNone;
    uint32_t arg = 0;
};

// The fault and how often it fires (0: until changed).
struct UsbFaultSetting {
    UsbFault fault;
    uint32_t count = 0;
};

// "MODE [ARG]", "once MODE [ARG]" or "count N MODE [ARG]".
std::optional<UsbFaultSetting> ParseUsbFault(std::string_view text, std::string* error);
std::string DescribeUsbFault(const UsbFaultSetting& setting);

// Not thread-safe: the USB front's lock guards it.
class UsbFaultState {
  public:
    void Set(const UsbFaultSetting& setting) { setting_ = setting; }
    const UsbFaultSetting& Current() const { return setting_; }
    // The active fault when it is of `kind`, using up one firing; nullopt otherwise.
    std::optional<UsbFault> Take(UsbFaultKind kind);
    // The active fault when it is of `kind`, without using it up.
    std::optional<UsbFault> Peek(UsbFaultKind kind) const;

  private:
    UsbFaultSetting setting_;
};

}  // namespace vbench
