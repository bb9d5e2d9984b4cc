#include "tplxapi/enum/controller_manager.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>

#include "platform/threads/thread.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/enum/controller_descriptor.h"

namespace {

// Set while this thread walks a dispatch: a removal from inside a listener must
// not wait for a call this very thread is making.
thread_local int tDispatchDepth = 0;

// The process-wide manager once it is whole, for the child handler of fork: a
// fork while it is still being made (or after it is gone) finds nothing to do.
std::atomic<CTplxControllerManager*> gProcessWide{nullptr};

std::string ClassKey(const TplxGuid& guid) {
    // The 16 bytes in memory order, compared as unsigned bytes.
    return std::string(reinterpret_cast<const char*>(&guid), sizeof(guid));
}

// A lock or condition as freshly made, over one a thread that is gone may hold or
// wait on: destroying or taking the old one would wait for it for good.
template <typename Primitive>
void MakeAnew(Primitive& primitive) {
    new (&primitive) Primitive();
}

// An event source a forked child inherits from its parent's running thread: its
// watch is the parent's, so the child neither stops nor destroys it.
void KeepForGood(std::shared_ptr<IHotplugSource> source) {
    alignas(std::shared_ptr<IHotplugSource>) static unsigned char storage[sizeof(std::shared_ptr<IHotplugSource>)];
    new (storage) std::shared_ptr<IHotplugSource>(std::move(source));
}

}  // namespace

CTplxControllerManager& CTplxControllerManager::Instance() {
    static CTplxControllerManager manager{ProcessWide{}};
    return manager;
}

CTplxControllerManager::CTplxControllerManager(std::shared_ptr<IHotplugSource> source)
    : message_(RegisterMessageName(kDeviceChangeMessageName)) {
    listeners_.reserve(20);
    SetHotplugSource(std::move(source));
}

CTplxControllerManager::CTplxControllerManager(ProcessWide) : CTplxControllerManager() {
    stopsAtExit_ = true;
    pthread_atfork(nullptr, nullptr, &CTplxControllerManager::AfterForkInChild);
    gProcessWide = this;
}

CTplxControllerManager::~CTplxControllerManager() {
    CTplxControllerManager* self = this;
    gProcessWide.compare_exchange_strong(self, nullptr);
    {
        std::lock_guard lock(listMutex_);
        for (auto& listener : listeners_) listener->removed = true;
        listeners_.clear();
    }
    std::lock_guard lifecycle(lifecycleMutex_);
    StopThreadLocked();
}

std::shared_ptr<IHotplugSource> CTplxControllerManager::SetHotplugSource(std::shared_ptr<IHotplugSource> source) {
    if (!source) source = std::make_shared<SilentHotplugSource>();
    std::lock_guard lock(threadMutex_);
    source_.swap(source);
    return source;
}

// ---- interface classes ------------------------------------------------------------

bool CTplxControllerManager::RegisterInterfaceClass(const TplxGuid& interfaceClass, int32_t connectionType,
                                                    const char* typeName) {
    std::lock_guard lock(classMutex_);
    const bool added = classes_.count(ClassKey(interfaceClass)) == 0;
    classes_[ClassKey(interfaceClass)] = ClassTemplate{connectionType, typeName ? typeName : ""};
    return added;
}

void CTplxControllerManager::UnregisterInterfaceClass(const TplxGuid& interfaceClass) {
    std::lock_guard lock(classMutex_);
    classes_.erase(ClassKey(interfaceClass));
}

// ---- listeners ----------------------------------------------------------------------

bool CTplxControllerManager::Insert(std::shared_ptr<ControllerListener> listener, bool byOrder,
                                    bool checkDuplicate) {
    {
        std::lock_guard lock(listMutex_);
        if (checkDuplicate) {
            for (const auto& present : listeners_) {
                if (present->kind == listener->kind && present->function == listener->function &&
                    present->context == listener->context)
                    return true;
            }
        }
        auto at = listeners_.end();
        if (byOrder) {
            at = std::find_if(listeners_.begin(), listeners_.end(),
                              [&](const auto& present) { return present->order >= listener->order; });
        }
        listeners_.insert(at, listener);
    }
    if (SyncThread()) return true;
    // The thread could not start: undo this registration.
    Retire(Erase([&](const ControllerListener& present) { return &present == listener.get(); }, false));
    return false;
}

