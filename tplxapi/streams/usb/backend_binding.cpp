/*
 * Shares one counted USB backend among streams, and also serves enumeration that takes no use.
 * Acquire builds and probes a backend when the count is zero, and each successful Acquire needs
 * one Release. Peek and BridgeIds leave the count alone. One mutex guards the maker, the backend
 * and the count together.
 */
#include "tplxapi/streams/usb/backend_binding.h"

#include <new>

UsbBackendBinding& UsbBackendBinding::Instance() {
    static UsbBackendBinding binding;
    return binding;
}

UsbBackendMaker UsbBackendBinding::SetMaker(UsbBackendMaker maker) {
    std::lock_guard lock(mutex_);
    std::swap(maker_, maker);
    return maker;
}

EError UsbBackendBinding::Acquire(std::shared_ptr<platform::UsbBackend>* backend) {
    std::lock_guard lock(mutex_);
    if (uses_ == 0) {
        if (!maker_.make) return EErrorStreamLibrary;
        std::shared_ptr<platform::UsbBackend> made;
        try {
            // Runs with mutex_ held, so two first uses cannot make two backends; the maker must
            // not call back into this binding.
            made = maker_.make();
        } catch (const std::bad_alloc&) {
            return EErrorNotEnoughMem;
        }
        if (!made) return EErrorStreamLibrary;
        // A library that cannot be loaded or initialised shows in its listing.
        std::vector<platform::UsbDeviceId> ids =
            maker_.bridgeIds ? maker_.bridgeIds() : std::vector<platform::UsbDeviceId>{};
        std::vector<platform::UsbDeviceInfo> devices;
        if (made->Enumerate(ids, devices).status == platform::UsbStatus::kNoLibrary)
            return EErrorStreamLibrary;
        // Stored only after the probe, so a failure above leaves backend_ null and uses_ at 0.
        backend_ = std::move(made);
    }
    ++uses_;
    if (backend) *backend = backend_;
    return ESuccess;
}

void UsbBackendBinding::Release() {
    std::shared_ptr<platform::UsbBackend> last;
    {
        std::lock_guard lock(mutex_);
        if (uses_ == 0) return;
        // With two uses, the first release goes from 2 to 1 and keeps backend_; the second reaches
        // 0 and moves it into last.
        if (--uses_ == 0) last.swap(backend_);
    }
    // Dropped outside the lock: a stream may still hold it until its device closes.
}

uint32_t UsbBackendBinding::UseCount() {
    std::lock_guard lock(mutex_);
    return uses_;
}

std::shared_ptr<platform::UsbBackend> UsbBackendBinding::Peek() {
    std::unique_ptr<platform::UsbBackend> (*make)() = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (backend_) return backend_;
        // A backend made from this copy is not stored in backend_, so two calls without a use make
        // two.
        make = maker_.make;
    }
    if (!make) return nullptr;
    try {
        return std::shared_ptr<platform::UsbBackend>(make());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::vector<platform::UsbDeviceId> UsbBackendBinding::BridgeIds() {
    std::vector<platform::UsbDeviceId> (*ids)() = nullptr;
    {
        std::lock_guard lock(mutex_);
        ids = maker_.bridgeIds;
    }
    return ids ? ids() : std::vector<platform::UsbDeviceId>{};
}
