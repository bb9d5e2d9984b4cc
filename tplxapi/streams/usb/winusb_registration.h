#pragma once

#include "tplxapi/streams/usb/backend_binding.h"

// Plugs the WinUSB stream into the library: the stream factory's USB class, the
// enumeration, the driver lookup's device source, the controller manager's
// hot-plug source and interface class. `maker` says how USB backends are made.
void RegisterWinUsbTransport(UsbBackendMaker maker);
// Withdraws what RegisterWinUsbTransport set up (for library unload and tests).
void UnregisterWinUsbTransport();
