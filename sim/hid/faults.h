#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vbench {

// Faults of one HID device. Each acts on its own unit (a data report, a read request, an open...).
enum class HidFaultKind {
    kNone,
    kWrongId,     // data reports and feature get replies carry report ID `arg` (default 0x0D)
    kSilent,      // a read request is taken and never answered
    kShort,       // a data report is cut to `arg` bytes (default 2)
    kCountOver,   // a data report's byte 1 says `arg` (default 1) more than the bytes it carries
    kCountZero,   // a data report's byte 1 is 0
    kUnplugMid,   // the device leaves after `arg` (default 1) reports of a read or a multi-report write
    kOpenBusy,    // an open is refused (status 3)
    kOpenDenied,  // an open is denied (status 2)
    kLate,        // a data report goes out `arg` ms late
    kShortWrite,  // an output report is dropped and fewer bytes than sent are reported taken
    kIoError,     // an output report or feature transfer fails with status 6
    kDuplicate,   // a data report goes out twice, the copy right behind it
    kStray,       // before a reply, a data report of `arg` (default 1) bytes 0xA5 that no request asked for
};

struct HidFault {
    HidFaultKind kind = HidFaultKind::kNone;
    uint32_t arg = 0;
};

// The fault and how often it fires (0: until changed).
struct HidFaultSetting {
    HidFault fault;
    uint32_t count = 0;
};

// "MODE [ARG]", "once MODE [ARG]" or "count N MODE [ARG]".
std::optional<HidFaultSetting> ParseHidFault(std::string_view text, std::string* error);
std::string DescribeHidFault(const HidFaultSetting& setting);

// Not thread-safe: the server's lock guards it.
class HidFaultState {
  public:
    void Set(const HidFaultSetting& setting) { setting_ = setting; }
    const HidFaultSetting& Current() const { return setting_; }
    // The active fault when it is of `kind`, using up one firing; nullopt otherwise.
    std::optional<HidFault> Take(HidFaultKind kind);
    // The active fault when it is of `kind`, without using it up.
    std::optional<HidFault> Peek(HidFaultKind kind) const;

  private:
    HidFaultSetting setting_;
};

}  // namespace vbench
