/*
 * Each wait sleeps for the delay the device itself names, and only then drops its page.
 */
#include "quorin/commonlib/device/waits.h"

#include "platform/threads/clock.h"

namespace commonlib {

void waitForBootloaderEntry(Device& device) {
    platform::Sleep(device.bootloaderEntryDelay());
    device.forgetPage();
}

void waitForReset(Device& device) {
    platform::Sleep(device.resetDelay());
    device.forgetPage();
}

}  // namespace commonlib
