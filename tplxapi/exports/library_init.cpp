// Start-up and shutdown of the bridge library when it is loaded and unloaded.
//
// Every process-wide object of the library is a function-local static or a
// constant-initialised atomic, so nothing here depends on the order in which
// translation units are initialised.
#include "tplxapi/exports/library_init.h"

#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/diagnostics/trace.h"

namespace {

__attribute__((constructor)) void LibraryLoad() {
    StartTraceClock();
    DebugPrintInit();
    LibraryAttachStreams();
}

__attribute__((destructor)) void LibraryUnload() {
    LibraryDetachStreams();
    DebugPrintShutdown();
}

}  // namespace
