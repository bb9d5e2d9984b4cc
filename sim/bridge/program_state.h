#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vbench {

// A fault of the bridge's firmware programmer, set by the "program-fault" control command.
struct ProgramFault {
    enum class Kind {
        kNone,
        kFailAt,    // record number `record` is refused with `code` and programming ends
        kSilentAt,  // record number `record` is never answered
        kLate,      // every programming line is answered `ms` later
        kFailEnd,   // "program end" is refused with `code`; the old firmware stays
        kLateEnd,   // "program end" is answered `ms` later
    };
    Kind kind = Kind::kNone;
    uint32_t record = 0;  // counted from 1 in each programming session
    uint32_t code = 0;
    uint32_t ms = 0;
};

// What a bridge's firmware programmer keeps. Guarded by the owning BridgeModel's lock.
struct ProgramState {
    bool active = false;  // between "program controller" and "program end"
    bool done = false;    // the end-of-file record came
    char format = 0;      // ':' (Intel hex) or 'S' (S-records), from the session's first record
    uint32_t records = 0;
    std::string data;     // the data records' bytes in file order
    uint32_t updates = 0;  // sessions that ended with a restart on the new firmware
    ProgramFault fault;
    // The scenario's firmware, for "restore".
    std::optional<std::string> original_firmware;
    std::optional<uint32_t> original_build;
    // How the reply to the line just handled goes out.
    bool silent_reply = false;
    uint32_t reply_delay_ms = 0;
};

}  // namespace vbench