bool CTplxControllerManager::AddFunction(ControllerListener::Kind kind, TplxControllerListener function,
                                         void* context, int32_t order) {
    if (!function) return false;
    auto listener = std::make_shared<ControllerListener>();
    listener->kind = kind;
    listener->function = function;
    listener->context = context;
    listener->order = order;
    return Insert(std::move(listener), true, true);
}

bool CTplxControllerManager::AddListener(TplxControllerListener function, void* context, int32_t order) {
    return AddFunction(ControllerListener::Kind::kCallback, function, context, order);
}

bool CTplxControllerManager::AddStdListener(TplxControllerStdListener function, void* context, int32_t order) {
    return AddFunction(ControllerListener::Kind::kStdCallback, function, context, order);
}

bool CTplxControllerManager::AddWindowListener(TplxMessageWindow* window, void* context) {
    if (!window) return false;
    auto listener = std::make_shared<ControllerListener>();
    listener->kind = ControllerListener::Kind::kWindow;
    listener->window = window;
    listener->context = context;
    listener->order = kListenerOrderUser;
    return Insert(std::move(listener), false, false);
}

template <typename Match>
std::vector<std::shared_ptr<ControllerListener>> CTplxControllerManager::Erase(Match match, bool all) {
    std::vector<std::shared_ptr<ControllerListener>> removed;
    std::lock_guard lock(listMutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (match(**it)) {
            removed.push_back(*it);
            it = listeners_.erase(it);
            if (!all) break;
        } else {
            ++it;
        }
    }
    return removed;
}

void CTplxControllerManager::Retire(std::vector<std::shared_ptr<ControllerListener>> removed) {
    for (auto& listener : removed) {
        listener->removed = true;
        // Wait out a call in flight on the manager thread; a listener removing
        // itself (or another) from inside a dispatch on this thread cannot.
        if (tDispatchDepth == 0) std::lock_guard wait(listener->callMutex);
    }
    if (!removed.empty()) SyncThread();
}

void CTplxControllerManager::RemoveListener(TplxControllerListener function, void* context) {
    Retire(Erase(
        [&](const ControllerListener& l) {
            return l.kind == ControllerListener::Kind::kCallback && l.function == function && l.context == context;
        },
        false));
}

void CTplxControllerManager::RemoveStdListener(TplxControllerStdListener function, void* context) {
    Retire(Erase(
        [&](const ControllerListener& l) {
            return l.kind == ControllerListener::Kind::kStdCallback && l.function == function &&
                   l.context == context;
        },
        false));
}

void CTplxControllerManager::RemoveWindowListener(TplxMessageWindow* window, void*) {
    // The window alone identifies it.
    Retire(Erase(
        [&](const ControllerListener& l) {
            return l.kind == ControllerListener::Kind::kWindow && l.window == window;
        },
        false));
}

void CTplxControllerManager::RemoveListenerByContext(void* context) {
    Retire(Erase([&](const ControllerListener& l) { return l.context == context; }, true));
}

size_t CTplxControllerManager::ListenerCount() {
    std::lock_guard lock(listMutex_);
    return listeners_.size();
}

// ---- thread ---------------------------------------------------------------------------

bool CTplxControllerManager::ThreadRunning() {
    std::lock_guard lock(threadMutex_);
    return alive_ && !exit_ && !selfStop_;
}

