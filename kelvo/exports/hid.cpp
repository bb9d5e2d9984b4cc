// The raw-input HID_ functions over a handle's raw-input table.
#include "kelvo/api_handle.h"
#include "kelvo/exports/raw_input.h"


extern "C" {

bool HID_RegisterRawInputCallback(TplxHandle h, void* context, HID_RawInputCallback callback) {
    const kelvo::HandleUse use(h);
    // False covers a refused handle as well as a refusal by the table, so the caller cannot tell
    // the two apart.
    if (!use) return false;
    return h->RawInput().RegisterCallback(context, callback);
}

bool HID_UnregisterRawInputCallback(TplxHandle h, void* context) {
    const kelvo::HandleUse use(h);
    if (!use) return false;
    // The use is still held while this waits for a running callback, so a Tplx_Destroy on another
    // thread waits as well and the table stays in place until the call is done.
    return h->RawInput().UnregisterCallback(context);
}

bool HID_GetParsedRawReportData(TplxHandle h, const uint8_t* record, uint16_t usagePage, uint16_t usage,
                                uint16_t linkUsagePage, uint16_t linkUsage, uint32_t collectionIndex,
                                bool asFlag, uint32_t* value) {
    const kelvo::HandleUse use(h);
    // When the handle is refused, value is not written; read it only after true.
    if (!use) return false;
    return h->RawInput().GetParsedRawReportData(record, usagePage, usage, linkUsagePage, linkUsage,
                                                collectionIndex, asFlag, value);
}

bool HID_GetCollectionCount(TplxHandle h, uint16_t, uint16_t collectionKey, uint16_t usagePage,
                            uint16_t usage, uint32_t* count) {
    const kelvo::HandleUse use(h);
    if (!use) return false;
    // The unnamed target is dropped; collectionKey alone chooses the collection that is searched.
    return h->RawInput().GetCollectionCount(collectionKey, usagePage, usage, count);
}

bool HID_GetInputUsageValueCaps(TplxHandle h, uint16_t, uint16_t collectionKey, uint16_t usagePage,
                                uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                                uint32_t collectionIndex, uint32_t propertyId, int32_t* value) {
    const kelvo::HandleUse use(h);
    if (!use) return false;
    // The target is dropped here too, and propertyId is passed on unchecked, so judging an unknown
    // property is left to the table.
    return h->RawInput().GetInputUsageValueCaps(collectionKey, usagePage, usage, linkUsagePage, linkUsage,
                                                collectionIndex, propertyId, value);
}
}
