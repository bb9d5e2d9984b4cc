// The capture port's receive thread: moves the device's bytes into the ring buffer,
// keeps both threads' priorities in step with the queues, and resets a stalled device.

#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/usb/port.h"
#include "tplxapi/capture/usb/priority.h"
#include "tplxapi/capture/usb/trace_bits.h"

namespace {

constexpr uint32_t kIdlePollsBeforeWaiting = 1000;
constexpr uint32_t kRxWaitMs = 5;
constexpr uint32_t kWaitCountThreshold = 10;
constexpr uint32_t kSpaceWaitMs = 1000;
constexpr uint32_t kSpaceSliceMs = 5;
constexpr size_t kDrainPiece = 4096;
constexpr size_t kRaiseReadThreadAt = 31745;
constexpr size_t kLowerReadThreadBelow = 12697;

}  // namespace

void USB_Port::ReceiveReadThreadRun() {
    // Held until start (or close).
    while (!resume_.Wait(100)) {
        if (!running_) return;
    }
    // The finest timer this thread can have: its 5 ms waits should not stretch.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    readThreadRaised_ = RaiseCaptureThreadPriority(platform::CurrentThreadId(), "ReadThread");
    reset(true);
    readTimeout_.Start();
    started_.Set();
    if (!running_) return;

    size_t queued = 0;
    bool fullTraced = false;
    while (running_) {
        if (resetRequest_.exchange(false)) {
            // Every request made up to here is served by this reset; one made while it
            // runs sets the flag again and gets a reset of its own.
            std::string reason;
            uint64_t asked;
            {
                std::lock_guard lock(lock_);
                reason = resetReason_;
                asked = resetsAsked_.load();
            }
            reset(true);
            // After a command's clear, silence is counted from the clear: time
            // spent before it says nothing of the stream after it, and a reset
            // right behind the clear would throw the command's answer away.
            // Resets for silence leave the count running, so a device that stays
            // silent still gets its read-timeout reset.
            if (clearAsked_.exchange(false)) readTimeout_.Start();
            resetsDone_ = asked;
            started_.Set();
            CaptureLogger().Log("           USB_Port::ReceiveReadThreadRun: m_bResetControllerRequest: %s",
                                reason.c_str());
            queued = 0;
        }
        if (readTimeout_.ElapsedMicroseconds() > kReadTimeoutMicroseconds) {
            RequestReset("USB Read timeout");
            readTimeout_.Start();
        }
        if ((!ring_.IsEmpty() && queued == 0) || idlePolls_ > kIdlePollsBeforeWaiting) {
            // Silence counts towards a reset only while the reader has taken every byte:
            // a reset with bytes still in the ring (or looked at ahead) would throw good
            // data away.
            if (device_->WaitForData(kRxWaitMs).Ok() || !ring_.IsEmpty() || ahead_.Count() != 0) {
                waitCount_ = 0;
            } else if (++waitCount_ >= kWaitCountThreshold) {
                RequestReset("Wait Count Threshold");
                waitCount_ = 0;
            }
        }
        queued = device_->BytesWaiting();
        if (ring_.IsFull()) {
            waitingForSpace_ = true;
            if (!fullTraced && PortTraceOn(kPortTraceFull)) {
                CaptureLogger().Log("           USB_Port::ReceiveReadThreadRun: ring buffer full, RxQueue=%zu", queued);
            }
            fullTraced = true;
            WaitForReader(queued);
            continue;
        }
        if (fullTraced && PortTraceOn(kPortTraceFull)) {
            CaptureLogger().Log("           USB_Port::ReceiveReadThreadRun: ring buffer not full, RxQueue=%zu", queued);
        }
        fullTraced = false;
        if (queued == 0) {
            ++idlePolls_;
            continue;
        }
        HandleBufferLimits(queued);
        if (MustWaitForReader(queued)) {
            // Going round at once would only ask the device again and again while
            // the reader is behind.
            WaitForReader(queued);
            continue;
        }
        const size_t count = std::min(queued, ring_.ContiguousFree());
        if (count == 0) continue;
        const platform::FtdiResult result = device_->Read({ring_.WritePointer(), count});
        if (!result.Ok() && result.length == 0) {
            ring_.OnReadFailed();
            continue;
        }
        ring_.AdvanceWrite(result.length);
        idlePolls_ = 0;
        dataAvailable_.Set();
        readTimeout_.Start();
    }
    if (readThreadRaised_) RestoreCaptureThreadPriority(platform::CurrentThreadId(), "ReadThread");
}

