#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "kelvo/hid/status.h"
#include "kelvo/hid/report_channel.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"

namespace kelvo {

class CHIDConnection;

// Keeps one thread reading input reports from a connection and sorts them by
// report ID into channels. Channel 0, when present, takes every report whose ID
// has no channel of its own.
class CAsyncHIDReader {
  public:
    // The connection is not owned and must stay open while the reader runs.
    explicit CAsyncHIDReader(CHIDConnection* connection);
    // Stops, then drops the channels.
    virtual ~CAsyncHIDReader();
    CAsyncHIDReader(const CAsyncHIDReader&) = delete;
    CAsyncHIDReader& operator=(const CAsyncHIDReader&) = delete;

    virtual EHidStatus Start();
    // After Stop returns the reading thread has ended and no channel callback is
    // running, except the one Stop was called from (its thread ends when it
    // returns). Never waits for the calling thread.
    virtual EHidStatus Stop();

    // Replaces any channel of that ID. Channels change only while stopped (60019
    // while running).
    EHidStatus AddChannel(uint8_t reportId, void* context, ReportCallback callback,
                          size_t capacity = CReportChannel::kDefaultCapacity);
    // Adds a channel made elsewhere (shared with other readers' owners), replacing
    // any of its ID; only while stopped (60019 while running).
    EHidStatus AddChannel(std::shared_ptr<CReportChannel> channel);
    bool HasChannel(uint8_t reportId) const;
    // Takes the oldest report of the ID, waiting at most the milliseconds; 60013
    // once the takes were ended. `arrived`, when given: when the reading thread
    // had the report from the device (or the library queued it).
    EHidStatus GetReport(uint8_t reportId, HidReport* report, uint32_t milliseconds,
                         std::chrono::steady_clock::time_point* arrived = nullptr);
    // Ends every GetReport, waiting or to come, at once (the device is going away).
    void EndTakes();
    // Discards every report queued on the register-data channel (0x0B).
    EHidStatus ClearReadChannel();
    // Queues a report the library made itself.
    EHidStatus PostReport(uint8_t reportId, HidReport report);

    bool IsRunning() const;
    // True once the reading thread gave up on a device that is gone.
    bool DeviceLost() const;

  private:
    struct Shared;

    std::shared_ptr<CReportChannel> FindChannel(uint8_t reportId) const;
    static void ReadingThreadProc(std::shared_ptr<Shared> shared, CHIDConnection* connection,
                                  std::map<uint8_t, std::shared_ptr<CReportChannel>> channels);

    CHIDConnection* const connection_;
    mutable std::mutex mutex_;  // the channel map and the running state
    std::map<uint8_t, std::shared_ptr<CReportChannel>> channels_;
    bool running_ = false;
    std::shared_ptr<Shared> shared_;
    platform::Thread thread_;
    // Start and Stop run one at a time.
    std::mutex startStopMutex_;
};

}  // namespace kelvo
