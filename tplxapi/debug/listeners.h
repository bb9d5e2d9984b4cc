#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "tplx/tplx_asic_debug.h"

class CAPI;
class CRespDebugEvent;

// The process-wide list of ASIC debug event listeners. Entries are keyed by
// engine and target index, so a bridge's events reach only the listeners
// registered through its own protocols. The engine's notification handling is
// on while the engine has any listener.
class AsicDebugListeners {
  public:
    static AsicDebugListeners& Instance();

    // False for a null listener, a duplicate, or when the engine's notification
    // handling cannot be switched on (nothing is then kept).
    bool Register(CAPI* engine, uint32_t target, TplxAsicDebugListener listener, void* context);
    // Returns once no other thread is calling the listener; from inside the
    // listener it returns at once (the call under way finishes).
    void Unregister(CAPI* engine, uint32_t target, TplxAsicDebugListener listener, void* context);
    // Calls, in registration order, the listeners of the event's engine and target.
    void Dispatch(CAPI* engine, const CRespDebugEvent& event);

    size_t CountFor(CAPI* engine);

  private:
    struct Entry {
        CAPI* engine;
        uint32_t target;
        TplxAsicDebugListener listener;
        void* context;
        bool removed = false;
        int calling = 0;  // calls under way, on any thread
    };
    struct Switch {
        std::mutex mutex;  // held while the engine's notification handling is switched
        bool on = false;
    };

    AsicDebugListeners() = default;
    // Brings the engine's notification handling in line with its listener count.
    EError SyncNotification(CAPI* engine);
    std::shared_ptr<Switch> SwitchFor(CAPI* engine);
    size_t CountLocked(CAPI* engine) const;

    std::mutex registration_;  // orders registrations; never held while a listener runs
    std::mutex list_;          // guards the entries and their call counts
    std::condition_variable callEnded_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::map<CAPI*, std::shared_ptr<Switch>> switches_;
};
