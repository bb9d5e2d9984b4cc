// Lines the bridge sends on its own: the callback registrations, the routing of
// each unsolicited reply, and the pull-style packet and attention reads.
//
// One dispatch lock guards the receivers: a delivery holds it shared while it
// calls a holder, a registration holds it exclusively while it changes one, so
// once a removal has returned its function is never called again. Deliveries on
// the collector and on a stream's notification thread may run side by side.
// The stream's own notification switch is changed only outside that lock (under
// the registration lock), since a stream may wait there for its notification
// thread, which may be waiting for the dispatch lock.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <shared_mutex>
#include <string>

#include "platform/debug/output.h"
#include "tplxapi/callbacks/attention_listener.h"
#include "tplxapi/callbacks/holders.h"
#include "tplxapi/engine/timeout.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/callbacks/debug_event_sink.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/callbacks/packet_queue.h"
#include "tplxapi/reply/parser.h"
#include "tplxapi/engine/request_constants.h"

namespace {

// Shared by Change, SetNotification and Packet_Read, the three places that refuse to go on when
// the calling thread is already inside a delivery.
constexpr const char* kInsideCallbackText =
    "A callback cannot be registered or removed from inside a callback of the same controller";
constexpr const char* kNoMemoryText = "Not enough memory for the callbacks";
// Handed to CheckResponse by OnNotification when a parsed notification has a code that
// DispatchHeld does not route.
constexpr const char* kMepWords = "mep|quad|ps2 pd=";

// The deliveries under way on this thread, innermost first, so a registration
// from inside a callback is recognised instead of waiting for itself.
struct DeliveryFrame {
    // Only compared, never dereferenced, so an untyped pointer is enough.
    const void* engine;
    const DeliveryFrame* outer;
};
// One chain per thread, null while the thread delivers nothing. The frames live inside the
// DeliveryScope objects on the stack, so tracking a delivery needs no allocation and no lock.
thread_local const DeliveryFrame* t_deliveries = nullptr;

// Marks the current thread as delivering for one engine for as long as the object lives. Scopes
// must end in reverse order of their start, which local variables guarantee. Copying is forbidden
// because t_deliveries points at the frame inside this very object.
class DeliveryScope {
  public:
    // The frame stores the previous head before the body makes this frame the new head; the
    // destructor puts that head back.
    explicit DeliveryScope(const void* engine) : frame_{engine, t_deliveries} { t_deliveries = &frame_; }
    ~DeliveryScope() { t_deliveries = frame_.outer; }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

