/*
 * Turns a connection type, a descriptor or a serial number into a stream, using registered maker
 * functions for USB and serial links. The setters and the creators share one locked record of
 * makers; a creator copies it and calls the maker with the lock released. A serial number is
 * looked up in a new controller list and then follows the descriptor path, which leads to a USB or
 * serial-link maker. Sockets need no registration and are made by type alone. The caller gives a
 * stream back through StreamDestroy.
 */
#include "tplxapi/enum/stream_factory.h"

#include <cstring>
#include <mutex>
#include <new>

#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/driver_lookup.h"
#include "tplxapi/streams/socket/stream.h"

namespace {

struct Makers {
    UsbStreamClass winUsb;
    UsbStreamClass kernelDriver;
    SerialLinkStreamMaker serialLink = nullptr;
};

std::mutex& MakersMutex() {
    static std::mutex mutex;
    return mutex;
}

Makers& TheMakers() {
    static Makers makers;
    return makers;
}

// Returns a copy, so a maker runs without the lock held and may itself call a setter without
// deadlock.
Makers CurrentMakers() {
    std::lock_guard lock(MakersMutex());
    return TheMakers();
}

CTplxStreamInterface* MakeSerialLinkStream(const TplxControllerDescriptor* descriptor) {
    const SerialLinkStreamMaker maker = CurrentMakers().serialLink;
    return maker ? maker(descriptor) : nullptr;
}

}  // namespace

void SetUsbStreamClasses(const UsbStreamClass& winUsb, const UsbStreamClass& kernelDriver) {
    std::lock_guard lock(MakersMutex());
    TheMakers().winUsb = winUsb;
    TheMakers().kernelDriver = kernelDriver;
}

void SetKernelDriverStreamClass(const UsbStreamClass& kernelDriver) {
    std::lock_guard lock(MakersMutex());
    TheMakers().kernelDriver = kernelDriver;
}

void SetSerialLinkStreamMaker(SerialLinkStreamMaker maker) {
    std::lock_guard lock(MakersMutex());
    TheMakers().serialLink = maker;
}

EError CreateUsbStream(CTplxStreamInterface** stream, const TplxControllerDescriptor* descriptor) {
    if (!stream) return EErrorInvalidParameter;
    *stream = nullptr;
    const Makers makers = CurrentMakers();
    const char* serial = descriptor ? descriptor->SerialNumber : nullptr;
    try {
        OwnedDescriptor found;
        for (const UsbStreamClass* usb : {&makers.winUsb, &makers.kernelDriver}) {
            // The search is a presence test even when the caller gave a descriptor; found is
            // passed to the maker only when there is none.
            if (!usb->make || !FindDeviceByInterfaceGuid(usb->interfaceClass, serial, found.get())) continue;
            *stream = usb->make(descriptor ? descriptor : found.get());
            // The first class with a present device decides: if its maker returns null, the next
            // class is not tried and the result is an error.
            break;
        }
    } catch (const std::bad_alloc&) {
        *stream = nullptr;
    }
    return *stream ? ESuccess : EErrorResourceAllocationFailure;
}

// Judges the number alone; a true answer does not mean that a maker is registered or a device is
// present.
bool StreamIsSupported(int32_t connectionType) {
    return connectionType == eTplxConnectionUsb || connectionType == eTplxConnectionFtdi ||
           connectionType == eTplxConnectionSocket;
}

CTplxStreamInterface* StreamCreateByTplxType(int32_t connectionType) {
    CTplxStreamInterface* stream = nullptr;
    switch (connectionType) {
        // The error code is dropped, since on failure the stream is null, which is the answer
        // here.
        case eTplxConnectionUsb: CreateUsbStream(&stream, nullptr); return stream;
        case eTplxConnectionFtdi: return MakeSerialLinkStream(nullptr);
        case eTplxConnectionSocket: return new (std::nothrow) CTplxOverSocket();
        default: return nullptr;
    }
}

CTplxStreamInterface* StreamCreateByDescriptor(const TplxControllerDescriptor* descriptor) {
    if (!descriptor) return nullptr;
    CTplxStreamInterface* stream = nullptr;
    switch (descriptor->ConnectionType) {
        case eTplxConnectionUsb: CreateUsbStream(&stream, descriptor); return stream;
        case eTplxConnectionFtdi: return MakeSerialLinkStream(descriptor);
        default: return nullptr;
    }
}

CTplxStreamInterface* StreamCreateByDescriptorInterface(ITplxControllerDescriptor* descriptor) {
    const TplxControllerDescriptor* record = DescriptorRecordOf(descriptor);
    return record ? StreamCreateByDescriptor(record) : nullptr;
}

CTplxStreamInterface* StreamCreateBySerialNumber(const char* serialNumber) {
    if (!serialNumber) return nullptr;
    TplxControllerDescriptor* records = nullptr;
    uint32_t count = 0;
    ControllerListCreate(&records, &count);
    CTplxStreamInterface* stream = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].SerialNumber && std::strcmp(records[i].SerialNumber, serialNumber) == 0) {
            stream = StreamCreateByDescriptor(&records[i]);
            break;
        }
    }
    // The matching record belongs to this list, so the list is freed only after the maker has run.
    ControllerListDestroy(records);
    return stream;
}

void StreamDestroy(CTplxStreamInterface* stream) {
    delete stream;
}
