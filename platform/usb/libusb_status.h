#pragma once

#include "platform/usb/device.h"

// How the libusb backend reads libusb's results (kept apart so the mapping can be
// checked without a device).
namespace platform {

// A libusb_error code (LIBUSB_SUCCESS or a negative LIBUSB_ERROR_*).
UsbStatus UsbStatusFromLibusb(int error);
// A finished transfer: its libusb_transfer_status and actual length.
UsbResult UsbResultOfTransfer(int transferStatus, int actualLength);

}  // namespace platform
