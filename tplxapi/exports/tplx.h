#pragma once

// Shared by the flat Tplx_ exports: every one of them refuses a handle that
// cannot be one before it touches the object.

#include <cstdint>

#include "tplx/tplx_api.h"
#include "tplxapi/engine/handle_uses.h"
#include "tplxapi/engine/tplx_api.h"

inline bool TplxIsAllOnes(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer) == ~static_cast<uintptr_t>(0);
}

inline bool TplxIsBadPointer(const void* pointer) {
    return pointer == nullptr || TplxIsAllOnes(pointer);
}

// The object behind a handle for the length of one call (see handle_uses.h).
#define TPLX_CHECKED_API(handle)                     \
    const TplxHandleUse tplxHandleUse(handle);       \
    CTplxApi* const api = tplxHandleUse.get();       \
    if (!api) return EErrorInvalidHandle

// A transaction made by a live handle, for the length of one call: the
// handle's Destroy waits for the call, and a transaction deleted or left
// behind by a destroyed handle is refused.
#define TPLX_CHECKED_TRANSACTION(transaction)                                       \
    const TplxTransactionUse tplxTransactionUse(transaction);                     \
    if (!tplxTransactionUse) return EErrorInvalidHandle
