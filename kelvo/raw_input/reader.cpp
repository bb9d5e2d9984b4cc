/*
 * Sorts the raw report records of one view into channels by report ID and ties their dispatch to
 * the shared event thread. The constructor enters the view with the event reader, Start brings up
 * the channel threads before counting a use of that thread, and Post hands over each record that
 * arrives. mutex_ is held only for short looks at the channel map and running flag, while
 * startStopMutex_ covers a whole Start or Stop.
 */
#include "kelvo/raw_input/reader.h"

#include <utility>

#include "kelvo/log/line.h"
#include "kelvo/raw_input/event_reader.h"
#include "kelvo/raw_input/record.h"

namespace kelvo {

CRawInputReader::CRawInputReader(CRawInputConnection* connection, EHidStatus* status) {
    EHidStatus result = EHidStatus::kInvalidArgument;
    if (connection != nullptr) {
        handle_ = connection->GetRawInputDeviceHandle();
        if (handle_ != 0) {
            // The event thread may already run for another reader, so Post can be called from here
            // on, before a channel exists; it then returns false.
            CRawInputEventReader::Instance().Enter(handle_, connection, this);
            result = EHidStatus::kSuccess;
        }
    }
    if (status != nullptr) *status = result;
}

CRawInputReader::~CRawInputReader() {
    if (handle_ != 0) CRawInputEventReader::Instance().Remove(handle_);
    Stop();
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channels.swap(channels_);
    }
    // A channel deleted from inside its own callback lets its thread run out.
    channels.clear();
}

EHidStatus CRawInputReader::AddChannel(uint8_t reportId, void* context, ReportCallback callback) {
    // Declared before the lock, so a replaced channel is destroyed only after mutex_ is released.
    std::shared_ptr<CReportChannel> old;
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return EHidStatus::kListenerChangeRefused;
    auto& slot = channels_[reportId];
    old = std::move(slot);
    slot = std::make_shared<CReportChannel>(reportId, context, callback);
    return EHidStatus::kSuccess;
}

bool CRawInputReader::HasChannel(uint8_t reportId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_.count(reportId) != 0;
}

bool CRawInputReader::IsRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

EHidStatus CRawInputReader::Start() {
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return EHidStatus::kSuccess;
        // Copied so that the channel threads are started and stopped without mutex_, which Post
        // needs.
        channels = channels_;
    }
    for (auto& [id, channel] : channels) channel->StartDispatch();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = true;
    }
    if (CRawInputEventReader::Instance().AddUse() != EHidStatus::kSuccess) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = false;
        }
        for (auto& [id, channel] : channels) channel->StopDispatch();
        WriteLogLine("[CRawInputReader::Start] Failed to start reading thread");
        return EHidStatus::kSystemCallFailed;
    }
    return EHidStatus::kSuccess;
}

EHidStatus CRawInputReader::Stop() {
    std::lock_guard<std::mutex> startStop(startStopMutex_);
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return EHidStatus::kSuccess;
        running_ = false;
        channels = channels_;
    }
    // Called without mutex_: the last release waits for the event thread, which may be in Post
    // waiting for that mutex.
    CRawInputEventReader::Instance().ReleaseUse();
    for (auto& [id, channel] : channels) channel->StopDispatch();
    return EHidStatus::kSuccess;
}

bool CRawInputReader::Post(HidReport record) {
    // A record of 8 bytes is only a header; the report ID is byte 8, so at least 9 are needed.
    if (record.size() <= kRawReportHeaderSize) return false;
    std::shared_ptr<CReportChannel> channel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = channels_.find(record[kRawReportHeaderSize]);
        if (it == channels_.end()) it = channels_.find(0);
        if (it == channels_.end()) return false;
        // The shared pointer keeps the channel alive for the push once the lock is gone.
        channel = it->second;
    }
    channel->Push(std::move(record));
    return true;
}

}  // namespace kelvo
