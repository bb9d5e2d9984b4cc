#include "tplxapi/library_init.h"

// Load, in this order: the kernel-driver stream, the WinUSB stream, the FTDI
// serial stream. Unload in the same order. None of them needs anything yet.
void LibraryAttachStreams() {
    // kernel-driver stream: process attach
    // WinUSB stream: process attach
    // FTDI serial stream: process attach (nothing to do)
}

void LibraryDetachStreams() {
    // kernel-driver stream: process detach
    // WinUSB stream: process detach
    // FTDI serial stream: process detach (nothing to do)
}
