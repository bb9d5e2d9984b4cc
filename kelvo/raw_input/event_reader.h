#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "kelvo/hid/status.h"
#include "kelvo/raw_input/connection.h"
#include "platform/threads/event.h"
#include "platform/threads/thread.h"

// The process's one raw-input event thread: while any raw-input reader runs
// it reads the listed digitizer views in turn and posts every report, as a
// raw report record, to the reader of the view it came from.
namespace kelvo {

class CRawInputReader;

class CRawInputEventReader {
  public:
    // Created on first use, never destroyed (readers may stop during teardown).
    static CRawInputEventReader& Instance();

    CRawInputEventReader(const CRawInputEventReader&) = delete;
    CRawInputEventReader& operator=(const CRawInputEventReader&) = delete;

    // Both maps, under the lock.
    void Enter(RawInputDeviceHandle handle, CRawInputConnection* connection, CRawInputReader* reader);
    // Removes both entries; once it returns the event thread neither reads the
    // view nor posts to the reader.
    void Remove(RawInputDeviceHandle handle);

    // One use more; the first starts the thread and waits until it runs.
    // 60002 when it cannot start.
    EHidStatus AddUse();
    // One use less; the last stops the thread and waits for it, except on the
    // event thread itself, where the stop stays pending until its loop ends.
    void ReleaseUse();

    uint16_t UseCount() const;
    bool ThreadRunning() const;

  private:
    CRawInputEventReader() = default;
    void Run();
    // One pass over the listed views; false when none could be read.
    bool ReadOnce();

    // The maps; the event thread holds it while it reads one view and posts.
    mutable std::mutex lock_;
    std::map<RawInputDeviceHandle, CRawInputConnection*> connections_;
    std::map<RawInputDeviceHandle, CRawInputReader*> readers_;

    // The use count and the thread's life.
    mutable std::mutex useMutex_;
    uint16_t useCount_ = 0;
    platform::Thread thread_;
    platform::Event stop_{platform::EventReset::kManual};
    platform::Event running_{platform::EventReset::kManual};
};

}  // namespace kelvo
