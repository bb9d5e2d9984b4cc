#include "platform/ftdi/device.h"
#include "platform/usb/device.h"
#include "tplxapi/exports/library_init.h"
#include "tplxapi/streams/ftdi/registration.h"
#include "tplxapi/streams/kernel_driver/registration.h"
#include "tplxapi/streams/usb/winusb_registration.h"

// Load, in this order: the WinUSB stream, the kernel-driver stream, the FTDI
// serial stream. Unload in the same order.
void LibraryAttachStreams() {
    // WinUSB stream: the platform's USB backends (libusb, or the virtual bench
    // when ORVANE_VIRTUAL_HW is set at the time a backend is made).
    RegisterWinUsbTransport(UsbBackendMaker{&platform::MakeUsbBackend, &platform::BridgeUsbIds});
    // Kernel-driver stream: registered beside the WinUSB stream (its sources wrap
    // WinUSB's), so it follows it here. Its driver exists only on the bench.
    RegisterKernelDriverTransport();
    // FTDI serial stream: the platform's FTDI backends (libftdi1, or the bench).
    RegisterVexloTransport(&platform::MakeFtdiBackend);
}

void LibraryDetachStreams() {
    // kernel-driver stream: nothing, as for WinUSB
    // WinUSB stream: nothing; the registrations live in the library's static
    // objects, which may already be gone at this point of the unload.
    // FTDI serial stream: process detach (nothing to do)
}
