#pragma once

#include <cstdint>

#include "tplx/tplx_descriptor.h"
#include "tplxapi/streams/interface.h"

// Making streams for the connection types. The USB and FTDI transports plug in
// here when they come; until then those types find no stream.

// A USB transport: its device interface class and how it makes a stream.
struct UsbStreamClass {
    TplxGuid interfaceClass{};
    CTplxStreamInterface* (*make)(const TplxControllerDescriptor* descriptor) = nullptr;
};
// WinUSB first, then the kernel driver. A class without a maker is skipped.
void SetUsbStreamClasses(const UsbStreamClass& winUsb, const UsbStreamClass& kernelDriver);
// Replaces the kernel-driver class alone (the WinUSB one stays).
void SetKernelDriverStreamClass(const UsbStreamClass& kernelDriver);
using SerialLinkStreamMaker = CTplxStreamInterface* (*)(const TplxControllerDescriptor* descriptor);
void SetSerialLinkStreamMaker(SerialLinkStreamMaker maker);

// The WinUSB stream when a WinUSB bridge is present (with the descriptor's
// serial number when one is given), else the kernel-driver stream when such a
// bridge is present (with the same serial number, so the stream never opens a
// bridge other than the one asked for). 0 with a stream, else 31.
EError CreateUsbStream(CTplxStreamInterface** stream, const TplxControllerDescriptor* descriptor);

bool StreamIsSupported(int32_t connectionType);
// 1 USB, 2 FTDI, 3 socket (loopback host, default port); other types null.
CTplxStreamInterface* StreamCreateByTplxType(int32_t connectionType);
// By the record's ConnectionType: 1 and 2; anything else null.
CTplxStreamInterface* StreamCreateByDescriptor(const TplxControllerDescriptor* descriptor);
CTplxStreamInterface* StreamCreateByDescriptorInterface(ITplxControllerDescriptor* descriptor);
// The first enumerated record with exactly that serial number, or null.
CTplxStreamInterface* StreamCreateBySerialNumber(const char* serialNumber);
// Deletes a stream through its virtual destructor; null is ignored.
void StreamDestroy(CTplxStreamInterface* stream);