  private:
    DeliveryFrame frame_;
};

// Walks the whole chain, not just the innermost frame. If a callback of engine A causes a delivery
// of engine B, and B's callback registers on A, the chain is B then A; looking at B alone would
// let the thread wait for the shared lock it holds itself.
bool DeliveringOnThisThread(const void* engine) {
    for (const DeliveryFrame* frame = t_deliveries; frame; frame = frame->outer)
        if (frame->engine == engine) return true;
    return false;
}

// Lists the same codes that DispatchHeld routes, and the two must stay in step.
// DispatchUnsolicited ignores the result of DispatchHeld, so a code added only here would be taken
// from the caller and dropped without a word.
bool IsUnsolicitedCode(uint32_t code) {
    switch (code) {
        case kTamarindPacket:
        case kTamarindQuad:
        case kTamarindLine:
        case kTamarindTrace:
        case kTamarindDebug:
        case kTamarindAutoResponse:
            return true;
        default:
            return false;
    }
}

// Answers null when memory runs out; Change and SetNotification turn that into a resource error
// with kNoMemoryText.
std::unique_ptr<MTamarindParser> MakeNotificationParser() {
    try {
        auto parser = std::make_unique<CTamarindParser>();
        parser->Initialize();  // a failed reader makes Parse fail with its text
        return parser;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The result refers into the reply, or to a shared empty vector when the reply is of another
// class, so it must not be kept longer than the reply itself.
const std::vector<uint8_t>& ReplyBytes(const MResponseTamarind& reply) {
    static const std::vector<uint8_t> none;
    const auto* read = dynamic_cast<const CRespRead*>(&reply);
    return read ? read->GetData() : none;
}

// Selects the slot a receiver goes into: kDispatcher means active, kLine means activeLine. The
// slots are independent, so a packet receiver and a line receiver can be registered together.
enum class Role { kDispatcher, kLine };

}  // namespace

// All state behind unsolicited lines for one engine. Locks are taken in the order packetReadMutex,
// registration, dispatch, parserMutex; taking them in another order could deadlock two threads.
// The holders are members, so the raw pointers in active and activeLine stay valid for as long as
// this object does, except for a dispatcher passed to SetDispatcher, which the caller owns.
struct CAPI::Callbacks {
    explicit Callbacks(CAPI& owner) : engine(owner) {}
    ~Callbacks() {
        // The body of ~CAPI has run: an owned stream is gone unless its collector
        // was given up on; a stream the engine does not own is still there.
        Shutdown(!engine.ownsStream_ || engine.collectorAbandoned_.load());
    }
    Callbacks(const Callbacks&) = delete;
    Callbacks& operator=(const Callbacks&) = delete;

    CAPI& engine;
    std::mutex registration;     // one registration at a time; the stream's switch
    std::shared_mutex dispatch;  // shared: a delivery; exclusive: a change of receivers

    // Receivers and holders: changed only with dispatch held exclusively.
    CTplxCallbackDispatcher* active = nullptr;
    // Change fills this through a static_cast, so Role::kLine may only be used with holders
    // derived from Line_RegisterSt.
    Line_RegisterSt* activeLine = nullptr;
    // Each kind of callback has its own holder, but only the one active points at gets packets.
    // Registering a different kind moves active and leaves the function in the former holder
    // stored.
    CDeclI2CReg_RegisterSt cdeclFreshData;
    StdI2CReg_RegisterSt stdFreshData;
    LagacyMepRx_RegisterSt legacyMep;
    CDeclMep_RegisterSt cdeclMep;
    StdMep_RegisterSt stdMep;
    CDeclQuadRx_RegisterSt cdeclQuad;
    StdQuadRx_RegisterSt stdQuad;
    CDeclPs2_RegisterSt cdeclPs2;
    StdPs2_RegisterSt stdPs2;
    CDeclPacketData_RegisterSt cdeclPacket;
    StdPacketData_RegisterSt stdPacket;
    // DispatchHeld calls this holder directly for auto responses, not through active, although
    // registering it also makes it the active receiver.
    CTplxCallbackAutoResponseDispatcher autoResponse;
    CDeclLine_RegisterSt cdeclLine;
    StdLine_RegisterSt stdLine;
    // Keeps the stream's notifications wanted for the debugger even when no receiver is
    // registered.
    bool debugNotification = false;
    // Atomic because Shutdown, when called from inside a callback, sets it while holding the
    // dispatch lock only shared. Nothing here sets it back, so registrations are refused from then
    // on.
    std::atomic<bool> closed{false};
    // Made and deleted with dispatch exclusive; used with it shared and parserMutex.
    std::unique_ptr<MTamarindParser> notificationParser;
    // Deliveries share the dispatch lock and can overlap, while the parser keeps its result
    // between Parse and DetachResponse; this lock keeps those two calls together.
    std::mutex parserMutex;

    // The stream the notification callback is registered with (registration lock).
    CTplxStreamInterface* notifiedStream = nullptr;

    // Filled by EnginePacketFunction during a delivery and emptied by Packet_Read.
    ReceivedPacketQueue packets;
    // Makes the check and the registration in Packet_Read one step, so two first readers do not
    // both clear the queue and register.
    std::mutex packetReadMutex;
    AttentionListener attention;

    // The caller must hold the dispatch lock; shared is enough.
    bool WantsNotification() const { return active || activeLine || debugNotification; }
    EError Change(Role role, CTplxCallbackDispatcher* holder, bool registering,
                  const std::function<void()>& store, const std::function<void()>& clear);
    EError SyncStream();
    void Report(EError code, const std::string& text);
    bool DispatchHeld(std::unique_ptr<MResponseTamarind>& reply);
    void OnNotification(const char* text);
    void Shutdown(bool streamAlive);

    // A null fn means removal. The lambdas may capture the holder by reference because Change runs
    // them before it returns.
    template <class Holder>
    EError Register(Holder& holder, typename Holder::Function fn, void* context,
                    Role role = Role::kDispatcher) {
        return Change(
            role, &holder, fn != nullptr, [&holder, fn, context] { holder.Set(fn, context); },
            [&holder] { holder.Clear(); });
    }
};

// Answers null when the allocation fails, which is why the entry points below test callbacks_
// before using it.
CAPI::Callbacks* CAPI::MakeCallbacks(CAPI* engine) {
    return new (std::nothrow) Callbacks(*engine);
}

// Callbacks is a complete type only in this source file, so the delete has to be here.
void CAPI::CallbacksDeleter::operator()(Callbacks* callbacks) const {
    delete callbacks;
}

// ---- registration -----------------------------------------------------------------

// Brings the stream's notification in line with the receivers: on while any is
// registered (also again after the stream may have dropped it), off when none.
EError CAPI::Callbacks::SyncStream() {
    // The caller holds the registration lock, which guards notifiedStream, and must not hold the
    // dispatch lock, which is taken here for a moment.
    CTplxStreamInterface* stream = engine.stream_;
    bool want;
    {
        std::shared_lock lock(dispatch);
        want = WantsNotification() && !closed;
    }
    if (!want) {
        // Switches off the stream that was registered, not engine.stream_, which may have been
        // replaced since.
        if (notifiedStream) notifiedStream->SetStreamNotification(nullptr, &engine);
        notifiedStream = nullptr;
        return ESuccess;
    }
    // A stream that cannot notify counts as success: the receivers still get what reaches
    // DispatchUnsolicited.
    if (!stream || !(stream->GetStreamCapabilities() & kStreamCapabilityNotification)) return ESuccess;
    EError rc = stream->SetStreamNotification(&CAPI::InterruptCallback, &engine);
    // After a failure notifiedStream keeps its earlier value, so a stream that was registered
    // before is still switched off later.
    if (rc == ESuccess) notifiedStream = stream;
    return rc;
}

// The common path of registrations and removals. A registration stores the function and takes its
// slot under the exclusive lock, then switches the stream on, and is undone if the stream refuses.
// A removal empties the slot first and then lets SyncStream decide whether the stream is still
// needed. The store and clear functions always run with dispatch held exclusively.
EError CAPI::Callbacks::Change(Role role, CTplxCallbackDispatcher* holder, bool registering,
                               const std::function<void()>& store, const std::function<void()>& clear) {
    if (DeliveringOnThisThread(&engine)) {
        engine.SetLastError(EErrorInvalidParameter, kInsideCallbackText);
        return EErrorInvalidParameter;
    }
    std::lock_guard serial(registration);
    // Empties the slot only if this holder has it. Removing the Mep callback while a Ps2 callback
    // is active clears the Mep function and leaves Ps2 receiving. A null holder, from
    // SetDispatcher(nullptr), empties the slot whoever has it.
    auto drop = [&] {
        clear();
        if (role == Role::kDispatcher) {
            if (!holder || active == holder) active = nullptr;
        } else if (!holder || activeLine == holder) {
            activeLine = nullptr;
        }
    };
    // Asked once, so the branch taken and the result at the end rest on the same answer.
    const bool connected = engine.IsConnected();
    if (registering && connected) {
        {
            std::unique_lock lock(dispatch);
            // The parser has to be there before the stream is switched on, or the first
            // notification could only be reported as kTamarindNoReader.
            if (!notificationParser) notificationParser = MakeNotificationParser();
            if (closed) {
                clear();
                lock.unlock();
                engine.SetLastError(EErrorNoUsb, kNoConnectionText);
                return EErrorNoUsb;
            }
            if (!notificationParser) {
                clear();
                lock.unlock();
                engine.SetLastError(EErrorResourceAllocationFailure, kNoMemoryText);
                return EErrorResourceAllocationFailure;
            }
            // Storing the function and taking the slot happen under one exclusive lock, so no
            // delivery sees the holder active with its former function or context.
            store();
            if (role == Role::kDispatcher)
                active = holder;
            else
                activeLine = static_cast<Line_RegisterSt*>(holder);
        }
        EError rc = SyncStream();
        if (rc == ESuccess) return ESuccess;
        // The text is fetched before the second SyncStream, which calls the stream again and may
        // change its last error.
        std::string text = engine.stream_ ? engine.stream_->GetLastErrorString() : "";
        {
            std::unique_lock lock(dispatch);
            drop();
        }
        // With the slot emptied, this switches the stream off again unless another receiver or the
        // debugger still wants it.
        SyncStream();
        engine.SetLastError(rc, text);
        return rc;
    }
    if (registering) {
        // Not connected: the holder stays empty, the receivers as they were.
        std::unique_lock lock(dispatch);
        clear();
    } else {
        // A removal always takes effect, so a dispatcher the caller is about to
        // free is never called, connected or not.
        {
            std::unique_lock lock(dispatch);
            drop();
            // Comes after drop, since WantsNotification must see the slots as the removal leaves
            // them.
            if (!WantsNotification()) notificationParser.reset();
        }
        SyncStream();
    }
    // A removal without a connection also ends here: it has taken effect, although the result is
    // EErrorNoUsb.
    if (!connected) {
        engine.SetLastError(EErrorNoUsb, kNoConnectionText);
        return EErrorNoUsb;
    }
    return ESuccess;
}

// Only the pointer is kept, so there is nothing to store or clear, and the dispatcher must live
// until it is removed or replaced. Null removes whichever receiver is active, including one
// registered through the callback functions below.
EError CAPI::SetDispatcher(CTplxCallbackDispatcher* dispatcher) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    return callbacks_->Change(
        Role::kDispatcher, dispatcher, dispatcher != nullptr, [] {}, [] {});
}

// The plain and the Std variants use separate holders but the same slot, so the one registered
// last gets the data.
EError CAPI::Mep_SetRxCallback(TplxMepRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->cdeclMep, fn, context)
                      : EErrorResourceAllocationFailure;
}

