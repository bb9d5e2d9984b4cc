#pragma once

#include "quorin/commonlib/device/interface.h"

// The fixed waits after a controller was sent into bootloader mode or reset.
// They go through platform::Sleep, so the bench may shorten them, and they
// tell the device that the controller's page register is back at 0.
namespace commonlib {

void waitForBootloaderEntry(Device& device);
void waitForReset(Device& device);

}  // namespace commonlib
