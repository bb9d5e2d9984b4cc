#pragma once

#include <stdint.h>

#include "tplx/tplx_api.h"

// The raw-input functions of the HID library: finger and pen reports of the
// handle's module, handed over as raw report records (kelvo/raw_input/record.h:
// usage page, usage, report length, then the report).
extern "C" {

// Called on a dispatch thread with the context, the record and the record's
// length (report length + 8). The record is valid only during the call.
typedef void (*HID_RawInputCallback)(void* context, const uint8_t* record, uint32_t recordLength);

// Stores the callback and its context, replacing an earlier pair; true.
TPLX_EXPORT bool HID_RegisterRawInputCallback(TplxHandle h, void* context, HID_RawInputCallback callback);
// False unless the context is the stored one; else clears the pair. After it
// returns the callback is not running (unless it is the caller).
TPLX_EXPORT bool HID_UnregisterRawInputCallback(TplxHandle h, void* context);
// A value out of a record: with asFlag, 1 or 0 for whether the usage is set,
// else the usage value. False for a record whose report is 1 byte or less or
// longer than its collection's reports, whose usage is no collection of the
// handle, or when the value is not there.
TPLX_EXPORT bool HID_GetParsedRawReportData(TplxHandle h, const uint8_t* record, uint16_t usagePage,
                                            uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                                            uint32_t collectionIndex, bool asFlag, uint32_t* value);
// Link collections with the usage page and usage in the collection of the key
// (4 finger, 2 pen); false when there is none or it is not open.
TPLX_EXPORT bool HID_GetCollectionCount(TplxHandle h, uint16_t target, uint16_t collectionKey,
                                        uint16_t usagePage, uint16_t usage, uint32_t* count);
// A value caps property (0 usage page, 1-4 logical and physical extents, 5 unit
// exponent, 6 unit, 7 bit size, 8 report ID, 9 report count).
TPLX_EXPORT bool HID_GetInputUsageValueCaps(TplxHandle h, uint16_t target, uint16_t collectionKey,
                                            uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                            uint16_t linkUsage, uint32_t collectionIndex, uint32_t propertyId,
                                            int32_t* value);
}