EError CAPI::Mep_SetRxCallbackStd(TplxMepRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->stdMep, fn, context)
                      : EErrorResourceAllocationFailure;
}

// Takes the dispatcher slot that the Mep, Ps2, packet and fresh-data callbacks also use; they stop
// receiving when this one is registered.
EError CAPI::Quad_SetRxCallback(TplxQuadRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->cdeclQuad, fn, context)
                      : EErrorResourceAllocationFailure;
}

EError CAPI::Quad_SetRxCallbackStd(TplxQuadRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->stdQuad, fn, context)
                      : EErrorResourceAllocationFailure;
}

EError CAPI::Ps2_SetRxCallback(TplxPacketRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->cdeclPs2, fn, context)
                      : EErrorResourceAllocationFailure;
}

EError CAPI::Ps2_SetRxCallbackStd(TplxPacketRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->stdPs2, fn, context)
                      : EErrorResourceAllocationFailure;
}

// Packet_Read registers its own function through here. A caller's callback therefore ends the
// queueing for Packet_Read, and the next Packet_Read outside a callback takes the slot back.
EError CAPI::Packet_SetRxCallback(TplxPacketRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->cdeclPacket, fn, context)
                      : EErrorResourceAllocationFailure;
}

EError CAPI::Packet_SetRxCallbackStd(TplxPacketRxCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->stdPacket, fn, context)
                      : EErrorResourceAllocationFailure;
}

