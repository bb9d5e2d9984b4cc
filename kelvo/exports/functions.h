#pragma once

#include <stdint.h>

#include "tplx/tplx_api.h"

// The flat functions only this library has beside those of tplx/tplx_api.h
// and tplx/tplx_descriptor.h (the raw-input HID_ functions are in
// kelvo/exports/hid.cpp).
extern "C" {

// Stores the attention mode and reports the current attention level at once to
// the line callback; there is no target over HID.
TPLX_EXPORT EError Tplx_ConfigHidOverUsb(TplxHandle h, EAttention attention, uint32_t timeoutMs);

// The values of Tplx_GetControllerInfo, then the HID device's vendor ID,
// product ID and version number. info receives TPLX_IDENTIFY_INFO_SIZE bytes
// (may be null); null out pointers are skipped.
TPLX_EXPORT EError Tplx_GetControllerInfoHid(TplxHandle h, uint16_t* type, uint32_t* fwMajor,
                                             uint32_t* fwMinor, uint32_t* protoMajor, uint32_t* protoMinor,
                                             char* info, uint32_t* boardRevision, uint32_t* serialNumber,
                                             uint32_t* vendorId, uint32_t* productId, uint32_t* version);
}
