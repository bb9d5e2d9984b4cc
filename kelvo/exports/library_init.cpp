// Start-up and shutdown of the HID library when it is loaded and unloaded.
#include <unistd.h>

#include "kelvo/rmi/device_factory.h"
#include "kelvo/enumeration/registry.h"
#include "kelvo/log/startup.h"
#include "kelvo/raw_input/device.h"

namespace {

// The process that loaded the library: a child forked from it has none of its threads.
pid_t loadedIn = 0;

__attribute__((constructor)) void LibraryLoad() {
    loadedIn = getpid();
    kelvo::StartLibraryLogging();
}

__attribute__((destructor)) void LibraryUnload() {
    // A forked child ending: the devices, their connections and threads are the
    // parent's (closing one would even let go of the parent's device lock), so
    // nothing is released and no thread waited for; the process ends with them.
    if (getpid() != loadedIn) return;
    // Devices first: closing stops their reading and dispatch threads, which may
    // still log, so the logger goes only after them. A device whose callback is
    // running on this very thread is not joined (the reader never joins itself).
    kelvo::ReleaseAllRMIDevices();
    kelvo::ReleaseAllRawInputDevices();
    kelvo::ReleaseRegisteredDescriptorLists();
    kelvo::StopLibraryLogging();
}

}  // namespace
