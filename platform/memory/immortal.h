#pragma once

#include <new>
#include <utility>

namespace platform {

// A process-wide object that is never destroyed, so other objects' destructors
// can still use it during exit, and that lives in the static storage of the
// module holding it rather than on the heap: a library that is unloaded (the
// reflash engine is loaded and released per device) then leaves nothing behind
// but what the object itself allocated.
template <typename T>
class Immortal {
  public:
    template <typename... Args>
    explicit Immortal(Args&&... args) : object_(new (storage_) T(std::forward<Args>(args)...)) {}
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() { return *object_; }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
    T* object_;
};

}  // namespace platform
