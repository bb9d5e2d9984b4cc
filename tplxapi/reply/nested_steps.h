#pragma once

#include "tplxapi/reply/response.h"

// What a transaction checks in the nested elements of a bridge's reply, and the texts
// it reports when they are not what it queued.

inline constexpr const char* kByteCountText = "byte count is not what was requested";
inline constexpr const char* kMissingElementText = "Missing nested response element from controller reply";
inline constexpr const char* kMismatchText = "Nested response element does not match the queued step";

inline bool IsRead(const MResponseTamarind* element) {
    return element && element->IsCode(kTamarindRd) && element->IsClass("CRespRead");
}

inline bool IsWrite(const MResponseTamarind* element) {
    return element && element->IsCode(kTamarindWr) && element->IsClass("CRespWrite");
}
