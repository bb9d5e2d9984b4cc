#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/threads/thread.h"

namespace kelvo {

// One whole input report as read from the device (report ID first).
using HidReport = std::vector<uint8_t>;

// Called on a channel's dispatch thread with every report of the channel.
using ReportCallback = void (*)(void* context, const uint8_t* report, uint32_t length);

// The queue of one report ID: a bounded first-in first-out list of reports,
// taken by GetReport or handed one at a time to a callback on its own thread.
class CReportChannel {
  public:
    // A peer that floods or a callback that stalls must not grow memory without
    // limit: past this many reports the oldest are dropped.
    static constexpr size_t kDefaultCapacity = 4096;
    // A channel of this capacity keeps nothing: reports of its ID that no one
    // here takes are dropped without a word.
    static constexpr size_t kDiscard = 0;

    // A dispatch thread exists only when both context and callback are given.
    CReportChannel(uint8_t reportId, void* context, ReportCallback callback,
                   size_t capacity = kDefaultCapacity);
    // Stops the dispatch thread and discards the queued reports.
    virtual ~CReportChannel();
    CReportChannel(const CReportChannel&) = delete;
    CReportChannel& operator=(const CReportChannel&) = delete;

    uint8_t ReportId() const { return reportId_; }
    bool HasDispatcher() const { return callback_ != nullptr && context_ != nullptr; }
    bool DispatchRunning() const;

    // Starts the dispatch thread (nothing without a callback, or when it runs).
    // False when the thread could not be created.
    bool StartDispatch();
    // Stops the dispatch thread: after it returns the callback is no longer
    // running, unless StopDispatch was called from inside the callback, whose
    // thread ends as soon as the callback returns.
    void StopDispatch();

    // Queues a report at the back, stamped with the time it came, and wakes one taker.
    void Push(HidReport report);
    // Takes the oldest report, waiting at most the milliseconds (0xFFFFFFFF: no
    // limit). False when none came in time or the takes were ended. `arrived`,
    // when given, is when the report was pushed: how long it waited for a taker
    // is the taker's delay, not the sender's.
    // `cancelled`, when given, ends this take as soon as it is set and Wake is
    // called (false is returned): one taker gives up, the others go on.
    bool Take(HidReport* report, uint32_t milliseconds,
              std::chrono::steady_clock::time_point* arrived = nullptr,
              const std::atomic<bool>* cancelled = nullptr);
    // Wakes every take to look at its cancel flag.
    void Wake();
    // Ends every take, waiting or to come, at once (the device is going away).
    void EndTakes();
    bool TakesEnded() const;
    void Clear();
    size_t Size() const;
    // Reports dropped because the queue was full, over the channel's life.
    uint64_t Dropped() const;

  private:
    struct Queue;
    struct Run;

    const uint8_t reportId_;
    void* const context_;
    const ReportCallback callback_;
    // Shared with the dispatch thread, which may outlive the channel when the
    // channel is dropped from inside its own callback.
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<Run> run_;
    std::unique_ptr<platform::Thread> thread_;
};

}  // namespace kelvo