EError CAPI::SetAutoResponseCallback(TplxAutoResponseCallback fn, void* context) {
    return callbacks_ ? callbacks_->Register(callbacks_->autoResponse, fn, context)
                      : EErrorResourceAllocationFailure;
}

EError CAPI::SetFreshDataIntCallback(TplxFreshDataCallback fn, void* context) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    Callbacks& cb = *callbacks_;
    // A removal, with fn null, leaves attnTypeLine_ unchanged; so does a registration that fails.
    EError rc = cb.Register(cb.cdeclFreshData, fn, context);
    // The bridge then reports attention as fresh data, not as line changes.
    if (rc == ESuccess && fn) attnTypeLine_ = 0;
    return rc;
}

EError CAPI::SetFreshDataIntCallbackStd(TplxFreshDataCallback fn, void* context) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    Callbacks& cb = *callbacks_;
    EError rc = cb.Register(cb.stdFreshData, fn, context);
    if (rc == ESuccess && fn) attnTypeLine_ = 0;
    return rc;
}

// Register handles a single function, so this one calls Change itself and stores both. Only fn
// decides between registering and removing: with fn null, errorFn is ignored and ClearAll runs.
EError CAPI::Mep_SetRxCallback(TplxMepRxLegacyCallback fn, void* context, TplxMepRxErrorCallback errorFn) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    Callbacks& cb = *callbacks_;
    LagacyMepRx_RegisterSt& holder = cb.legacyMep;
    return cb.Change(
        Role::kDispatcher, &holder, fn != nullptr,
        [&holder, fn, context, errorFn] {
            holder.Set(fn, context);
            holder.SetErrorFunction(errorFn);
        },
        [&holder] { holder.ClearAll(); });
}

