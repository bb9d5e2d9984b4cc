#include "platform/threads/handle_table.h"

namespace platform {

void HandleTable::Register(const void* handle) {
    std::lock_guard lock(mutex_);
    live_[handle] = Entry{};
}

bool HandleTable::ClaimForDestroy(const void* handle) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end() || it->second.retiring) return false;
    it->second.retiring = true;
    return true;
}

void HandleTable::Retire(const void* handle, const std::function<void()>& endCalls) {
    {
        std::lock_guard lock(mutex_);
        auto it = live_.find(handle);
        if (it == live_.end()) return;
        it->second.retiring = true;
    }
    if (endCalls) endCalls();
    std::unique_lock lock(mutex_);
    callLeft_.wait(lock, [&] {
        auto it = live_.find(handle);
        return it == live_.end() || it->second.calls == 0;
    });
    live_.erase(handle);
}

bool HandleTable::Enter(const void* handle) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end() || it->second.retiring) return false;
    ++it->second.calls;
    return true;
}

void HandleTable::Leave(const void* handle) {
    {
        std::lock_guard lock(mutex_);
        auto it = live_.find(handle);
        if (it != live_.end()) --it->second.calls;
    }
    callLeft_.notify_all();
}

}  // namespace platform
