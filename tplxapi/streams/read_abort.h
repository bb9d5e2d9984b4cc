#pragma once

#include <atomic>
#include <functional>
#include <utility>

// The signal that wakes a transport's blocked raw Read (manual reset). A transport
// makes one and hands it to its base, which sets and resets it through option 10000.
class StreamReadAbort {
  public:
    virtual ~StreamReadAbort() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual bool IsSet() const = 0;
};

// A read-abort flag whose setting also cancels the transfer under way, for the
// transports whose blocked read a cancel ends at once.
class CancellingReadAbort final : public StreamReadAbort {
  public:
    explicit CancellingReadAbort(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    void Set() override {
        set_.store(true);
        cancel_();
    }
    void Reset() override { set_.store(false); }
    bool IsSet() const override { return set_.load(); }

  private:
    std::function<void()> cancel_;
    std::atomic<bool> set_{false};
};