bool USB_Port::MustWaitForReader(size_t queued) const {
    if (ring_.IsFull()) return true;
    // Bytes that fit neither up to the ring's end nor round it (the reader still at
    // its start) wait for the reader to move. Only while it has bytes to take: an
    // empty ring at position 0 would never make room, and the device queue would
    // only grow until a reset threw it away.
    return queued > ring_.ContiguousFree() && !ring_.HasFree(queued) && !ring_.IsEmpty();
}

void USB_Port::WaitForReader(size_t queued) {
    waitingForSpace_ = true;
    // The reader may make room without seeing the flag (its byte and our flag cross
    // in the store buffers): look at the ring again every few milliseconds rather
    // than trust the signal alone for the whole second. A reset asked for meanwhile
    // (a command's clear, a purge) is served at once: a reader that is behind must
    // never hold the caller's commands up.
    for (uint32_t waited = 0; waited < kSpaceWaitMs && running_ && !resetRequest_ && MustWaitForReader(queued);
         waited += kSpaceSliceMs) {
        if (spaceAvailable_.Wait(kSpaceSliceMs)) break;
    }
    // The reader's delay, not a silent device: it never counts towards a reset.
    readTimeout_.Start();
}

void USB_Port::HandleBufferLimits(size_t queued) {
    const bool trace = PortTraceOn(kPortTracePriority);
    if (queued >= kRaiseReadThreadAt && !readThreadRaised_) {
        readThreadRaised_ = RaiseCaptureThreadPriority(platform::CurrentThreadId(), "ReadThread");
        if (trace) CaptureLogger().Log("ReadThread HIGHEST RxQueue=%lu", static_cast<unsigned long>(queued));
    } else if (queued < kLowerReadThreadBelow && readThreadRaised_) {
        RestoreCaptureThreadPriority(platform::CurrentThreadId(), "ReadThread");
        readThreadRaised_ = false;
        if (trace) CaptureLogger().Log("ReadThread NORMAL  RxQueue=%lu", static_cast<unsigned long>(queued));
    }
    const size_t fill = ring_.Available();
    const size_t capacity = ring_.Size();
    if (fill > capacity / 2 && !clientThreadRaised_) {
        RaiseCaptureThreadPriority(clientThread_, "ClientThread");
        clientThreadRaised_ = true;
        if (trace) CaptureLogger().Log("ClientThread HIGHEST RxQueue=%lu", static_cast<unsigned long>(queued));
        std::this_thread::yield();
    } else if (fill < capacity / 5 && clientThreadRaised_) {
        RestoreCaptureThreadPriority(clientThread_, "ClientThread");
        clientThreadRaised_ = false;
        if (trace) CaptureLogger().Log("ClientThread NORMAL  RxQueue=%lu", static_cast<unsigned long>(queued));
    }
}

void USB_Port::reset(bool drain) {
    resetting_ = true;
    EventLogger& log = CaptureLogger();
    log.LogEntry("USB_Port::reset");
    if (PortTraceOn(kPortTraceResetState)) {
        log.Log("           USB_Port::reset: m_ReadBuffer: uWrite %6zu, uRead %6zu, uSize=%zu, pWrite=%p, RxQueue=%zu\n",
                ring_.WritePosition(), ring_.ReadPosition(), ring_.Size(), static_cast<void*>(ring_.WritePointer()),
                device_ ? device_->BytesWaiting() : 0);
    }
    ResetCallback callback;
    void* context;
    {
        std::lock_guard lock(lock_);
        callback = resetCallback_;
        context = resetContext_;
    }
    if (callback) callback(context);
    ++resetCount_;
    if (device_) {
        device_->Purge(platform::kFtdiPurgeReceive);
        if (drain) {
            std::vector<uint8_t> piece(kDrainPiece);
            // Bounded: a device that never stops sending must not hold the reset for ever.
            for (int pieces = 0; pieces < 1024; ++pieces) {
                const size_t queued = device_->BytesWaiting();
                if (queued == 0) break;
                const platform::FtdiResult result = device_->Read({piece.data(), std::min(queued, kDrainPiece)});
                if (result.length == 0) break;
                if (PortTraceOn(kPortTraceDrained)) {
                    std::string text;
                    char hex[4];
                    log.Log("           USB_Port::reset: Dumped %d bytes:", static_cast<int>(result.length));
                    for (size_t i = 0; i < result.length; ++i) {
                        std::snprintf(hex, sizeof hex, "%02X ", piece[i]);
                        text += hex;
                        if (i % 19 == 18 || i + 1 == result.length) {
                            log.Log("%s", text.c_str());
                            text.clear();
                        }
                    }
                }
            }
        }
    }
    // The reader may be taking bytes right now: drop them on its side, never rewind
    // under it.
    ring_.Discard();
    discards_.fetch_add(1, std::memory_order_release);
    dataLost_ = true;
    resetting_ = false;
    log.LogExit("USB_Port::reset");
}