namespace {

// Line callbacks need command protocol 1.15 on a type-17 bridge.
bool LineCallbacksUnsupported(const tIdentify* identify) {
    // Without identification data, or on any other bridge type, the callback is let through.
    if (!identify || identify->bridgeType != 17) return false;
    // On type 17, protocol 1.14 is refused, while 1.15 and 2.0 pass; the minor number counts only
    // when the major is 1.
    return identify->protocolMajor < 1 || (identify->protocolMajor == 1 && identify->protocolMinor < 15);
}

}  // namespace

EError CAPI::Line_SetCallback(TplxLineCallback fn, void* context) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    // Checked only when registering, so a line callback can be removed whatever the protocol.
    if (fn && LineCallbacksUnsupported(GetCachedIdentify())) {
        SetLastError(EErrorNotImplemented, "The bridge's command protocol does not report line changes");
        return EErrorNotImplemented;
    }
    Callbacks& cb = *callbacks_;
    // Uses the line slot, so a registered packet receiver stays. From then on line changes go to
    // this callback and no longer reach the packet receiver as OnInterrupt.
    EError rc = cb.Register(cb.cdeclLine, fn, context, Role::kLine);
    if (rc == ESuccess && fn) attnTypeLine_ = 1;
    return rc;
}

EError CAPI::Line_SetCallbackStd(TplxLineCallback fn, void* context) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    if (fn && LineCallbacksUnsupported(GetCachedIdentify())) {
        SetLastError(EErrorNotImplemented, "The bridge's command protocol does not report line changes");
        return EErrorNotImplemented;
    }
    Callbacks& cb = *callbacks_;
    EError rc = cb.Register(cb.stdLine, fn, context, Role::kLine);
    if (rc == ESuccess && fn) attnTypeLine_ = 1;
    return rc;
}

EError CAPI::SetNotification(bool on) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    // Leaves without recording the request: on such a stream debugNotification is never set.
    if (!stream_ || !(stream_->GetStreamCapabilities() & kStreamCapabilityNotification)) return ESuccess;
    Callbacks& cb = *callbacks_;
    if (DeliveringOnThisThread(this)) {
        SetLastError(EErrorInvalidParameter, kInsideCallbackText);
        return EErrorInvalidParameter;
    }
    // Same lock order as in Change; the dispatch lock is released again before SyncStream touches
    // the stream.
    std::lock_guard serial(cb.registration);
    {
        std::unique_lock lock(cb.dispatch);
        cb.debugNotification = on;
        if (on && !cb.notificationParser) cb.notificationParser = MakeNotificationParser();
        if (on && !cb.notificationParser) {
            cb.debugNotification = false;
            lock.unlock();
            SetLastError(EErrorResourceAllocationFailure, kNoMemoryText);
            return EErrorResourceAllocationFailure;
        }
        // Switching the debugger's notifications off leaves them on for the
        // callbacks still registered.
        if (!cb.WantsNotification()) cb.notificationParser.reset();
    }
    EError rc = cb.SyncStream();
    if (rc != ESuccess) SetLastError(rc, stream_->GetLastErrorString());
    return rc;
}