bool CTplxControllerManager::SyncThread() {
    if (OnManagerThread()) {
        // From a listener's own call: the thread cannot join itself. It leaves
        // its loop after this dispatch unless a listener comes back meanwhile.
        const bool empty = ListenerCount() == 0;
        std::lock_guard lock(threadMutex_);
        if (!exit_) selfStop_ = empty;
        return true;
    }
    std::lock_guard lifecycle(lifecycleMutex_);
    // Two rounds settle it: a thread stopping itself is joined, then restarted.
    for (int round = 0; round < 3; ++round) {
        const bool wanted = ListenerCount() > 0;
        bool running;
        bool exiting;
        {
            std::lock_guard lock(threadMutex_);
            running = thread_.joinable() && alive_ && !exit_ && !selfStop_;
            // A forked child's devices are watched by its parent.
            exiting = exiting_ || inherited_;
        }
        if (wanted == running) return true;
        if (!wanted) {
            StopThreadLocked();
        } else if (exiting) {
            return true;  // registered, but nothing is dispatched while the process ends
        } else if (!StartThreadLocked()) {
            return false;
        }
    }
    return true;
}

void CTplxControllerManager::StopThreadLocked() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(threadMutex_);
        exit_ = true;
    }
    threadWake_.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The process ends from a listener's own call: this thread never goes
        // back to its loop (its event source was stopped at exit), and a thread
        // never joins itself.
        thread_.detach();
        return;
    }
    thread_.join();
    std::lock_guard lock(threadMutex_);
    exit_ = false;
    selfStop_ = false;
    alive_ = false;
    running_.reset();
    queue_.clear();
}

void CTplxControllerManager::StopAtExit() {
    Instance().StopForExit();
}

void CTplxControllerManager::StopForExit() {
    std::shared_ptr<IHotplugSource> running;
    {
        std::lock_guard lock(threadMutex_);
        exiting_ = true;
        running = running_;
    }
    if (OnManagerThread()) {
        // exit() from inside a listener: the thread cannot be joined, but its
        // event source still can be stopped, so no device watch outlives this.
        if (running) running->Stop();
        return;
    }
    std::lock_guard lifecycle(lifecycleMutex_);
    StopThreadLocked();
}

void CTplxControllerManager::AfterForkInChild() {
    if (CTplxControllerManager* manager = gProcessWide.load()) manager->ContinueWithoutThread();
}

void CTplxControllerManager::ContinueWithoutThread() {
    // The child is single-threaded now. A fork from inside a listener's call
    // goes on in that call here, holding its listener's call lock.
    const bool inDispatch = tDispatchDepth > 0;
    MakeAnew(classMutex_);
    MakeAnew(listMutex_);
    MakeAnew(lifecycleMutex_);
    MakeAnew(threadMutex_);
    MakeAnew(threadWake_);
    if (!inDispatch) {
        for (auto& listener : listeners_) MakeAnew(listener->callMutex);
    }
    // The parent's thread does not exist here: its handle is dropped, never
    // joined, and no stop waits for it.
    MakeAnew(thread_);
    if (!inDispatch) managerThread_ = std::thread::id();
    if (running_) KeepForGood(std::move(running_));
    running_.reset();
    inherited_ = true;
    exit_ = false;
    selfStop_ = false;
    alive_ = false;
}

bool CTplxControllerManager::StartThreadLocked() {
    StopThreadLocked();  // a thread that stopped itself is joined first
    std::shared_ptr<IHotplugSource> source;
    {
        std::lock_guard lock(threadMutex_);
        started_ = false;
        startOk_ = false;
        source = source_;
    }
    try {
        thread_ = std::thread(&CTplxControllerManager::ThreadMain, this, std::move(source));
    } catch (const std::system_error&) {
        return false;
    }
    bool ok;
    {
        std::unique_lock lock(threadMutex_);
        threadWake_.wait(lock, [this] { return started_; });
        ok = startOk_;
    }
    if (!ok) thread_.join();  // it has already returned
    return ok;
}

