#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ftdi/device.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"
#include "tplxapi/capture/usb/look_ahead.h"
#include "tplxapi/capture/usb/ring_buffer.h"
#include "tplxapi/capture/usb/stream_interface.h"
#include "tplxapi/engine/timeout.h"

// The FTDI byte port under a live capture adapter. A receive thread moves every
// byte the device sends into the ring buffer as soon as it arrives; the adapter's
// thread takes them one at a time with `read`, writes short commands with
// `writeBytes`, and has a stalled device reset with `clear`.
class USB_Port : public CBrindleStreamInterface {
  public:
    using ResetCallback = void (*)(void* context);

    // Silence before the receive thread resets the device.
    static constexpr int64_t kReadTimeoutMicroseconds = 5000000;
    // Longest time clear and start wait for the receive thread while it is not
    // resetting the device. A reset under way is waited for to its end: each of
    // its steps (the wake-up write, the purge, the drain) is bounded by the
    // device's own time-outs, and on a loaded host they may take longer than this.
    static constexpr uint32_t kThreadWaitMs = 10000;

    USB_Port();
    ~USB_Port() override;
    USB_Port(const USB_Port&) = delete;
    USB_Port& operator=(const USB_Port&) = delete;

    bool clear() override;
    int writeBytes(const uint8_t* bytes, size_t length) override;
    void close() override;
    bool isOpen() const override;
    bool setBufferSize(size_t size) override;
    void releaseDriver() override;
    bool openByIndex(int index) override;
    bool openByDescription(const char* description) override;
    int readCleared(uint32_t* out) override;
    int read(uint8_t* out) override;
    int peekAt(size_t offset, uint8_t* out) override;
    const char* getErrorText() const override;
    bool setErrorText(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void ReceiveReadThreadRun() override;
    bool start() override;
    uint32_t getRxQueue() override;
    uint32_t getResetCount() const override { return resetCount_.load(); }
    bool dataLost() const override { return dataLost_.load(); }
    size_t available() const override { return ring_.Available(); }
    virtual void reset(bool drain);

    // Set by the adapter before start: writes its wake-up bytes at every reset.
    void setResetCallback(ResetCallback callback, void* context);

  private:
    bool OpenDevice(const std::string& path);
    // Takes the ring's next byte, waiting for it as read does.
    int TakeFromRing(uint8_t* out);
    void HandleBufferLimits(size_t queued);
    // Whether the device's `queued` bytes must wait for the reader to make room.
    bool MustWaitForReader(size_t queued) const;
    // Waits (at most a second) until the reader has made room for them, a reset is
    // asked for, or the port closes.
    void WaitForReader(size_t queued);
    // Returns the request's number; the reset is done once resetsDone_ reaches it.
    uint64_t RequestReset(const char* reason);
    // Waits for the receive thread's started event while the thread runs; with a
    // request number, until that reset (or a later one) has been done.
    bool WaitForThread(uint64_t reset = 0);

    std::shared_ptr<platform::FtdiBackend> backend_;  // one use of the FTDI library
    std::unique_ptr<platform::FtdiDevice> device_;
    ReceiveRingBuffer ring_;
    platform::Thread thread_;
    std::atomic<bool> running_{false};
    // The thread that opened the port (the adapter's reader).
    uint32_t clientThread_ = 0;
    bool readThreadRaised_ = false;
    std::atomic<bool> clientThreadRaised_{false};
    platform::Event started_{platform::EventReset::kAuto};
    platform::Event dataAvailable_{platform::EventReset::kAuto};
    platform::Event spaceAvailable_{platform::EventReset::kAuto};
    platform::Event resume_{platform::EventReset::kManual};
    std::atomic<bool> resetRequest_{false};
    std::atomic<bool> resetting_{false};  // the receive thread is inside reset()
    std::atomic<bool> clearAsked_{false};  // a clear asked for the next reset
    // Resets asked for and the last one served: a request that comes while a reset
    // runs is served by the next one, never taken as done by the one under way.
    std::atomic<uint64_t> resetsAsked_{0};
    std::atomic<uint64_t> resetsDone_{0};
    std::string resetReason_;  // under lock_
    // What peekAt took out of the ring; read empties it first. Reader's thread only.
    LookAheadStore ahead_;
    // Counts the ring's discards (each after the discard): bytes taken before the
    // count moved on may be older than the reset.
    std::atomic<uint64_t> discards_{0};
    std::atomic<bool> waitingForSpace_{false};
    std::atomic<bool> dataLost_{false};
    uint32_t idlePolls_ = 0;
    uint32_t waitCount_ = 0;
    std::atomic<uint32_t> resetCount_{0};
    Timeout readTimeout_;
    std::mutex writeLock_;
    mutable std::mutex lock_;  // the error text, the reset reason, the callback
    ResetCallback resetCallback_ = nullptr;
    void* resetContext_ = nullptr;
    std::string errorText_;
};