// For use after stream_ has been replaced. The former stream must still exist, because it is
// switched off here through the stored pointer before SyncStream registers with the new one.
void CAPI::MoveNotificationToStream() {
    if (!callbacks_) return;
    Callbacks& cb = *callbacks_;
    std::lock_guard serial(cb.registration);
    if (cb.notifiedStream && cb.notifiedStream != stream_) {
        cb.notifiedStream->SetStreamNotification(nullptr, this);
        cb.notifiedStream = nullptr;
    }
    cb.SyncStream();
}

// Passes true, so a stream that is still registered must be alive at this point.
void CAPI::StopUnsolicitedDelivery() {
    if (callbacks_) callbacks_->Shutdown(true);
}

void CAPI::ClearReceivedPackets() {
    if (callbacks_) callbacks_->packets.Clear();
}

// Can run more than once, for example from StopUnsolicitedDelivery and again from the destructor:
// the second run finds notifiedStream null and the holders empty. When streamAlive is false the
// stream pointer is forgotten without being used.
void CAPI::Callbacks::Shutdown(bool streamAlive) {
    if (DeliveringOnThisThread(&engine)) {
        // A callback ending its own engine: the receivers go, without waiting
        // for the delivery this thread is in.
        closed = true;
        return;
    }
    std::lock_guard serial(registration);
    // Done before the dispatch lock is taken, as the stream may wait for a notification thread
    // that needs that lock.
    if (notifiedStream && streamAlive) notifiedStream->SetStreamNotification(nullptr, &engine);
    notifiedStream = nullptr;
    // Waits until running deliveries have left their callbacks, so the holders are not cleared
    // under them.
    std::unique_lock lock(dispatch);
    closed = true;
    active = nullptr;
    activeLine = nullptr;
    cdeclFreshData.Clear();
    stdFreshData.Clear();
    legacyMep.ClearAll();
    cdeclMep.Clear();
    stdMep.Clear();
    cdeclQuad.Clear();
    stdQuad.Clear();
    cdeclPs2.Clear();
    stdPs2.Clear();
    cdeclPacket.Clear();
    stdPacket.Clear();
    autoResponse.Clear();
    cdeclLine.Clear();
    stdLine.Clear();
    debugNotification = false;
    notificationParser.reset();
}

// ---- delivery ---------------------------------------------------------------------

// Errors go to the packet receiver, else to the line receiver.
void CAPI::Callbacks::Report(EError code, const std::string& text) {
    // Needs the dispatch lock held. With neither receiver registered the error is dropped.
    if (active)
        active->OnError(code, text);
    else if (activeLine)
        activeLine->OnError(code, text);
}

// The caller holds the dispatch lock at least shared. False means only that the code is not routed
// here; a line nobody is registered for still answers true. After true the reply must not be used,
// since an auto response has been moved away.
bool CAPI::Callbacks::DispatchHeld(std::unique_ptr<MResponseTamarind>& reply) {
    const auto code = static_cast<EError>(reply->GetErrorCode());
    switch (reply->GetCode()) {
        case kTamarindPacket:
            if (active && !closed) {
                // The data pointer and the message belong to the reply, so what OnPacket is given
                // lasts only for the call.
                const std::vector<uint8_t>& bytes = ReplyBytes(*reply);
                active->OnPacket(static_cast<uint32_t>(bytes.size()), bytes.data(), code,
                                 reply->GetMessage().c_str());
            }
            return true;
        case kTamarindQuad:
            if (active && !closed) active->OnData(code, reply->GetMessage(), ReplyBytes(*reply));
            return true;
        case kTamarindLine: {
            if (closed) return true;
            // A line receiver gets name and level. Without one, or when the reply is not a
            // CRespLine, the active receiver only gets OnInterrupt, which carries no level.
            const auto* line = dynamic_cast<const CRespLine*>(reply.get());
            if (activeLine && line)
                activeLine->OnLine(line->GetName().c_str(), line->GetLevel());
            else if (active)
                active->OnInterrupt();
            return true;
        }
        case kTamarindTrace: {
            const auto* trace = dynamic_cast<const CRespTrace*>(reply.get());
            // Needs no receiver, and is written even after closed is set.
            platform::OutputDebugString("Trace: " + (trace ? trace->GetText() : std::string()) + "\n");
            return true;
        }
        case kTamarindDebug:
            if (const auto* event = dynamic_cast<const CRespDebugEvent*>(reply.get()))
                DispatchAsicDebugEvent(&engine, *event);
            return true;
        case kTamarindAutoResponse:
            // The receiver owns it from here; without one it is dropped.
            if (!closed) autoResponse.OnAutoResponse(std::move(reply));
            return true;
        default:
            return false;
    }
}

