#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vbench {

// Faults of a capture adapter's stream and commands.
enum class CaptureFaultKind {
    kNone,
    kBadChecksum,     // a data sub-packet with one payload bit flipped
    kMissingBytes,    // a data sub-packet with its last ARG bytes left out (default 3)
    kStrayIndicator,  // a broken sub-packet with 0xA5 inside, before the next good one
    kFillOverflow,    // sixteen 0xFF then 0xA5 inside a broken sub-packet (Q7740 overflow)
    kFillUnexpected,  // sixteen 0xFF then 0x12
    kNoResponse,      // a command is not answered
    kWriteFail,       // a WRITE to the converter fails (status 6)
    kTxStuck,         // a WRITE is taken but its bytes stay in the converter's transmit queue
    kClusterSkip,     // Q7740 frames: a cluster is left out
    kFrameChange,     // Q7740 frames: the frame index changes in the middle of a frame
    kLookalike,       // a torn packet before a response: its tail holds a 0xA5 whose window checks
    kDataLookalike,   // data before a response in which a window after a data byte 0xA5 checks and claims an answer
};

struct CaptureFault {
    CaptureFaultKind kind = CaptureFaultKind::kNone;
    uint32_t arg = 0;
};

struct CaptureFaultSetting {
    CaptureFault fault;
    uint32_t count = 0;  // 0: until changed
};

std::optional<CaptureFaultSetting> ParseCaptureFault(std::string_view text, std::string* error);
std::string DescribeCaptureFault(const CaptureFaultSetting& setting);
// The active fault when it is of `kind`, using up one firing.
std::optional<CaptureFault> TakeCaptureFault(CaptureFaultSetting& setting, CaptureFaultKind kind);

}  // namespace vbench
