/*
 * Delivers ASIC debug events from the engine to the registered callbacks. First use of the
 * singleton installs the event sink; each event then goes to Dispatch, which copies the matching
 * entries under list_ and calls them with neither mutex held. Registering and unregistering change
 * the list first and then let SyncNotification switch the engine's notifications to match.
 * Unregistering also waits on the entry's call count until other threads have left the listener.
 * Where both mutexes are held, registration_ is taken before list_.
 */
#include "tplxapi/debug/listeners.h"

#include <algorithm>
#include <mutex>

#include "tplxapi/callbacks/debug_event_sink.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/reply/response.h"

namespace {

// The entries this thread is calling now, innermost last: a listener that
// unregisters itself must not wait for its own call.
thread_local std::vector<const void*> t_calling;

void Sink(CAPI* engine, const CRespDebugEvent& event) {
    AsicDebugListeners::Instance().Dispatch(engine, event);
}

}  // namespace

AsicDebugListeners& AsicDebugListeners::Instance() {
    // Never destroyed: a collector thread may still deliver while the process exits.
    static AsicDebugListeners* instance = [] {
        auto* made = new AsicDebugListeners();
        SetAsicDebugEventSink(Sink);
        return made;
    }();
    return *instance;
}

size_t AsicDebugListeners::CountLocked(CAPI* engine) const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&](const auto& entry) { return entry->engine == engine; }));
}

size_t AsicDebugListeners::CountFor(CAPI* engine) {
    std::lock_guard lock(list_);
    return CountLocked(engine);
}

// The record is made on demand and shared, so it outlives its removal from the map while another
// thread still uses it.
std::shared_ptr<AsicDebugListeners::Switch> AsicDebugListeners::SwitchFor(CAPI* engine) {
    std::lock_guard lock(registration_);
    auto& made = switches_[engine];
    if (!made) made = std::make_shared<Switch>();
    return made;
}

EError AsicDebugListeners::SyncNotification(CAPI* engine) {
    std::shared_ptr<Switch> sw = SwitchFor(engine);
    std::unique_lock hold(sw->mutex, std::defer_lock);
    // Inside a listener the engine may be delivering: never wait for the switch
    // there. The thread that holds it looks at the count again before it lets go.
    if (!t_calling.empty()) {
        if (!hold.try_lock()) return ESuccess;
    } else {
        hold.lock();
    }
    // The engine call runs without list_, so the count can change meanwhile and is looked at
    // again. If the only listener leaves during SetNotification(true), the next pass wants false
    // while on is true, and switches off.
    for (;;) {
        bool want = false;
        {
            std::lock_guard lock(list_);
            want = CountLocked(engine) > 0;
        }
        if (want == sw->on) break;
        const EError rc = engine->SetNotification(want);
        // The recorded state stays as it was, so a later call tries the switch again.
        if (rc != ESuccess) return rc;
        sw->on = want;
    }
    if (!sw->on) {
        std::lock_guard lock(registration_);
        auto it = switches_.find(engine);
        // Two references are the map's and this function's own. A third belongs to a thread that
        // may be waiting for this mutex; erasing then would let a newcomer make a second Switch
        // and bypass the first.
        if (it != switches_.end() && it->second == sw && sw.use_count() <= 2) switches_.erase(it);
    }
    return ESuccess;
}

bool AsicDebugListeners::Register(CAPI* engine, uint32_t target, TplxAsicDebugListener listener, void* context) {
    if (!engine || !listener) return false;
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard serial(registration_);
        std::lock_guard lock(list_);
        for (const auto& e : entries_) {
            if (e->engine == engine && e->target == target && e->listener == listener && e->context == context)
                return false;
        }
        entry = std::make_shared<Entry>(Entry{engine, target, listener, context});
        entries_.push_back(entry);
    }
    if (SyncNotification(engine) == ESuccess) return true;
    // Without notification handling the listener would never hear anything.
    {
        std::lock_guard serial(registration_);
        std::lock_guard lock(list_);
        // A Dispatch that already copied this entry into its snapshot skips it because of this
        // flag.
        entry->removed = true;
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }
    SyncNotification(engine);
    return false;
}

void AsicDebugListeners::Unregister(CAPI* engine, uint32_t target, TplxAsicDebugListener listener,
                                    void* context) {
    std::shared_ptr<Entry> gone;
    {
        std::lock_guard serial(registration_);
        std::lock_guard lock(list_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
            return e->engine == engine && e->target == target && e->listener == listener && e->context == context;
        });
        if (it == entries_.end()) return;
        // Keeps the entry and its call count alive after the erase, for the wait below.
        gone = *it;
        gone->removed = true;
        entries_.erase(it);
    }
    if (engine) SyncNotification(engine);
    // Calls of this entry on this thread (the listener removing itself) finish
    // after this returns; calls on other threads end before.
    const int own = static_cast<int>(std::count(t_calling.begin(), t_calling.end(), gone.get()));
    std::unique_lock lock(list_);
    // When a listener removes itself, calling and own are both 1 and the wait ends at once; with a
    // second thread inside, calling is 2 and this waits for 1.
    callEnded_.wait(lock, [&] { return gone->calling <= own; });
}

void AsicDebugListeners::Dispatch(CAPI* engine, const CRespDebugEvent& event) {
    const uint32_t target = event.GetTarget();
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(list_);
        for (const auto& e : entries_) {
            if (e->engine == engine && e->target == target) snapshot.push_back(e);
        }
    }
    if (snapshot.empty()) return;

    const uint32_t state = event.GetState();
    uintptr_t data = 0;
    TplxAsicDebugRegisterEvent registerRecord{};
    TplxAsicDebugPrintfEvent printfRecord{};
    if (state == kDebugStateHalted) {
        // A halt passes its reason by value. The other two cases pass the address of a record on
        // this stack, so a listener must copy what it wants to keep.
        data = event.GetHaltReason();
    } else if (const auto* reg = dynamic_cast<const CRespDebugRegisterEvent*>(&event)) {
        registerRecord = TplxAsicDebugRegisterEvent{reg->GetName().c_str(), reg->GetAddress(), reg->GetValue()};
        data = reinterpret_cast<uintptr_t>(&registerRecord);
    } else if (const auto* text = dynamic_cast<const CRespDebugFirmwarePrintfEvent*>(&event)) {
        printfRecord = TplxAsicDebugPrintfEvent{text->GetData().data(), static_cast<uint32_t>(text->GetData().size())};
        data = reinterpret_cast<uintptr_t>(&printfRecord);
    }

    for (const auto& entry : snapshot) {
        {
            std::lock_guard lock(list_);
            // Removed since the snapshot: its unregistration may have returned.
            if (entry->removed) continue;
            // Counted under the same lock that checks removed, so an unregistration either sees
            // this call or prevents it.
            ++entry->calling;
        }
        t_calling.push_back(entry.get());
        entry->listener(target, entry->context, state, data);
        t_calling.pop_back();
        {
            std::lock_guard lock(list_);
            --entry->calling;
        }
        callEnded_.notify_all();
    }
}
