#include "platform/ftdi/device.h"
#include "platform/usb/device.h"
#include "tplxapi/exports/library_init.h"
#include "tplxapi/streams/ftdi/registration.h"
#include "tplxapi/streams/usb/winusb_registration.h"

// Load, in this order: the kernel-driver stream, the WinUSB stream, the FTDI
// serial stream. Unload in the same order.
void LibraryAttachStreams() {
    // kernel-driver stream: process attach
    // WinUSB stream: the platform's USB backends (libusb, or the virtual bench
    // when ORVANE_VIRTUAL_HW is set at the time a backend is made).
    RegisterWinUsbTransport(UsbBackendMaker{&platform::MakeUsbBackend, &platform::BridgeUsbIds});
    // FTDI serial stream: the platform's FTDI backends (libftdi1, or the bench).
    RegisterVexloTransport(&platform::MakeFtdiBackend);
}

void LibraryDetachStreams() {
    // kernel-driver stream: process detach
    // WinUSB stream: nothing; the registrations live in the library's static
    // objects, which may already be gone at this point of the unload.
    // FTDI serial stream: process detach (nothing to do)
}
