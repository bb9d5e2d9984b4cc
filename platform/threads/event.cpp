#include "platform/threads/event.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/memory/immortal.h"

namespace platform {

namespace {

// One lock for the state of every event: a wait on several events then sees and
// takes their signals atomically, with no lock ordering to get wrong. It is held
// only for a few instructions at a time.
std::mutex& EventLock() {
    // Never destroyed, so events in static objects work during exit too.
    static Immortal<std::mutex> lock;
    return lock.get();
}

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(uint32_t milliseconds) {
    return Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

struct Event::MultiWaiter {
    std::condition_variable changed;
};

Event::Event(EventReset reset, bool initiallySet)
    : manual_(reset == EventReset::kManual), set_(initiallySet) {}

void Event::Set() {
    std::lock_guard<std::mutex> lock(EventLock());
    set_ = true;
    // Every waiter re-checks; for an auto-reset event the first to run takes it.
    changed_.notify_all();
    for (MultiWaiter* waiter : waiters_) waiter->changed.notify_all();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(EventLock());
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(EventLock());
    return set_;
}

bool Event::Wait(uint32_t milliseconds) {
    const auto deadline = DeadlineAfter(milliseconds == kWaitInfinite ? 0 : milliseconds);
    std::unique_lock<std::mutex> lock(EventLock());
    bool expired = false;
    for (;;) {
        if (set_) {
            if (!manual_) set_ = false;
            return true;
        }
        if (expired || milliseconds == 0) return false;
        if (milliseconds == kWaitInfinite) {
            changed_.wait(lock);
        } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            expired = true;  // one last look: a Set may have come with the time-out
        }
    }
}

int WaitForMultiple(std::span<Event* const> events, bool waitAll, uint32_t milliseconds) {
    if (events.empty() || events.size() > kMaxWaitEvents) return kWaitInvalid;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i]) return kWaitInvalid;
        // Listed twice, an auto-reset event would have to be taken twice at once.
        if (std::find(events.begin(), events.begin() + i, events[i]) != events.begin() + i)
            return kWaitInvalid;
    }

    const auto deadline = DeadlineAfter(milliseconds == kWaitInfinite ? 0 : milliseconds);
    Event::MultiWaiter waiter;
    std::unique_lock<std::mutex> lock(EventLock());
    bool registered = false;
    bool expired = false;
    int result = kWaitTimedOut;
    for (;;) {
        if (waitAll) {
            if (std::all_of(events.begin(), events.end(), [](const Event* e) { return e->set_; })) {
                for (Event* e : events) {
                    if (!e->manual_) e->set_ = false;
                }
                result = 0;
                break;
            }
        } else {
            auto it = std::find_if(events.begin(), events.end(), [](const Event* e) { return e->set_; });
            if (it != events.end()) {
                if (!(*it)->manual_) (*it)->set_ = false;
                result = static_cast<int>(it - events.begin());
                break;
            }
        }
        if (expired || milliseconds == 0) break;
        if (!registered) {
            for (Event* e : events) e->waiters_.push_back(&waiter);
            registered = true;
        }
        if (milliseconds == kWaitInfinite) {
            waiter.changed.wait(lock);
        } else if (waiter.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            expired = true;
        }
    }
    if (registered) {
        for (Event* e : events) std::erase(e->waiters_, &waiter);
    }
    return result;
}

int WaitForMultiple(std::initializer_list<Event*> events, bool waitAll, uint32_t milliseconds) {
    return WaitForMultiple(std::span<Event* const>(events.begin(), events.size()), waitAll, milliseconds);
}

}  // namespace platform
