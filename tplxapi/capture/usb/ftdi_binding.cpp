/*
 * Shares one FTDI backend among its users by counting uses under a mutex, so binding and release
 * cannot overlap.
 */
#include "tplxapi/capture/usb/ftdi_binding.h"

#include <mutex>

namespace {

struct Binding {
    std::mutex mutex;
    CaptureFtdiBackendMaker maker = nullptr;
    std::shared_ptr<platform::FtdiBackend> backend;
    unsigned uses = 0;
};

Binding& TheBinding() {
    static Binding binding;
    return binding;
}

}  // namespace

std::shared_ptr<platform::FtdiBackend> AcquireCaptureFtdi() {
    Binding& b = TheBinding();
    std::lock_guard lock(b.mutex);
    if (!b.backend) {
        std::unique_ptr<platform::FtdiBackend> made = b.maker ? b.maker() : platform::MakeFtdiBackend();
        // Returns before the use is counted, so a failed acquire must not be paired with a
        // release.
        if (!made) return nullptr;
        b.backend = std::move(made);
    }
    ++b.uses;
    return b.backend;
}

void ReleaseCaptureFtdi() {
    Binding& b = TheBinding();
    std::lock_guard lock(b.mutex);
    if (b.uses == 0) return;
    if (--b.uses == 0) b.backend.reset();
}

void SetCaptureFtdiBackendMaker(CaptureFtdiBackendMaker maker) {
    Binding& b = TheBinding();
    std::lock_guard lock(b.mutex);
    // A backend already bound stays in use; the new maker serves the next bind.
    b.maker = maker;
}
