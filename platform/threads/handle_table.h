#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>

namespace platform {

// The live objects a library hands out as opaque handles, and the calls inside
// each: an object is freed only once no call is inside it, and a call on a
// handle that was destroyed (or never was one) is refused instead of touching
// freed memory.
class HandleTable {
  public:
    // A new handle: calls may use it from now on.
    void Register(const void* handle);
    // Claims a live handle for destruction: false for an unknown one, or one
    // another thread is destroying already. No new call gets in from now on.
    bool ClaimForDestroy(const void* handle);
    // Refuses new calls (when not claimed already), runs endCalls so the calls
    // inside end promptly, waits for them to leave and forgets the handle.
    void Retire(const void* handle, const std::function<void()>& endCalls);
    // A call enters a live handle: false for unknown and retiring ones.
    bool Enter(const void* handle);
    void Leave(const void* handle);

    // An object made from a live handle (a transaction) that callers reach
    // without the handle: a call on it is a call inside its owner too, so the
    // owner's Retire waits for it and then forgets the object. False when
    // memory runs out (the object is then not reachable).
    bool RegisterOwned(const void* object, const void* owner);
    // Refuses new calls on an object of owner, waits for those inside to leave
    // and forgets it (before the owner frees it). Nothing for another owner's.
    void RetireOwned(const void* object, const void* owner);
    // A call enters an owned object: its owner, or null for an unknown or
    // retiring object and for one whose owner is retiring.
    const void* EnterOwned(const void* object);
    void LeaveOwned(const void* object, const void* owner);

  private:
    struct Entry {
        int calls = 0;
        bool retiring = false;
    };
    struct OwnedEntry {
        const void* owner = nullptr;
        Entry use;
    };
    std::mutex mutex_;
    std::condition_variable callLeft_;
    // A map owns no memory while empty, so a table with no handles left holds none.
    std::map<const void*, Entry> live_;
    std::map<const void*, OwnedEntry> owned_;
};

// One call inside a handle of table, for its scope: null when it may not enter.
template <class T>
class HandleUse {
  public:
    HandleUse(HandleTable& table, T* handle) : table_(table) {
        if (handle && table_.Enter(handle)) object_ = handle;
    }
    ~HandleUse() {
        if (object_) table_.Leave(object_);
    }
    HandleUse(const HandleUse&) = delete;
    HandleUse& operator=(const HandleUse&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    HandleTable& table_;
    T* object_ = nullptr;
};

// One call on an object owned by a handle of table (see RegisterOwned), for its
// scope: null when it may not enter.
template <class T>
class OwnedUse {
  public:
    OwnedUse(HandleTable& table, T* object) : table_(table) {
        if (object && (owner_ = table_.EnterOwned(object))) object_ = object;
    }
    ~OwnedUse() {
        if (object_) table_.LeaveOwned(object_, owner_);
    }
    OwnedUse(const OwnedUse&) = delete;
    OwnedUse& operator=(const OwnedUse&) = delete;

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    HandleTable& table_;
    const void* owner_ = nullptr;
    T* object_ = nullptr;
};

}  // namespace platform
