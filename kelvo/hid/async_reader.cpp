/*
 * One thread reads input reports from a HID connection and sorts them by their first byte, the
 * report ID, into channels. Each channel either feeds a callback or is emptied by callers waiting
 * in GetReport. Channels have to be added before Start, because the thread works on its own copy
 * of the map. mutex_ guards the map and the running state and is held briefly, while
 * startStopMutex_ keeps whole Start and Stop calls apart and is taken first. The connection is a
 * plain pointer, so it must outlive the reading thread, which Stop waits for.
 */
#include "kelvo/hid/async_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "kelvo/hid/connection.h"
#include "kelvo/log/line.h"
#include "kelvo/hid/report.h"

namespace kelvo {

namespace {

// Short, so that Stop takes effect within about one read.
constexpr uint32_t kReadTimeoutMs = 100;
// Back-off after a failed read, so that a failing device never spins a core.
constexpr uint32_t kFirstBackoffMs = 10;
// The pauses double up to this limit: 10, 20, 40, then 50 ms, because the next doubling to 80 is
// cut down.
constexpr uint32_t kMaxBackoffMs = 50;


}  // namespace

// What the reading thread shares with its owner; it holds its own reference.
struct CAsyncHIDReader::Shared {
    // With manual reset the event stays set once signalled, so the loop test and the back-off wait
    // both see it. It needs no reset, as each Start that launches a thread makes a new Shared.
    platform::Event stop{platform::EventReset::kManual};
    // Atomic because the reading thread sets it without holding mutex_.
    std::atomic<bool> lost{false};
};

CAsyncHIDReader::CAsyncHIDReader(CHIDConnection* connection) : connection_(connection) {}

CAsyncHIDReader::~CAsyncHIDReader() {
    Stop();
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The channels are moved out under the lock but destroyed after it is released, since
        // ending a channel may wait for a callback that itself calls a function taking mutex_.
        channels.swap(channels_);
    }
    // Dropping a channel stops its thread; a channel whose callback is deleting
    // this reader lets its own thread run out on its own.
    channels.clear();
}

EHidStatus CAsyncHIDReader::AddChannel(uint8_t reportId, void* context, ReportCallback callback,
                                       size_t capacity) {
    std::shared_ptr<CReportChannel> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A change is refused while running, as the reading thread would go on using the map it
        // was given at the start.
        if (running_) return EHidStatus::kListenerChangeRefused;
        auto channel = std::make_shared<CReportChannel>(reportId, context, callback, capacity);
        auto& slot = channels_[reportId];
        // The replaced channel is kept in old, declared outside the locked block, so its
        // destructor runs after mutex_ is released. For a new ID the slot is null and there is
        // nothing to release.
        old = std::move(slot);
        slot = std::move(channel);
    }
    return EHidStatus::kSuccess;
}

EHidStatus CAsyncHIDReader::AddChannel(std::shared_ptr<CReportChannel> channel) {
    if (channel == nullptr) return EHidStatus::kInvalidArgument;
    std::shared_ptr<CReportChannel> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return EHidStatus::kListenerChangeRefused;
        auto& slot = channels_[channel->ReportId()];
        old = std::move(slot);
        slot = std::move(channel);
    }
    return EHidStatus::kSuccess;
}

bool CAsyncHIDReader::HasChannel(uint8_t reportId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.count(reportId) != 0;
}

std::shared_ptr<CReportChannel> CAsyncHIDReader::FindChannel(uint8_t reportId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(reportId);
    return it == channels_.end() ? nullptr : it->second;
}

bool CAsyncHIDReader::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

bool CAsyncHIDReader::DeviceLost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The answer survives Stop, since shared_ is kept until the next Start replaces it. Before the
    // first Start it is false.
    return shared_ != nullptr && shared_->lost.load();
}

EHidStatus CAsyncHIDReader::Start() {
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return EHidStatus::kSuccess;
        channels = channels_;
    }
    // A report length of 0 is refused because the reading thread looks at buffer[0], which needs a
    // buffer of at least one byte.
    if (connection_ == nullptr || connection_->InputReportByteLength() == 0) {
        WriteLogLine("[CAsyncHIDReader::Start] Failed to start reading thread, error=%u", 0u);
        return EHidStatus::kSystemCallFailed;
    }
    // Dispatch starts before the reading thread, so the first report already finds its channel
    // being served.
    for (auto& [id, channel] : channels) {
        // A channel whose thread fails stays without it (logged by the channel).
        channel->StartDispatch();
    }
    auto shared = std::make_shared<Shared>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
        shared_ = shared;
    }
    CHIDConnection* connection = connection_;
    bool started =
        thread_.Start([shared, connection, channels]() { ReadingThreadProc(shared, connection, channels); },
                      "kelvo-reader");
    if (!started) {
        // errno is saved at once, before the locking, the stopping of channels and the logging can
        // overwrite it.
        unsigned error = static_cast<unsigned>(errno);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
        for (auto& [id, channel] : channels) channel->StopDispatch();
        WriteLogLine("[CAsyncHIDReader::Start] Failed to start reading thread, error=%u", error);
        return EHidStatus::kSystemCallFailed;
    }
    return EHidStatus::kSuccess;
}