// Answers whether the reply was unsolicited, not whether someone received it; on false the reply
// is untouched and still the caller's to handle.
bool CAPI::DispatchUnsolicited(std::unique_ptr<MResponseTamarind>& reply) {
    if (!IsUnsolicitedCode(reply->GetCode())) return false;
    // Runs before the receivers, while the reply is still whole, and without the dispatch lock.
    if (unsolicitedObserver_) unsolicitedObserver_(*this, *reply);
    if (!callbacks_) return true;
    // Declared before the lock and so destroyed after it: the thread is marked as delivering for
    // the whole time it holds the lock.
    DeliveryScope scope(this);
    std::shared_lock lock(callbacks_->dispatch);
    callbacks_->DispatchHeld(reply);
    return true;
}

// Handles one notification from the stream. Null text means bare attention and becomes
// OnInterrupt; any other text is parsed and routed like a reply from the collector, with failures
// going to Report.
void CAPI::Callbacks::OnNotification(const char* text) {
    DeliveryScope scope(&engine);
    std::shared_lock lock(dispatch);
    if (closed) return;
    if (!text) {
        if (active) active->OnInterrupt();
        return;
    }
    std::unique_ptr<MResponseTamarind> reply;
    std::string failure;
    bool parsed = false;
    bool haveParser = false;
    {
        // Held only for parsing, so callbacks run without it and another delivery can parse
        // meanwhile. The error text is copied inside, before a later Parse can replace it.
        std::lock_guard parsing(parserMutex);
        if (notificationParser) {
            haveParser = true;
            parsed = notificationParser->Parse(text);
            if (parsed)
                reply = notificationParser->DetachResponse();
            else
                failure = notificationParser->GetLastError();
        }
    }
    // Can happen just after the last removal: Change drops the parser first and switches the
    // stream off afterwards, so a notification may still arrive in between.
    if (!haveParser) {
        Report(EErrorNoParser, kTamarindNoReader);
        return;
    }
    if (!parsed) {
        Report(EErrorResponsePacket, failure);
        DebugPrint("CAPI::InterruptCallback() = %u, %s\n", static_cast<unsigned>(EErrorResponsePacket),
                   failure.c_str());
        return;
    }
    if (!reply) {
        Report(EErrorNotEnoughMem,
               "ERR: Null packet from the parser - we should not get into this situation");
        return;
    }
    if (DispatchHeld(reply)) return;
    // The code is none of the routed ones, so CheckResponse judges the reply and the receiver gets
    // its result with the engine's last error text.
    EError rc = engine.CheckResponse(*reply, kMepWords);
    Report(rc, engine.lastError_.Get());
}

// The function given to SetStreamNotification; the first argument is the engine pointer registered
// with it.
void CAPI::InterruptCallback(void* engine, const char* text, uint32_t) {
    auto* self = static_cast<CAPI*>(engine);
    if (self && self->callbacks_) self->callbacks_->OnNotification(text);
}

// ---- pull-style reads ----------------------------------------------------------------

namespace {

// Its address is also the mark by which Packet_Read recognises its own registration.
void EnginePacketFunction(void* context, uint32_t count, const uint8_t* data, EError, const char*) {
    static_cast<ReceivedPacketQueue*>(context)->Push(data, count);
}

void EngineLineFunction(void* context, const char* line, bool level, EError, const char*) {
    // Error reports carry no level: they must not read as a line change.
    if (line) static_cast<AttentionListener*>(context)->OnLevel(level);
}

}  // namespace

