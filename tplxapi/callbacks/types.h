#pragma once

// Records and function types of the unsolicited-data callbacks. On Linux the
// standard-call and cdecl forms of a callback are the same function type; the
// registrations stay separate because the holders behave differently.

#include <cstdint>
#include <memory>
#include <string>

#include "tplx/tplx_bus.h"
#include "tplx/tplx_error.h"

class MResponseTamarind;

// One frame of quadrature data: the count of valid bytes, then up to 64 bytes.
inline constexpr uint16_t kQuadFrameBytes = 64;
struct TQuadData {
    uint16_t count;
    uint8_t data[kQuadFrameBytes];
};
static_assert(sizeof(TQuadData) == 66, "TQuadData is 66 bytes without padding");

// Fresh-data interrupt.
using TplxFreshDataCallback = void (*)(void* context);
// MEP packet with its code and text; the packet is null for an error report.
using TplxMepRxCallback = void (*)(void* context, TMepPacket* packet, EError code, const char* text);
// The legacy MEP form: packets and errors go to separate functions.
using TplxMepRxLegacyCallback = void (*)(void* context, TMepPacket* packet);
using TplxMepRxErrorCallback = void (*)(void* context, EError code, std::string text);
// One quad frame.
using TplxQuadRxCallback = void (*)(void* context, TQuadData* frame);
// PS/2 and packet-bus data.
using TplxPacketRxCallback = void (*)(void* context, uint32_t count, const uint8_t* data, EError code,
                                      const char* text);
// Line change (line set, code 0, text null) or error report (line null, level false).
using TplxLineCallback = void (*)(void* context, const char* line, bool level, EError code, const char* text);
// An automatic response of the bridge; the receiver owns it.
using TplxAutoResponseCallback = void (*)(void* context, std::unique_ptr<MResponseTamarind> reply);