void CTplxControllerManager::ThreadMain(std::shared_ptr<IHotplugSource> source) {
    managerThread_ = std::this_thread::get_id();
    platform::SetThreadPriority(platform::CurrentThreadId(), platform::ThreadPriority::kLowest);
    bool ok = false;
    try {
        ok = source->Start(this);
    } catch (...) {
        ok = false;
    }
    if (ok && stopsAtExit_) {
        // Static objects are destroyed in the reverse order of their making, and
        // this manager is made when the library loads: left to its destructor,
        // the thread would stop only after the objects made since (by its event
        // source, the device backends, the program's own) had gone. A stop at
        // exit registered now, before any event is dispatched, runs before any
        // object made until now is destroyed.
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(&CTplxControllerManager::StopAtExit); });
    }
    {
        std::lock_guard lock(threadMutex_);
        started_ = true;
        startOk_ = ok;
        alive_ = ok;
        if (ok) running_ = source;
    }
    threadWake_.notify_all();
    if (!ok) {
        DebugPrint("CTplxControllerManager: the device monitor could not be started");
        managerThread_ = std::thread::id();
        return;
    }
    for (;;) {
        QueuedEvent next;
        {
            std::unique_lock lock(threadMutex_);
            // A forked child that goes on from a listener's call ends its loop.
            threadWake_.wait(lock, [this] { return exit_ || selfStop_ || inherited_ || !queue_.empty(); });
            if (exit_ || selfStop_ || inherited_) break;
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        Dispatch(next.event, next.interfaceClass, next.deviceName);
    }
    bool inherited;
    {
        std::lock_guard lock(threadMutex_);
        inherited = inherited_;
        alive_ = false;
        queue_.clear();
    }
    if (!inherited) source->Stop();
    managerThread_ = std::thread::id();
}

void CTplxControllerManager::OnDeviceEvent(int32_t event, const TplxGuid& interfaceClass,
                                           const std::string& deviceName) {
    {
        std::lock_guard lock(threadMutex_);
        if (exit_) return;
        queue_.push_back(QueuedEvent{event, interfaceClass, deviceName});
    }
    threadWake_.notify_all();
}

// ---- dispatch ----------------------------------------------------------------------------

void CTplxControllerManager::Dispatch(int32_t event, const TplxGuid& interfaceClass,
                                      const std::string& deviceName) {
    OwnedDescriptor descriptor;
    {
        std::lock_guard lock(classMutex_);
        auto it = classes_.find(ClassKey(interfaceClass));
        if (it == classes_.end()) return;
        descriptor->ConnectionType = it->second.connectionType;
        DescriptorSetTypeName(descriptor.get(), it->second.typeName);
    }
    DescriptorSetSerialNumberFromDevicePath(descriptor.get(), deviceName);
    DescriptorSetDevicePath(descriptor.get(), deviceName);

    std::vector<std::shared_ptr<ControllerListener>> copy;
    {
        std::lock_guard lock(listMutex_);
        copy = listeners_;
    }
    ++tDispatchDepth;
    for (const auto& listener : copy) {
        std::lock_guard call(listener->callMutex);
        if (listener->removed) continue;
        try {
            if (listener->kind == ControllerListener::Kind::kWindow) {
                // A window that has gone is skipped; the message owns its text.
                PostToMessageWindow(listener->window, message_, static_cast<uintptr_t>(event), deviceName);
            } else {
                listener->function(listener->context, event, descriptor.get());
            }
        } catch (...) {
            DebugPrint("CTplxControllerListenerList::Dispatch() [%s] exception in %s",
                       event == eDeviceRemoval ? "eDeviceRemoval" : "eDeviceArrival", deviceName.c_str());
        }
    }
    --tDispatchDepth;
}

bool TplxRegisterInterfaceNotification(const TplxGuid& interfaceClass, int32_t connectionType,
                                       const char* typeName) {
    return CTplxControllerManager::Instance().RegisterInterfaceClass(interfaceClass, connectionType, typeName);
}

void TplxUnregisterInterfaceNotification(const TplxGuid& interfaceClass) {
    CTplxControllerManager::Instance().UnregisterInterfaceClass(interfaceClass);
}
