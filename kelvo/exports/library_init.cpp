// Start-up and shutdown of the HID library when it is loaded and unloaded.
#include "kelvo/rmi/device_factory.h"
#include "kelvo/enumeration/registry.h"
#include "kelvo/log/startup.h"
#include "kelvo/raw_input/device.h"

namespace {

__attribute__((constructor)) void LibraryLoad() {
    kelvo::StartLibraryLogging();
}

__attribute__((destructor)) void LibraryUnload() {
    // Devices first: closing stops their reading and dispatch threads, which may
    // still log, so the logger goes only after them. A device whose callback is
    // running on this very thread is not joined (the reader never joins itself).
    kelvo::ReleaseAllRMIDevices();
    kelvo::ReleaseAllRawInputDevices();
    kelvo::ReleaseRegisteredDescriptorLists();
    kelvo::StopLibraryLogging();
}

}  // namespace
