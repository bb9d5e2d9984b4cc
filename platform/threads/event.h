#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

// Events as the toolkit's threads use them to signal each other: auto-reset
// (one waiter takes the signal) and manual-reset (signalled until Reset).
namespace platform {

// A wait time that never expires.
constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

// Results of WaitForMultiple besides an event index.
constexpr int kWaitTimedOut = -1;
constexpr int kWaitInvalid = -2;  // empty list, null entry, an event listed twice, too many

// The most events one WaitForMultiple accepts.
constexpr std::size_t kMaxWaitEvents = 64;

enum class EventReset { kAuto, kManual };

// An event must outlive every wait on it.
class Event {
  public:
    explicit Event(EventReset reset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event. An auto-reset event stays signalled until one wait takes it.
    void Set();
    void Reset();

    // Waits until the event is signalled (and takes the signal of an auto-reset
    // event) or the milliseconds pass; kWaitInfinite waits without a limit, 0 only
    // checks. True when signalled.
    bool Wait(uint32_t milliseconds);

    // Looks at the state without taking the signal.
    bool IsSet() const;
    bool IsManualReset() const { return manual_; }

  private:
    friend int WaitForMultiple(std::span<Event* const> events, bool waitAll, uint32_t milliseconds);
    struct MultiWaiter;

    const bool manual_;
    bool set_;
    std::condition_variable changed_;    // single waits
    std::vector<MultiWaiter*> waiters_;  // WaitForMultiple calls waiting on this event
};

// Waits on several events. waitAll = false: returns the index of a signalled
// event (the lowest when several are), taking the signal of an auto-reset event.
// waitAll = true: waits until every event is signalled at the same moment, then
// takes the signals of the auto-reset ones together and returns 0; none is taken
// while only some are signalled. kWaitTimedOut when the milliseconds pass
// (kWaitInfinite: no limit), kWaitInvalid for a bad list.
int WaitForMultiple(std::span<Event* const> events, bool waitAll, uint32_t milliseconds);
int WaitForMultiple(std::initializer_list<Event*> events, bool waitAll, uint32_t milliseconds);

}  // namespace platform
