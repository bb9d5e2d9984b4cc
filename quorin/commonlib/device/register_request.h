#pragma once

#include <cstdint>

#include "quorin/commonlib/result.h"

namespace commonlib {

// One register transfer. The buffer is the caller's: read into for a read,
// sent from for a write. Passed by pointer and never kept.
struct RegisterRequest {
    uint16_t address = 0;  // RMI4 register address, page in the high byte
    uint16_t length = 0;   // bytes
    uint8_t* buffer = nullptr;
};

// The checks every device makes before it looks at its own state: a missing
// request or buffer, then an empty transfer.
inline Result checkRequest(const RegisterRequest* request) {
    if (request == nullptr || request->buffer == nullptr) return results::kNullPointer;
    if (request->length == 0) return results::kInvalidArgument;
    return results::kSuccess;
}

}  // namespace commonlib