EHidStatus CAsyncHIDReader::Stop() {
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels;
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return EHidStatus::kSuccess;
        running_ = false;
        channels = channels_;
        shared = shared_;
    }
    // The event must be set before the join; otherwise the loop would go on reading and the join
    // would not return.
    shared->stop.Set();
    // The reading thread runs no callbacks, so it is never the caller; it leaves
    // within one read time-out. Waiting for it without a limit means nothing it
    // uses is freed under it.
    if (thread_.Id() != platform::CurrentThreadId()) thread_.Join();
    // The channels stop after the reader, so it no longer pushes into a channel whose dispatch has
    // been stopped.
    for (auto& [id, channel] : channels) channel->StopDispatch();
    return EHidStatus::kSuccess;
}

EHidStatus CAsyncHIDReader::GetReport(uint8_t reportId, HidReport* report, uint32_t milliseconds,
                                      std::chrono::steady_clock::time_point* arrived) {
    if (report == nullptr) return EHidStatus::kInvalidArgument;
    std::shared_ptr<CReportChannel> channel = FindChannel(reportId);
    if (channel == nullptr) {
        WriteLogLine("[CAsyncHIDReader::GetReport] report of ID 0x%X is not supported", reportId);
        return EHidStatus::kNotSupported;
    }
    if (!channel->Take(report, milliseconds, arrived)) {
        // A failed Take has two causes. If the takes were ended the caller gets kNotOpen, without
        // a time-out being logged; otherwise the time really ran out.
        if (channel->TakesEnded()) return EHidStatus::kNotOpen;
        WriteLogLine("[CAsyncHIDReader::GetReport] timeout getting report of ID 0x%X within %u millisecond",
                     reportId, milliseconds);
        return EHidStatus::kReadTimeout;
    }
    return EHidStatus::kSuccess;
}

void CAsyncHIDReader::EndTakes() {
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels = channels_;
    }
    // This works on a copied map without mutex_, so waiters that wake up can call back into the
    // reader.
    for (auto& [id, channel] : channels) channel->EndTakes();
}

EHidStatus CAsyncHIDReader::ClearReadChannel() {
    std::shared_ptr<CReportChannel> channel = FindChannel(kReadDataReportId);
    if (channel == nullptr) return EHidStatus::kNotSupported;
    // Clearing before a new request keeps an old data report from being taken as its answer.
    channel->Clear();
    return EHidStatus::kSuccess;
}

EHidStatus CAsyncHIDReader::PostReport(uint8_t reportId, HidReport report) {
    std::shared_ptr<CReportChannel> channel = FindChannel(reportId);
    if (channel == nullptr) return EHidStatus::kNotSupported;
    channel->Push(std::move(report));
    return EHidStatus::kSuccess;
}

void CAsyncHIDReader::ReadingThreadProc(std::shared_ptr<Shared> shared, CHIDConnection* connection,
                                        std::map<uint8_t, std::shared_ptr<CReportChannel>> channels) {
    const uint32_t length = connection->InputReportByteLength();
    // A channel registered under ID 0 receives the reports whose own ID has no channel.
    auto catchAll = channels.find(0);
    HidReport buffer(length, 0);
    uint32_t backoff = 0;
    while (!shared->stop.IsSet()) {
        uint32_t cut = 0;
        EHidStatus status = connection->GetInputReport(buffer.data(), length, kReadTimeoutMs, &cut);
        if (status == EHidStatus::kReadTimeout) {
            backoff = 0;
            continue;
        }
        if (status != EHidStatus::kSuccess && cut != 0) {
            // A report cut on the way. A register read waiting for it must fail
            // rather than time out, so a cut data report goes to its channel as it
            // came (shorter than a report); any other cut report is dropped.
            backoff = 0;
            auto data = channels.find(kReadDataReportId);
            if (buffer[0] != kReadDataReportId || data == channels.end()) continue;
            buffer.resize(cut);
            data->second->Push(std::move(buffer));
            // The push moved the buffer away, so it is built again at full length before the next
            // read, which is told it may write length bytes.
            buffer.assign(length, 0);
            continue;
        }
        if (status != EHidStatus::kSuccess) {
            if (connection->DeviceGone()) {
                shared->lost = true;
                WriteLogLine("[CAsyncHIDReader::ReadingThreadProc] Device is gone, reading stopped");
                break;
            }
            backoff = backoff == 0 ? kFirstBackoffMs : std::min(backoff * 2, kMaxBackoffMs);
            // Waiting on the stop event instead of sleeping lets Stop cut the pause short.
            shared->stop.Wait(backoff);
            continue;
        }
        backoff = 0;
        auto it = channels.find(buffer[0]);
        if (it == channels.end()) it = catchAll;
        if (it == channels.end()) {
            WriteLogLine("[CAsyncHIDReader::ReadingThreadProc] Read data with unknown report id 0x%X",
                         buffer[0]);
            // The buffer was not moved here, so it still has its full length and can be used again
            // as it is.
            continue;
        }
        it->second->Push(std::move(buffer));
        buffer.assign(length, 0);
    }
}

}  // namespace kelvo
