#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "kelvo/hid/status.h"
#include "kelvo/raw_input/connection.h"
#include "kelvo/hid/report_channel.h"

// The report reader of one raw-input collection. It has no reading thread of
// its own: the process's event reader reads its view and posts each raw
// report record here, sorted by report ID into channels.
namespace kelvo {

class CRawInputReader {
  public:
    // Enters the view's handle in the event reader's maps; `status` is 60012
    // for a null connection or a view without a handle.
    CRawInputReader(CRawInputConnection* connection, EHidStatus* status);
    // Removes the entries first (no report is posted after that), then stops
    // and drops the channels.
    ~CRawInputReader();
    CRawInputReader(const CRawInputReader&) = delete;
    CRawInputReader& operator=(const CRawInputReader&) = delete;

    // Channels change only while stopped (60019 while running). A channel gets
    // raw report records (header and report).
    EHidStatus AddChannel(uint8_t reportId, void* context, ReportCallback callback);
    bool HasChannel(uint8_t reportId) const;

    // Starts the channel threads and counts one use of the event reader thread
    // (starting it on the first use). 60002 when that thread cannot start.
    EHidStatus Start();
    // Gives back the use (the last one stops the event reader thread), then
    // stops the channel threads. From inside a channel callback the calling
    // thread is not waited for.
    EHidStatus Stop();
    bool IsRunning() const;

    RawInputDeviceHandle Handle() const { return handle_; }

    // The event reader's delivery: to the channel of the record's report ID,
    // else channel 0; false when neither exists.
    bool Post(HidReport record);

  private:
    RawInputDeviceHandle handle_ = 0;
    mutable std::mutex mutex_;  // channels_ and running_
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels_;
    bool running_ = false;
    std::mutex startStopMutex_;
};

}  // namespace kelvo
