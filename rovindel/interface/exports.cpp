// The flat functions of the reflash library: creation, destruction and one
// function per slot 1-30. Slots never throw, so these only add the null checks.
#include <new>
#include <vector>

#include "rovindel/interface/rovindel_object.h"

using rovindel::CRovindel;

// The macro returns an error code from the function that uses it, so it has to come before the
// first use of object. A null object has no error context, so the code goes back without being
// recorded.
#define ROVINDEL_NULL_CHECK(object) \
    if ((object) == nullptr) return ROVINDEL_ERR_INVALID_POINTER

extern "C" {

// The handle behind out must be null on entry, which keeps a second call from overwriting, and so
// leaking, an object the host still holds. Any version other than ROVINDEL_INTERFACE_VERSION is
// refused. On failure *out is left as it was.
uint32_t Rovindel_Create(RovindelInterface** out, int version) {
    if (out == nullptr || *out != nullptr || version != ROVINDEL_INTERFACE_VERSION) {
        return ROVINDEL_ERR_INVALID_PARAMETER;
    }
    // The constructor allocates the flash engine and can throw, for example when memory runs out;
    // the exception must not run into a host that may be plain C.
    try {
        *out = new CRovindel();
    } catch (...) {
        return ROVINDEL_ERR_CREATE_FAILED;
    }
    return ROVINDEL_SUCCESS;
}

// The host's own copy of the pointer is not cleared; it has to be set to null before it can be
// used with Rovindel_Create again. Deleting an object whose engine is open closes it without
// powering off, so a host that wants the power-off calls Rovindel_Uninitialize first.
uint32_t Rovindel_Destroy(RovindelInterface* object) {
    if (object == nullptr) return ROVINDEL_ERR_DESTROY_FAILED;
    delete object;
    return ROVINDEL_SUCCESS;
}

uint32_t Rovindel_SetOptionAsUint(RovindelInterface* object, unsigned id, unsigned value) {
    ROVINDEL_NULL_CHECK(object);
    return object->SetOptionAsUint(id, value);
}

// Just the low byte decides: 0x100 counts as false, 0x101 and 0x02 as true.
uint32_t Rovindel_SetOptionAsBool(RovindelInterface* object, unsigned id, unsigned value) {
    ROVINDEL_NULL_CHECK(object);
    return object->SetOptionAsBool(id, (value & 0xFF) != 0);
}

uint32_t Rovindel_SetOptionAsInt(RovindelInterface* object, unsigned id, int value) {
    ROVINDEL_NULL_CHECK(object);
    return object->SetOptionAsInt(id, value);
}

uint32_t Rovindel_SetOption(RovindelInterface* object, int id, void* value) {
    ROVINDEL_NULL_CHECK(object);
    return object->SetOption(id, value);
}

uint32_t Rovindel_GetValueAsUcharOfArray(RovindelInterface* object, unsigned id, unsigned device, unsigned element,
                                         unsigned char* out) {
    ROVINDEL_NULL_CHECK(object);
    return object->GetValueAsUcharOfArray(id, device, element, out);
}

uint32_t Rovindel_GetValueAsUchar(RovindelInterface* object, unsigned id, unsigned device, unsigned char* out) {
    ROVINDEL_NULL_CHECK(object);
    return object->GetValueAsUchar(id, device, out);
}

uint32_t Rovindel_GetValueAsBool(RovindelInterface* object, unsigned id, unsigned device, bool* out) {
    ROVINDEL_NULL_CHECK(object);
    return object->GetValueAsBool(id, device, out);
}

uint32_t Rovindel_GetValueAsUint(RovindelInterface* object, unsigned id, unsigned device, unsigned* out) {
    ROVINDEL_NULL_CHECK(object);
    return object->GetValueAsUint(id, device, out);
}

// out must really point to a std::vector of unsigned char built with the same C++ library as this
// one; the cast from void* cannot check it.
uint32_t Rovindel_GetValue(RovindelInterface* object, unsigned id, unsigned device, void* out) {
    ROVINDEL_NULL_CHECK(object);
    return object->GetValue(id, device, static_cast<std::vector<unsigned char>*>(out));
}

uint32_t Rovindel_RegisterCallbackReportProgress(RovindelInterface* object, RovindelProgressCallback callback,
                                                 void* key) {
    ROVINDEL_NULL_CHECK(object);
    return object->RegisterCallbackReportProgress(callback, key);
}

uint32_t Rovindel_RegisterCallbackOutputMessage(RovindelInterface* object, RovindelMessageCallback callback,
                                                void* key) {
    ROVINDEL_NULL_CHECK(object);
    return object->RegisterCallbackOutputMessage(callback, key);
}

uint32_t Rovindel_UnregisterCallbackReportProgress(RovindelInterface* object, void* key) {
    ROVINDEL_NULL_CHECK(object);
    return object->UnregisterCallbackReportProgress(key);
}

uint32_t Rovindel_UnregisterCallbackOutputMessage(RovindelInterface* object, void* key) {
    ROVINDEL_NULL_CHECK(object);
    return object->UnregisterCallbackOutputMessage(key);
}

uint32_t Rovindel_Initialize(RovindelInterface* object) {
    ROVINDEL_NULL_CHECK(object);
    return object->Initialize();
}

uint32_t Rovindel_Uninitialize(RovindelInterface* object) {
    ROVINDEL_NULL_CHECK(object);
    return object->Uninitialize();
}

uint32_t Rovindel_FlashFirmware(RovindelInterface* object, const char* source) {
    ROVINDEL_NULL_CHECK(object);
    return object->FlashFirmware(source);
}

uint32_t Rovindel_ReadConfigurationWriteToFile(RovindelInterface* object, const char* path) {
    ROVINDEL_NULL_CHECK(object);
    return object->ReadConfigurationWriteToFile(path);
}

uint32_t Rovindel_WriteConfigurationReadFromFile(RovindelInterface* object, const char* source) {
    ROVINDEL_NULL_CHECK(object);
    return object->WriteConfigurationReadFromFile(source);
}

uint32_t Rovindel_PerformCrcValidation(RovindelInterface* object, const char* source) {
    ROVINDEL_NULL_CHECK(object);
    return object->PerformCrcValidation(source);
}

uint32_t Rovindel_Lockdown(RovindelInterface* object, const char* source) {
    ROVINDEL_NULL_CHECK(object);
    return object->Lockdown(source);
}

// ROVINDEL_NULL_CHECK would return an error code where a pointer is due, so a null object answers
// with a null pointer. Hosts must test for it before printing.
const char* Rovindel_GetErrorMessage(RovindelInterface* object, int code) {
    if (object == nullptr) return nullptr;
    return object->GetErrorMessage(code);
}

uint32_t Rovindel_GetVersionInfo(RovindelInterface* object, VersionInfo* out) {
    ROVINDEL_NULL_CHECK(object);
    return object->GetVersionInfo(out);
}

uint32_t Rovindel_ReadModuleInformation(RovindelInterface* object) {
    ROVINDEL_NULL_CHECK(object);
    return object->ReadModuleInformation();
}

// A sourceType other than ROVINDEL_SOURCE_FILE or ROVINDEL_SOURCE_DOWNLOAD is refused by the
// object before source is looked at.
uint32_t Rovindel_FlashFirmwareCommand(RovindelInterface* object, const char* source, int sourceType) {
    ROVINDEL_NULL_CHECK(object);
    return object->FlashFirmwareCommand(source, sourceType);
}

uint32_t Rovindel_WriteConfigurationReadFromFileCommand(RovindelInterface* object, const char* source,
                                                        int sourceType) {
    ROVINDEL_NULL_CHECK(object);
    return object->WriteConfigurationReadFromFileCommand(source, sourceType);
}

uint32_t Rovindel_PerformCrcValidationCommand(RovindelInterface* object, const char* source, int sourceType) {
    ROVINDEL_NULL_CHECK(object);
    return object->PerformCrcValidationCommand(source, sourceType);
}

uint32_t Rovindel_LockdownCommand(RovindelInterface* object, const char* source, int sourceType) {
    ROVINDEL_NULL_CHECK(object);
    return object->LockdownCommand(source, sourceType);
}

uint32_t Rovindel_WriteConfigurationReadFromData(RovindelInterface* object, const unsigned char* data, int size) {
    ROVINDEL_NULL_CHECK(object);
    return object->WriteConfigurationReadFromData(data, size);
}

// Both buffers have the same type, so the compiler will not notice swapped pairs: configuration
// first, lockdown second.
uint32_t Rovindel_WriteConfigurationLockdownFromData(RovindelInterface* object, const unsigned char* config,
                                                     int configSize, const unsigned char* lockdown,
                                                     int lockdownSize) {
    ROVINDEL_NULL_CHECK(object);
    return object->WriteConfigurationLockdownFromData(config, configSize, lockdown, lockdownSize);
}

// Both masks are cut to their low 16 bits: 0x10003 reaches the object as 0x0003.
uint32_t Rovindel_QuerySensorID(RovindelInterface* object, unsigned pinMask, unsigned pullUpMask, unsigned* id) {
    ROVINDEL_NULL_CHECK(object);
    return object->QuerySensorID(static_cast<uint16_t>(pinMask), static_cast<uint16_t>(pullUpMask), id);
}

uint32_t Rovindel_GetValueAsFunctionList(RovindelInterface* object, unsigned id, unsigned device, int* count,
                                         unsigned char** data) {
    // One list per calling thread: two objects or threads never share it.
    thread_local std::vector<unsigned char> list;
    // The data handed back belongs to this thread's list: the host must not free it and must copy
    // it before the next call of this function on the same thread, which may overwrite or move it.
    list.clear();
    // Both outputs are optional. They are emptied on this path too, so a host that overlooks the
    // result does not walk a pointer from an earlier call.
    if (object == nullptr) {
        if (count != nullptr) *count = 0;
        if (data != nullptr) *data = nullptr;
        return ROVINDEL_ERR_INVALID_POINTER;
    }
    uint32_t result = object->GetValue(id, device, &list);
    // The outputs are filled whatever the result is. When GetValue adds nothing, the host gets a
    // count of 0 and a null pointer beside the result code.
    if (count != nullptr) *count = static_cast<int>(list.size());
    // data() of an empty vector may be non-null, so the empty case is mapped to null explicitly.
    if (data != nullptr) *data = list.empty() ? nullptr : list.data();
    return result;
}

}  // extern "C"
