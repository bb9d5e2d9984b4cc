/* Controller descriptors, descriptor lists, arrival/removal listeners and the
   stream and controller creators of the bridge library. Usable from C and C++. */
#ifndef TPLX_TPLX_DESCRIPTOR_H
#define TPLX_TPLX_DESCRIPTOR_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "tplx/tplx_error.h"

#ifdef __cplusplus
#define TPLX_DESCRIPTOR_EXTERN extern "C"
#define TPLX_DESCRIPTOR_ASSERT(cond, text) static_assert(cond, text)
#else
#define TPLX_DESCRIPTOR_EXTERN extern
#define TPLX_DESCRIPTOR_ASSERT(cond, text) _Static_assert(cond, text)
#endif
#define TPLX_DESCRIPTOR_API TPLX_DESCRIPTOR_EXTERN __attribute__((visibility("default")))

/* How a bridge is reached. */
#ifdef __cplusplus
enum ETplxConnectionType : int32_t {
#else
enum ETplxConnectionType {
#endif
    eTplxConnectionNone = 0,
    eTplxConnectionUsb = 1,
    eTplxConnectionFtdi = 2,
    eTplxConnectionSocket = 3,
};

/* Keys of TplxControllerDescriptor_GetValue: the position of the field. */
enum ETplxDescriptorKey {
    eTplxDescriptorIndex = 0,
    eTplxDescriptorConnectionType = 1,
    eTplxDescriptorTypeName = 2,     /* text */
    eTplxDescriptorSerialNumber = 3, /* text */
    eTplxDescriptorVersion = 4,
    eTplxDescriptorLocationId = 5,
    eTplxDescriptorDevicePath = 6, /* text */
    eTplxDescriptorPort = 7,
    eTplxDescriptorUsbProductIdNumber = 8,
};

/* Every record this library makes has this version. */
#define TPLX_DESCRIPTOR_VERSION 2u

/* One enumerated bridge. A record made by the library owns its three texts. */
typedef struct TplxControllerDescriptor {
    int32_t Index;          /* position in the enumeration that produced it */
    int32_t ConnectionType; /* ETplxConnectionType; 0 not set */
    char* TypeName;         /* "HBX", or the FTDI description; null when not set */
    char* SerialNumber;     /* null when not set */
    uint32_t Version;       /* always 2 */
    uint32_t LocationId;    /* FTDI location id, else 0 */
    char* DevicePath;       /* never null: empty when unknown */
    uint32_t Port;          /* carried and copied, never set (0) */
    uint32_t UsbProductIdNumber;
} TplxControllerDescriptor;

#if defined(__LP64__)
/* The record is shared with callers by layout: keep it where they expect it. */
TPLX_DESCRIPTOR_ASSERT(sizeof(TplxControllerDescriptor) == 48, "descriptor is 48 bytes");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, Index) == 0, "Index at 0");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, ConnectionType) == 4, "ConnectionType at 4");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, TypeName) == 8, "TypeName at 8");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, SerialNumber) == 16, "SerialNumber at 16");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, Version) == 24, "Version at 24");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, LocationId) == 28, "LocationId at 28");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, DevicePath) == 32, "DevicePath at 32");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, Port) == 40, "Port at 40");
TPLX_DESCRIPTOR_ASSERT(offsetof(TplxControllerDescriptor, UsbProductIdNumber) == 44,
                       "UsbProductIdNumber at 44");
#endif

/* Controller events handed to listeners. */
enum ETplxControllerEvent {
    eDeviceArrival = 0,
    eDeviceRemoval = 1,
};

#ifdef __cplusplus
class CTplxStreamInterface;
class ITplxController;

/* One descriptor. Slots in this order; the record behind it belongs to its list. */
class ITplxControllerDescriptor {
  public:
    virtual ~ITplxControllerDescriptor() = default; /* 0 */
    /* 1-3: typed getters. The 32-bit ones answer 47 for the text keys 2, 3 and
       6, the text one answers 47 for the number keys. */
    virtual EError GetValue(int32_t key, uint32_t* value) = 0;    /* 1 */
    virtual EError GetValue(int32_t key, int32_t* value) = 0;     /* 2 */
    virtual EError GetValue(int32_t key, const char** value) = 0; /* 3 */
    /* 4: any key; texts come as their pointer value, owned by the record. */
    virtual EError GetValue(int32_t key, uintptr_t* value) = 0; /* 4 */
};

/* A list of descriptors. Slots in this order. */
class ITplxControllerDescriptorList {
  public:
    virtual ~ITplxControllerDescriptorList() = default;                 /* 0 */
    virtual ITplxControllerDescriptor* GetItem(int32_t index) = 0;      /* 1: as slot 2 */
    virtual ITplxControllerDescriptor* GetItem(uint32_t index) = 0;     /* 2: null past the end */
    virtual uint32_t GetCount() = 0;                                    /* 3 */
    virtual void Populate() = 0;                                        /* 4 */
};
#else
typedef struct CTplxStreamInterface CTplxStreamInterface;
typedef struct ITplxController ITplxController;
typedef struct ITplxControllerDescriptor ITplxControllerDescriptor;
typedef struct ITplxControllerDescriptorList ITplxControllerDescriptorList;
#endif

