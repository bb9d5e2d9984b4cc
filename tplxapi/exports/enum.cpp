// The enumeration, listener, stream and controller exports: thin forwards to
// the core under tplxapi/enum/.
#include "tplx/tplx_descriptor.h"
#include "tplxapi/exports/tplx.h"
#include "tplxapi/enum/controller_factory.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/controller_manager.h"
#include "tplxapi/enum/stream_factory.h"

extern "C" {

void TplxController_ListCreate(TplxControllerDescriptor** records, uint32_t* count) {
    ControllerListCreate(records, count);
}

void TplxController_ListDestroy(TplxControllerDescriptor* records) {
    // All ones is turned away here because it would otherwise be taken for a real array; null goes
    // on to ControllerListDestroy.
    if (TplxIsAllOnes(records)) return;
    ControllerListDestroy(records);
}

EError TplxControllerDescriptorList_Create(ITplxControllerDescriptorList** list) {
    if (!list) return EErrorInvalidParameter;
    auto* made = new (std::nothrow) CTplxControllerList();
    if (!made) return EErrorNotEnoughMem;
    try {
        // Filled before the pointer is handed out, so the caller gets either a populated list or
        // an error and an unchanged output.
        made->Populate();
    } catch (const std::bad_alloc&) {
        // Nobody else has seen this object yet, so it must be freed here before the error is
        // returned.
        delete made;
        return EErrorNotEnoughMem;
    }
    *list = made;
    return ESuccess;
}

EError TplxControllerDescriptorList_Destroy(ITplxControllerDescriptorList* list) {
    if (TplxIsAllOnes(list)) return EErrorInvalidHandle;
    // A null list reaches this line too: deleting null does nothing, and the call reports success.
    delete list;
    return ESuccess;
}

ITplxControllerDescriptor* TplxControllerDescriptorList_GetItem(ITplxControllerDescriptorList* list, uint32_t index) {
    // A list that fails the pointer check has no items: null here, and a count of 0 from GetCount,
    // so a loop over it ends at once.
    return !TplxIsBadPointer(list) ? list->GetItem(index) : nullptr;
}

uint32_t TplxControllerDescriptorList_GetCount(ITplxControllerDescriptorList* list) {
    return !TplxIsBadPointer(list) ? list->GetCount() : 0;
}

void TplxControllerDescriptorList_Populate(ITplxControllerDescriptorList* list) {
    if (TplxIsBadPointer(list)) return;
    try {
        // Running out of memory is swallowed because the function has no result to report it with,
        // and an exception must not cross into a C caller.
        list->Populate();
    } catch (const std::bad_alloc&) {
    }
}

EError TplxControllerDescriptor_GetValue(ITplxControllerDescriptor* descriptor, int32_t key, uintptr_t* value) {
    // Two different refusals: all ones is EErrorInvalidHandle, null is EErrorInvalidParameter. The
    // value pointer goes to the method as given.
    if (TplxIsAllOnes(descriptor)) return EErrorInvalidHandle;
    return descriptor ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

EError TplxControllerDescriptor_GetValueAsUint(ITplxControllerDescriptor* descriptor, int32_t key, uint32_t* value) {
    if (TplxIsAllOnes(descriptor)) return EErrorInvalidHandle;
    // The type of value picks the GetValue overload: uint32_t* here, while the neighbours pass
    // uintptr_t*, int32_t* or const char**. Changing a pointer type therefore changes which method
    // runs.
    return descriptor ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

EError TplxControllerDescriptor_GetValueAsInt(ITplxControllerDescriptor* descriptor, int32_t key, int32_t* value) {
    if (TplxIsAllOnes(descriptor)) return EErrorInvalidHandle;
    return descriptor ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

EError TplxControllerDescriptor_GetValueAsString(ITplxControllerDescriptor* descriptor, int32_t key,
                                                 const char** value) {
    if (TplxIsAllOnes(descriptor)) return EErrorInvalidHandle;
    return descriptor ? descriptor->GetValue(key, value) : EErrorInvalidParameter;
}

bool TplxController_RegisterListener(TplxControllerListener function, void* context) {
    // The order is fixed to kListenerOrderUser, as for the Std form below; a caller of the exports
    // cannot choose another.
    return CTplxControllerManager::Instance().AddListener(function, context, kListenerOrderUser);
}

bool TplxController_RegisterStdListener(TplxControllerStdListener function, void* context) {
    return CTplxControllerManager::Instance().AddStdListener(function, context, kListenerOrderUser);
}

bool TplxController_RegisterListenerWindow(TplxMessageWindow* window, void* context) {
    return CTplxControllerManager::Instance().AddWindowListener(window, context);
}

void TplxController_UnregisterListener(TplxControllerListener function, void* context) {
    // Function and context are both passed, so one function registered with two contexts can be
    // named precisely.
    CTplxControllerManager::Instance().RemoveListener(function, context);
}

void TplxController_UnregisterStdListener(TplxControllerStdListener function, void* context) {
    CTplxControllerManager::Instance().RemoveStdListener(function, context);
}

void TplxController_UnregisterListenerWindow(TplxMessageWindow* window, void* context) {
    CTplxControllerManager::Instance().RemoveWindowListener(window, context);
}

void TplxController_UnregisterListenerByContext(void* context) {
    // Names no function or window: the context alone selects what is removed.
    CTplxControllerManager::Instance().RemoveListenerByContext(context);
}

bool TplxStream_IsSupported(int32_t connectionType) {
    return StreamIsSupported(connectionType);
}

CTplxStreamInterface* TplxStream_CreateByTplxType(int32_t connectionType) {
    return StreamCreateByTplxType(connectionType);
}

CTplxStreamInterface* TplxStream_CreateByDescriptor(const TplxControllerDescriptor* descriptor) {
    // StreamCreateByDescriptor tests only for null before it reads ConnectionType, so an all-ones
    // pointer has to stop here.
    if (TplxIsAllOnes(descriptor)) return nullptr;
    return StreamCreateByDescriptor(descriptor);
}

CTplxStreamInterface* TplxStream_CreateByDescriptorInterface(ITplxControllerDescriptor* descriptor) {
    if (TplxIsAllOnes(descriptor)) return nullptr;
    return StreamCreateByDescriptorInterface(descriptor);
}

CTplxStreamInterface* TplxStream_CreateBySerialNumber(const char* serialNumber) {
    return StreamCreateBySerialNumber(serialNumber);
}

void TplxStream_Destroy(CTplxStreamInterface* stream) {
    // Deleting null is harmless, but a delete of all ones would follow the pointer; hence this one
    // test.
    if (TplxIsAllOnes(stream)) return;
    StreamDestroy(stream);
}

EError TplxController_CreateByTplxType(int32_t connectionType, ITplxController** controller) {
    return ControllerCreateByTplxType(connectionType, controller);
}

EError TplxController_CreateByDescriptor(ITplxControllerDescriptor* descriptor, ITplxController** controller) {
    if (TplxIsAllOnes(descriptor)) return EErrorInvalidHandle;
    return ControllerCreateByDescriptor(descriptor, controller);
}

EError TplxController_CreateBySerialNumber(const char* serialNumber, ITplxController** controller) {
    return ControllerCreateBySerialNumber(serialNumber, controller);
}

void TplxController_Destroy(ITplxController* controller) {
    // Null is passed on to ControllerDestroy; only all ones is filtered here.
    if (TplxIsAllOnes(controller)) return;
    ControllerDestroy(controller);
}

}  // extern "C"
