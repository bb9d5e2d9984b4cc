/*
 * Counts the calls running inside handles and the objects made from them, so that teardown can
 * shut out new calls and wait for the running ones. One mutex guards both maps. Teardown marks an
 * entry retiring, sleeps on callLeft_ until its count is zero, then erases it. Each successful
 * Enter or EnterOwned must be paired with one matching leave, or that wait never ends.
 */
#include "platform/threads/handle_table.h"

#include <new>

namespace platform {

void HandleTable::Register(const void* handle) {
    std::lock_guard lock(mutex_);
    live_[handle] = Entry{};
}

bool HandleTable::ClaimForDestroy(const void* handle) {
    std::lock_guard lock(mutex_);
    auto it = live_.find(handle);
    if (it == live_.end() || it->second.retiring) return false;
    // Test and set under one lock, so of two racing threads only one gets true. The entry stays in
    // the map so calls still inside can count themselves out.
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
    // Runs without the mutex: the calls it ends need that mutex in Leave to get out.
    if (endCalls) endCalls();
    std::unique_lock lock(mutex_);
    callLeft_.wait(lock, [&] {
        auto it = live_.find(handle);
        return it == live_.end() || it->second.calls == 0;
    });
    live_.erase(handle);
    // Calls on its objects counted as calls inside it: none is left.
    std::erase_if(owned_, [handle](const auto& item) { return item.second.owner == handle; });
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
    // Waiters for different handles share this condition, so waking just one could pick a thread
    // whose count has not changed.
    callLeft_.notify_all();
}

bool HandleTable::RegisterOwned(const void* object, const void* owner) {
    std::lock_guard lock(mutex_);
    try {
        owned_[object] = OwnedEntry{owner, Entry{}};
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void HandleTable::RetireOwned(const void* object, const void* owner) {
    std::unique_lock lock(mutex_);
    auto it = owned_.find(object);
    if (it == owned_.end() || it->second.owner != owner) return;
    it->second.use.retiring = true;
    callLeft_.wait(lock, [&] {
        auto found = owned_.find(object);
        return found == owned_.end() || found->second.use.calls == 0;
    });
    owned_.erase(object);
}

const void* HandleTable::EnterOwned(const void* object) {
    std::lock_guard lock(mutex_);
    auto it = owned_.find(object);
    if (it == owned_.end() || it->second.use.retiring) return nullptr;
    // Both entries are checked before either count rises, so a refusal leaves nothing to undo.
    auto owner = live_.find(it->second.owner);
    if (owner == live_.end() || owner->second.retiring) return nullptr;
    ++it->second.use.calls;
    ++owner->second.calls;
    return it->second.owner;
}

void HandleTable::LeaveOwned(const void* object, const void* owner) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = owned_.find(object); it != owned_.end()) --it->second.use.calls;
        if (auto it = live_.find(owner); it != live_.end()) --it->second.calls;
    }
    callLeft_.notify_all();
}

}  // namespace platform