// Hands out one queued packet per call and ignores the target. The first call registers
// EnginePacketFunction, so packets that came before it are not available.
EError CAPI::Packet_Read(uint32_t, uint8_t* buffer, uint32_t size, uint32_t* count, uint32_t timeoutMs) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    timeoutMs = ResolveTimeout(timeoutMs);
    Callbacks& cb = *callbacks_;
    if (!count || (!buffer && size > 0)) {
        SetLastErrorText("No buffer or no count for the packet");
        return EErrorInvalidParameter;
    }
    *count = 0;
    // All three are compared because a caller's Packet_SetRxCallback uses the same holder: active
    // alone would look right while the packets went to the caller's function. Needs the dispatch
    // lock held.
    auto ours = [&] {
        return cb.active == &cb.cdeclPacket && cb.cdeclPacket.GetFunction() == &EnginePacketFunction &&
               cb.cdeclPacket.GetContext() == &cb.packets;
    };
    if (DeliveringOnThisThread(this)) {
        // This thread holds the dispatch lock already (shared), so the receiver
        // cannot change under it; it cannot register from here either.
        if (!ours()) {
            SetLastError(EErrorInvalidParameter, kInsideCallbackText);
            return EErrorInvalidParameter;
        }
    } else {
        std::lock_guard once(cb.packetReadMutex);
        bool registered;
        {
            std::shared_lock lock(cb.dispatch);
            registered = ours();
        }
        if (!registered) {
            // Drops packets left from an earlier registration, so the first read does not return
            // old data. The shared lock is released by now because registering needs it
            // exclusively.
            cb.packets.Clear();
            EError rc = Packet_SetRxCallback(&EnginePacketFunction, &cb.packets);
            if (rc != ESuccess) return rc;
        }
    }
    // Packets arrive through the collector: waiting on it would only wait out the time-out.
    if (OnCollectorThread()) timeoutMs = 0;
    std::vector<uint8_t> packet;
    if (!cb.packets.Pop(packet, timeoutMs)) {
        SetLastErrorText("Read timed out");
        return EErrorReadTimeout;
    }
    // With a 10-byte packet and a size of 4, 4 bytes are copied, count is 4 and the result is
    // EErrorApplicationBufferOverflow. The packet has already left the queue, so the other 6 bytes
    // cannot be read by a second call.
    const size_t copied = std::min<size_t>(size, packet.size());
    // The test also keeps memcpy away from a null buffer, which is allowed when size is 0.
    if (copied > 0) std::memcpy(buffer, packet.data(), copied);
    *count = static_cast<uint32_t>(copied);
    if (packet.size() > size) {
        SetLastErrorText("The packet of " + std::to_string(packet.size()) +
                         " bytes does not fit the buffer of " + std::to_string(size) + " bytes");
        return EErrorApplicationBufferOverflow;
    }
    return ESuccess;
}

uint64_t CAPI::DroppedPacketCount() const {
    return callbacks_ ? callbacks_->packets.Dropped() : 0;
}

size_t CAPI::ReceivedPacketBytes() const {
    return callbacks_ ? callbacks_->packets.Bytes() : 0;
}

EError CAPI::AttentionListener_Initialize() {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    Callbacks& cb = *callbacks_;
    // The listener is initialized before the callback is registered, so a line change arriving at
    // once finds it ready. The registration replaces any plain or Std line callback.
    cb.attention.Initialize();
    return Line_SetCallback(&EngineLineFunction, &cb.attention);
}

EError CAPI::AttentionListener_Read(bool& level, uint32_t timeoutMs) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    // Line changes are delivered through the collector, so on its own thread the wait is cut to 0.
    // A result of EErrorInvalidParameter is taken to mean that AttentionListener_Initialize has
    // not been called.
    EError rc = callbacks_->attention.Wait(OnCollectorThread() ? 0 : ResolveTimeout(timeoutMs), &level);
    if (rc == EErrorInvalidParameter) SetLastErrorText("The attention listener is not initialized");
    return rc;
}

EError CAPI::AttentionListener_Wait(uint32_t timeoutMs) {
    if (!callbacks_) return EErrorResourceAllocationFailure;
    // Waits as AttentionListener_Read does, but with no place for the level, so the caller learns
    // only that a change came.
    EError rc = callbacks_->attention.Wait(OnCollectorThread() ? 0 : ResolveTimeout(timeoutMs), nullptr);
    if (rc == EErrorInvalidParameter) SetLastErrorText("The attention listener is not initialized");
    return rc;
}
