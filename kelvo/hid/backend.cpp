/*
 * Picks the backend under one mutex, the override before the platform's, and hands out a
 * shared_ptr, so replacing the override never destroys a backend that a caller still holds.
 */
#include "kelvo/hid/backend.h"

#include <mutex>
#include <utility>

namespace kelvo {

namespace {

std::mutex& BackendMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<platform::HidBackend>& OverrideBackend() {
    static std::shared_ptr<platform::HidBackend> backend;
    return backend;
}

std::shared_ptr<platform::HidBackend>& PlatformBackend() {
    static std::shared_ptr<platform::HidBackend> backend;
    return backend;
}

}  // namespace

std::shared_ptr<platform::HidBackend> CurrentHidBackend() {
    std::lock_guard<std::mutex> lock(BackendMutex());
    if (OverrideBackend() != nullptr) return OverrideBackend();
    // Made on first need and kept, so an override set before that avoids building it.
    if (PlatformBackend() == nullptr) PlatformBackend() = platform::MakeHidBackend();
    return PlatformBackend();
}

void SetHidBackendForTesting(std::shared_ptr<platform::HidBackend> backend) {
    std::lock_guard<std::mutex> lock(BackendMutex());
    OverrideBackend() = std::move(backend);
}

}  // namespace kelvo
