#include "kelvo/raw_input/event_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "kelvo/log/line.h"
#include "kelvo/raw_input/reader.h"
#include "kelvo/raw_input/record.h"

namespace kelvo {

namespace {

// One turn over every view takes about this long when none has a report, so
// that a stop takes effect quickly and no view waits long behind another.
constexpr uint32_t kTurnMs = 10;
// A view that floods still lets the others have their turn.
constexpr uint32_t kMostReportsPerTurn = 64;

}  // namespace

CRawInputEventReader& CRawInputEventReader::Instance() {
    static CRawInputEventReader* reader = new CRawInputEventReader();
    return *reader;
}

void CRawInputEventReader::Enter(RawInputDeviceHandle handle, CRawInputConnection* connection,
                                 CRawInputReader* reader) {
    std::lock_guard<std::mutex> lock(lock_);
    connections_[handle] = connection;
    readers_[handle] = reader;
}

void CRawInputEventReader::Remove(RawInputDeviceHandle handle) {
    std::lock_guard<std::mutex> lock(lock_);
    connections_.erase(handle);
    readers_.erase(handle);
}

uint16_t CRawInputEventReader::UseCount() const {
    std::lock_guard<std::mutex> lock(useMutex_);
    return useCount_;
}

bool CRawInputEventReader::ThreadRunning() const {
    std::lock_guard<std::mutex> lock(useMutex_);
    return thread_.Joinable() && !thread_.Finished();
}

EHidStatus CRawInputEventReader::AddUse() {
    std::lock_guard<std::mutex> lock(useMutex_);
    if (useCount_ == 0) {
        // A stop left pending by the event thread itself: that thread has left
        // its loop or is about to; wait for it before starting anew.
        if (thread_.Joinable()) {
            if (thread_.Id() == platform::CurrentThreadId()) return EHidStatus::kSystemCallFailed;
            thread_.Join();
        }
        stop_.Reset();
        running_.Reset();
        if (!thread_.Start([this] { Run(); }, "kelvo-rawinput")) return EHidStatus::kSystemCallFailed;
        running_.Wait(platform::kWaitInfinite);
    }
    if (useCount_ == 0xFFFF) return EHidStatus::kInvalidArgument;
    ++useCount_;
    return EHidStatus::kSuccess;
}

void CRawInputEventReader::ReleaseUse() {
    std::lock_guard<std::mutex> lock(useMutex_);
    if (useCount_ == 0) return;
    if (--useCount_ != 0) return;
    stop_.Set();
    // The event thread never waits for itself; its loop ends at its next turn
    // and the next first use joins it.
    if (thread_.Id() == platform::CurrentThreadId()) return;
    thread_.Join();
}

void CRawInputEventReader::Run() {
    running_.Set();
    while (!stop_.IsSet()) {
        if (!ReadOnce()) stop_.Wait(kTurnMs);
    }
}

bool CRawInputEventReader::ReadOnce() {
    std::vector<RawInputDeviceHandle> handles;
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (const auto& [handle, reader] : readers_) handles.push_back(handle);
    }
    if (handles.empty()) return false;
    const uint32_t slice = std::max<uint32_t>(1, kTurnMs / static_cast<uint32_t>(handles.size()));
    bool waited = false;
    for (RawInputDeviceHandle handle : handles) {
        if (stop_.IsSet()) return true;
        // The view is read and its report posted under the lock, so a reader
        // that removes its entries never has a read or a post in flight after.
        std::lock_guard<std::mutex> lock(lock_);
        auto connection = connections_.find(handle);
        auto reader = readers_.find(handle);
        if (connection == connections_.end() || reader == readers_.end()) continue;
        CRawInputConnection* view = connection->second;
        if (!reader->second->IsRunning() || view->DeviceGone()) continue;
        const uint32_t length = view->InputReportByteLength();
        if (length == 0) continue;
        // A burst is drained at once; only the first read of a turn waits.
        uint32_t wait = slice;
        for (uint32_t n = 0; n < kMostReportsPerTurn; ++n) {
            HidReport record(kRawReportHeaderSize + length, 0);
            EHidStatus status = view->GetInputReport(record.data() + kRawReportHeaderSize, length, wait);
            if (status == EHidStatus::kReadTimeout) {
                waited = true;
                break;
            }
            if (status != EHidStatus::kSuccess) break;
            waited = true;
            wait = 0;
            RawReportHeader header{view->UsagePage(), view->Usage(), length};
            std::memcpy(record.data(), &header, sizeof(header));
            const uint8_t reportId = record[kRawReportHeaderSize];
            WriteLogHexLine("[Kelvo] RAW =", record.data() + kRawReportHeaderSize, length);
            if (!reader->second->Post(std::move(record))) {
                WriteLogLine(
                    "[CRawInputEventReader::RawInputEventWndProc] Read data with unknown report id 0x%X",
                    reportId);
            }
        }
    }
    return waited;
}

}  // namespace kelvo
