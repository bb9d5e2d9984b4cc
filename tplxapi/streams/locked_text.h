#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// A text shared between threads. Readers get their own copy, so the pointer a
// thread got stays valid while other threads set new texts; it changes only when
// the same thread asks again.
class LockedText {
  public:
    LockedText();
    ~LockedText();
    LockedText(const LockedText&) = delete;
    LockedText& operator=(const LockedText&) = delete;

    void Assign(const std::string& text);
    void Assign(const char* text);
    void Append(const std::string& text);
    // Removes count characters from position (clipped to the text).
    void Erase(size_t position, size_t count);

    // Copies the text into the calling thread's own string and returns it; "" when
    // that string cannot be made.
    const char* GetThreadCopy() const;
    // A copy for callers that keep it themselves.
    std::string Get() const;

  private:
    mutable std::mutex mutex_;
    std::string text_;
    // Keys the threads' copies; never reused, unlike an address.
    const uint64_t serial_;
};
