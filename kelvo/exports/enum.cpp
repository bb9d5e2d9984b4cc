// The enumeration exports: descriptor lists (kept in the library's list
// registry), descriptor values and the record arrays of ListCreate.
#include <new>

#include "kelvo/enumeration/registry.h"
#include "kelvo/exports/arguments.h"
#include "tplx/tplx_descriptor.h"

extern "C" {

void TplxController_ListCreate(TplxControllerDescriptor** records, uint32_t* count) {
    kelvo::CreateDescriptorArray(records, count);
}

void TplxController_ListDestroy(TplxControllerDescriptor* records) {
    // Only the all-ones value is stopped here; a null pointer goes on to DestroyDescriptorArray.
    if (kelvo::IsAllOnes(records)) return;
    kelvo::DestroyDescriptorArray(records);
}

EError TplxControllerDescriptorList_Create(ITplxControllerDescriptorList** list) {
    // An exception must not leave a function with C linkage that C callers may use, so running out
    // of memory becomes EErrorNotEnoughMem here.
    try {
        return kelvo::CreateRegisteredDescriptorList(list);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
}

EError TplxControllerDescriptorList_Destroy(ITplxControllerDescriptorList* list) {
    // Only all-ones is refused at this point; null is passed on, and the result is then whatever
    // DestroyRegisteredDescriptorList answers.
    if (kelvo::IsAllOnes(list)) return EErrorInvalidHandle;
    return kelvo::DestroyRegisteredDescriptorList(list);
}

ITplxControllerDescriptor* TplxControllerDescriptorList_GetItem(ITplxControllerDescriptorList* list,
                                                                uint32_t index) {
    return kelvo::IsObject(list) ? list->GetItem(index) : nullptr;
}

uint32_t TplxControllerDescriptorList_GetCount(ITplxControllerDescriptorList* list) {
    // A refused list also counts as 0, so a caller cannot tell it from an empty one by this
    // result.
    return kelvo::IsObject(list) ? list->GetCount() : 0;
}

void TplxControllerDescriptorList_Populate(ITplxControllerDescriptorList* list) {
    if (!kelvo::IsObject(list)) return;
    try {
        // There is no return value to carry a failure, so a bad_alloc ends here silently; the
        // caller can only look at the list afterwards, for instance with its count.
        list->Populate();
    } catch (const std::bad_alloc&) {
    }
}

EError TplxControllerDescriptor_GetValue(ITplxControllerDescriptor* descriptor, int32_t key,
                                         uintptr_t* value) {
    // All-ones has to be tested before the null check below, which it would pass and then be
    // called through. The two bad values get different codes: EErrorInvalidHandle for all-ones,
    // EErrorInvalidParameter for null.
    if (kelvo::IsAllOnes(descriptor)) return EErrorInvalidHandle;
    return descriptor != nullptr ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

EError TplxControllerDescriptor_GetValueAsUint(ITplxControllerDescriptor* descriptor, int32_t key,
                                               uint32_t* value) {
    if (kelvo::IsAllOnes(descriptor)) return EErrorInvalidHandle;
    // The type of value picks the GetValue overload, so changing the pointer type in this
    // signature changes which conversion runs.
    return descriptor != nullptr ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

EError TplxControllerDescriptor_GetValueAsInt(ITplxControllerDescriptor* descriptor, int32_t key,
                                              int32_t* value) {
    if (kelvo::IsAllOnes(descriptor)) return EErrorInvalidHandle;
    return descriptor != nullptr ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

EError TplxControllerDescriptor_GetValueAsString(ITplxControllerDescriptor* descriptor, int32_t key,
                                                 const char** value) {
    if (kelvo::IsAllOnes(descriptor)) return EErrorInvalidHandle;
    // This hands back a pointer to text through value; no characters are copied into a buffer of
    // the caller.
    return descriptor != nullptr ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

}  // extern "C"
