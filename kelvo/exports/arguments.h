#pragma once

// What the flat functions make of their callers' arguments before using them.

#include <cstdint>

#include "tplx/tplx_error.h"

namespace kelvo {

// All ones is what a caller's failed creation or a freed handle often holds:
// refused like a handle, never followed.
inline bool IsAllOnes(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) == ~uintptr_t{0};
}

inline bool IsObject(const void* pointer) {
    return pointer != nullptr && !IsAllOnes(pointer);
}

// TIMEOUT_DEFAULT means this many milliseconds; TIMEOUT_INFINITE stays.
inline constexpr uint32_t kDefaultTimeoutMs = 2000;

inline uint32_t ResolveTimeout(uint32_t milliseconds) {
    return milliseconds == TIMEOUT_DEFAULT ? kDefaultTimeoutMs : milliseconds;
}

}  // namespace kelvo