/* A listener window: a message queue of the library that receives the message
   "Device arrival/removal" (first parameter the event, second a copy of the
   device path that the queue owns). Opaque to callers. */
typedef struct TplxMessageWindow TplxMessageWindow;

/* Arrival/removal listeners: (context, event, descriptor) -> int. The record
   lives only for the call. x86-64 has one calling convention, so the
   standard-call form has the same type under its own name. */
typedef int (*TplxControllerListener)(void* context, int32_t event, TplxControllerDescriptor* descriptor);
typedef int (*TplxControllerStdListener)(void* context, int32_t event, TplxControllerDescriptor* descriptor);

/* ---- enumeration ---- */

/* Nothing happens unless both out arguments are given. Otherwise *records gets a
   block of *count records that the caller owns with their texts and releases
   with TplxController_ListDestroy; with no bridge present, null and 0. */
TPLX_DESCRIPTOR_API void TplxController_ListCreate(TplxControllerDescriptor** records, uint32_t* count);
/* Releases a block from TplxController_ListCreate and its texts; null is ignored. */
TPLX_DESCRIPTOR_API void TplxController_ListDestroy(TplxControllerDescriptor* records);

TPLX_DESCRIPTOR_API enum EError TplxControllerDescriptorList_Create(ITplxControllerDescriptorList** list);
TPLX_DESCRIPTOR_API enum EError TplxControllerDescriptorList_Destroy(ITplxControllerDescriptorList* list);
TPLX_DESCRIPTOR_API ITplxControllerDescriptor* TplxControllerDescriptorList_GetItem(
    ITplxControllerDescriptorList* list, uint32_t index);
TPLX_DESCRIPTOR_API uint32_t TplxControllerDescriptorList_GetCount(ITplxControllerDescriptorList* list);
TPLX_DESCRIPTOR_API void TplxControllerDescriptorList_Populate(ITplxControllerDescriptorList* list);

/* Keys 0-8 (ETplxDescriptorKey); 45 for a null descriptor, a null out or another key. */
TPLX_DESCRIPTOR_API enum EError TplxControllerDescriptor_GetValue(ITplxControllerDescriptor* descriptor,
                                                                   int32_t key, uintptr_t* value);
/* 47 for the text keys 2, 3 and 6. */
TPLX_DESCRIPTOR_API enum EError TplxControllerDescriptor_GetValueAsUint(ITplxControllerDescriptor* descriptor,
                                                                        int32_t key, uint32_t* value);
TPLX_DESCRIPTOR_API enum EError TplxControllerDescriptor_GetValueAsInt(ITplxControllerDescriptor* descriptor,
                                                                       int32_t key, int32_t* value);
/* 47 for the number keys. */
TPLX_DESCRIPTOR_API enum EError TplxControllerDescriptor_GetValueAsString(
    ITplxControllerDescriptor* descriptor, int32_t key, const char** value);

/* ---- arrival/removal listeners ---- */

TPLX_DESCRIPTOR_API bool TplxController_RegisterListener(TplxControllerListener function, void* context);
TPLX_DESCRIPTOR_API bool TplxController_RegisterStdListener(TplxControllerStdListener function, void* context);
TPLX_DESCRIPTOR_API bool TplxController_RegisterListenerWindow(TplxMessageWindow* window, void* context);
/* A listener is never called after its unregistration returns (a listener may
   unregister itself from its own call). */
TPLX_DESCRIPTOR_API void TplxController_UnregisterListener(TplxControllerListener function, void* context);
TPLX_DESCRIPTOR_API void TplxController_UnregisterStdListener(TplxControllerStdListener function, void* context);
TPLX_DESCRIPTOR_API void TplxController_UnregisterListenerWindow(TplxMessageWindow* window, void* context);
TPLX_DESCRIPTOR_API void TplxController_UnregisterListenerByContext(void* context);

/* ---- streams (returned unconnected; the caller owns them) ---- */

TPLX_DESCRIPTOR_API bool TplxStream_IsSupported(int32_t connectionType);
TPLX_DESCRIPTOR_API CTplxStreamInterface* TplxStream_CreateByTplxType(int32_t connectionType);
TPLX_DESCRIPTOR_API CTplxStreamInterface* TplxStream_CreateByDescriptor(const TplxControllerDescriptor* descriptor);
TPLX_DESCRIPTOR_API CTplxStreamInterface* TplxStream_CreateByDescriptorInterface(
    ITplxControllerDescriptor* descriptor);
TPLX_DESCRIPTOR_API CTplxStreamInterface* TplxStream_CreateBySerialNumber(const char* serialNumber);
TPLX_DESCRIPTOR_API void TplxStream_Destroy(CTplxStreamInterface* stream);

/* ---- controllers (returned unconnected; each owns its stream) ---- */

TPLX_DESCRIPTOR_API enum EError TplxController_CreateByTplxType(int32_t connectionType, ITplxController** controller);
TPLX_DESCRIPTOR_API enum EError TplxController_CreateByDescriptor(ITplxControllerDescriptor* descriptor,
                                                                  ITplxController** controller);
TPLX_DESCRIPTOR_API enum EError TplxController_CreateBySerialNumber(const char* serialNumber,
                                                                    ITplxController** controller);
TPLX_DESCRIPTOR_API void TplxController_Destroy(ITplxController* controller);

#endif /* TPLX_TPLX_DESCRIPTOR_H */
