#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/device.h"
#include "tplx/tplx_error.h"

// The USB library as the bridge streams use it: one backend for the process while
// any stream holds a use (each connected stream holds exactly one), made on the
// first use and dropped with the last, so a later use sees the environment of its
// own time (ORVANE_VIRTUAL_HW).
struct UsbBackendMaker {
    std::unique_ptr<platform::UsbBackend> (*make)() = nullptr;
    std::vector<platform::UsbDeviceId> (*bridgeIds)() = nullptr;
};

class UsbBackendBinding {
  public:
    static UsbBackendBinding& Instance();

    // Sets how backends are made (null functions: no USB library at all) and
    // returns the previous maker. Uses already held keep their backend.
    UsbBackendMaker SetMaker(UsbBackendMaker maker);

    // Takes a use: 0 with the backend, or 26 EErrorStreamLibrary (no use taken)
    // when there is no maker or the USB library cannot be loaded.
    EError Acquire(std::shared_ptr<platform::UsbBackend>* backend);
    void Release();
    uint32_t UseCount();

    // For enumeration without a use: the bound backend, else a fresh one; null
    // when none can be made.
    std::shared_ptr<platform::UsbBackend> Peek();
    // The bridges' USB ids (all devices when no maker gives them).
    std::vector<platform::UsbDeviceId> BridgeIds();

  private:
    std::mutex mutex_;
    UsbBackendMaker maker_;
    std::shared_ptr<platform::UsbBackend> backend_;
    uint32_t uses_ = 0;
};
