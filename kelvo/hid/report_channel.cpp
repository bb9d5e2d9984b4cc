#include "kelvo/hid/report_channel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "kelvo/log/line.h"

namespace kelvo {

struct CReportChannel::Queue {
    explicit Queue(size_t limit) : capacity(limit) {}

    struct Entry {
        HidReport report;
        std::chrono::steady_clock::time_point arrived;
    };

    const size_t capacity;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> reports;
    uint64_t dropped = 0;
    // One log line per overflow, not one per dropped report; cleared once the
    // queue has drained.
    bool overflowLogged = false;
    bool takesEnded = false;
};

// One start of the dispatch thread. A stopped run stays stopped, so a thread that
// outlives its stop (a callback that stopped its own channel) cannot resume.
struct CReportChannel::Run {
    bool running = true;  // guarded by the queue's mutex
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a dispatch thread waits for a report before it looks at its run flag.
constexpr uint32_t kDispatchWaitMs = 100;

}  // namespace

CReportChannel::CReportChannel(uint8_t reportId, void* context, ReportCallback callback, size_t capacity)
    : reportId_(reportId),
      context_(context),
      callback_(callback),
      queue_(std::make_shared<Queue>(capacity)) {}

CReportChannel::~CReportChannel() {
    StopDispatch();
    Clear();
}

bool CReportChannel::DispatchRunning() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return run_ != nullptr && run_->running;
}

bool CReportChannel::StartDispatch() {
    if (!HasDispatcher()) return true;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        if (run_ != nullptr && run_->running) return true;
    }
    // A thread left from an earlier run has been joined by StopDispatch, or is the
    // calling thread itself leaving its callback; drop its owner (the latter
    // detaches, the thread holds what it uses).
    thread_.reset();
    auto run = std::make_shared<Run>();
    auto thread = std::make_unique<platform::Thread>();
    std::shared_ptr<Queue> queue = queue_;
    void* context = context_;
    ReportCallback callback = callback_;
    bool started = thread->Start(
        [queue, run, context, callback]() {
            for (;;) {
                HidReport report;
                {
                    std::unique_lock<std::mutex> lock(queue->mutex);
                    queue->changed.wait_for(lock, std::chrono::milliseconds(kDispatchWaitMs),
                                            [&] { return !run->running || !queue->reports.empty(); });
                    if (!run->running) return;
                    if (queue->reports.empty()) continue;
                    report = std::move(queue->reports.front().report);
                    queue->reports.pop_front();
                    if (queue->reports.empty()) queue->overflowLogged = false;
                }
                callback(context, report.data(), static_cast<uint32_t>(report.size()));
            }
        },
        "kelvo-channel");
    if (!started) {
        WriteLogLine("[CReportChannel::CReportChannel] Failed to create thread for report id %X, error=%u",
                     reportId_, static_cast<unsigned>(errno));
        return false;
    }
    std::lock_guard<std::mutex> lock(queue_->mutex);
    run_ = std::move(run);
    thread_ = std::move(thread);
    return true;
}

void CReportChannel::StopDispatch() {
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        if (run_ == nullptr) return;
        run_->running = false;
        run_.reset();
    }
    queue_->changed.notify_all();
    if (thread_ == nullptr) return;
    if (thread_->Id() == platform::CurrentThreadId()) {
        // Stopped from inside the callback: the thread ends once the callback
        // returns. Dropping its owner here detaches it.
        thread_.reset();
        return;
    }
    thread_->Join();
    thread_.reset();
}

void CReportChannel::Push(HidReport report) {
    const Clock::time_point arrived = Clock::now();
    bool logOverflow = false;
    size_t capacity = 0;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        if (queue_->capacity == kDiscard) return;
        while (queue_->reports.size() >= queue_->capacity) {
            queue_->reports.pop_front();
            ++queue_->dropped;
            if (!queue_->overflowLogged) {
                queue_->overflowLogged = true;
                logOverflow = true;
                capacity = queue_->capacity;
            }
        }
        queue_->reports.push_back({std::move(report), arrived});
    }
    queue_->changed.notify_one();
    if (logOverflow) {
        WriteLogLine(
            "[CReportChannel::Push] Queue of report id 0x%X is full (%u reports), dropping the oldest",
            reportId_, static_cast<unsigned>(capacity));
    }
}

bool CReportChannel::Take(HidReport* report, uint32_t milliseconds, Clock::time_point* arrived,
                          const std::atomic<bool>* cancelled) {
    if (report == nullptr) return false;
    std::unique_lock<std::mutex> lock(queue_->mutex);
    auto isCancelled = [&] { return cancelled != nullptr && cancelled->load(); };
    auto ready = [&] { return queue_->takesEnded || isCancelled() || !queue_->reports.empty(); };
    if (milliseconds == 0xFFFFFFFFu) {
        queue_->changed.wait(lock, ready);
    } else if (!queue_->changed.wait_until(lock, Clock::now() + std::chrono::milliseconds(milliseconds),
                                           ready)) {
        return false;
    }
    if (queue_->takesEnded || isCancelled()) return false;
    *report = std::move(queue_->reports.front().report);
    if (arrived != nullptr) *arrived = queue_->reports.front().arrived;
    queue_->reports.pop_front();
    if (queue_->reports.empty()) queue_->overflowLogged = false;
    return true;
}

void CReportChannel::EndTakes() {
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->takesEnded = true;
    }
    queue_->changed.notify_all();
}

void CReportChannel::Wake() {
    // Through the lock: a taker between its check and its wait still hears it.
    { std::lock_guard<std::mutex> lock(queue_->mutex); }
    queue_->changed.notify_all();
}

bool CReportChannel::TakesEnded() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->takesEnded;
}

void CReportChannel::Clear() {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    queue_->reports.clear();
    queue_->overflowLogged = false;
}

size_t CReportChannel::Size() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->reports.size();
}

uint64_t CReportChannel::Dropped() const {
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->dropped;
}

}  // namespace kelvo
