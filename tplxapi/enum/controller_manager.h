#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tplx/tplx_descriptor.h"
#include "tplxapi/enum/hotplug_source.h"
#include "tplxapi/enum/message_window.h"

// Orders of the listeners: the library's streams, the engine, users.
inline constexpr int32_t kListenerOrderStreams = 0;
inline constexpr int32_t kListenerOrderEngine = 1;
inline constexpr int32_t kListenerOrderUser = 10;

// The window message listener windows receive.
inline constexpr const char* kDeviceChangeMessageName = "Device arrival/removal";

// One registered listener. Held by shared pointer so a dispatch's copy of the
// list keeps it alive; its call lock lets removal wait for a call in flight.
struct ControllerListener {
    enum class Kind { kCallback, kStdCallback, kWindow };
    Kind kind = Kind::kCallback;
    TplxControllerListener function = nullptr;  // both function kinds
    TplxMessageWindow* window = nullptr;
    void* context = nullptr;
    int32_t order = kListenerOrderUser;
    std::mutex callMutex;
    std::atomic<bool> removed{false};
};

// Tells listeners when a bridge of a registered interface class arrives or goes.
// A thread of its own runs while any listener is registered; every listener is
// called on it, in order-number order. Start and stop are safe from any thread,
// the manager thread (a listener's own call) included. The process-wide
// manager's thread also stops when the process ends with listeners still
// registered (a return from main, or exit() from any thread, a listener's too).
// A child forked from a process using it has no thread of the manager: it keeps
// the registrations, gets no events, and ends as any child does.
class CTplxControllerManager final : private IHotplugSink {
  public:
    // The process-wide manager of the library.
    static CTplxControllerManager& Instance();

    explicit CTplxControllerManager(std::shared_ptr<IHotplugSource> source = nullptr);
    ~CTplxControllerManager() override;
    CTplxControllerManager(const CTplxControllerManager&) = delete;
    CTplxControllerManager& operator=(const CTplxControllerManager&) = delete;

    // Replaces the event source (null: the silent one) and returns the one before.
    // Takes effect at the next thread start.
    std::shared_ptr<IHotplugSource> SetHotplugSource(std::shared_ptr<IHotplugSource> source);

    // Records a class: its events then reach the listeners with a descriptor of
    // that connection type and type name. True when the class was new.
    bool RegisterInterfaceClass(const TplxGuid& interfaceClass, int32_t connectionType, const char* typeName);
    void UnregisterInterfaceClass(const TplxGuid& interfaceClass);

    // False for a null function or window, or when the thread cannot start (the
    // registration is then undone). The same function and context again keep
    // one listener and give true.
    bool AddListener(TplxControllerListener function, void* context, int32_t order = kListenerOrderUser);
    bool AddStdListener(TplxControllerStdListener function, void* context, int32_t order = kListenerOrderUser);
    bool AddWindowListener(TplxMessageWindow* window, void* context);

    // A removed listener is never called after the removal returns.
    void RemoveListener(TplxControllerListener function, void* context);
    void RemoveStdListener(TplxControllerStdListener function, void* context);
    void RemoveWindowListener(TplxMessageWindow* window, void* context);
    void RemoveListenerByContext(void* context);

    size_t ListenerCount();
    bool ThreadRunning();
    uint32_t DeviceChangeMessage() const { return message_; }

    // Hands an event to the listeners from the caller's thread (the manager
    // thread calls it for each queued event).
    void Dispatch(int32_t event, const TplxGuid& interfaceClass, const std::string& deviceName);

  private:
    struct ProcessWide {};
    explicit CTplxControllerManager(ProcessWide);

    struct ClassTemplate {
        int32_t connectionType;
        std::string typeName;
    };
    struct QueuedEvent {
        int32_t event;
        TplxGuid interfaceClass;
        std::string deviceName;
    };

    void OnDeviceEvent(int32_t event, const TplxGuid& interfaceClass, const std::string& deviceName) override;
    bool AddFunction(ControllerListener::Kind kind, TplxControllerListener function, void* context, int32_t order);
    bool Insert(std::shared_ptr<ControllerListener> listener, bool byOrder, bool checkDuplicate);
    void Retire(std::vector<std::shared_ptr<ControllerListener>> removed);
    template <typename Match>
    std::vector<std::shared_ptr<ControllerListener>> Erase(Match match, bool all);
    // Brings the thread in line with the list: running while it has listeners.
    // False when a needed thread could not start.
    bool SyncThread();
    bool StartThreadLocked();
    void StopThreadLocked();
    // The process is ending: the thread stops for good while every object it and
    // its event source use is still there, and no thread starts after it.
    static void StopAtExit();
    void StopForExit();
    // In a forked child, where only the thread that forked goes on.
    static void AfterForkInChild();
    void ContinueWithoutThread();
    void ThreadMain(std::shared_ptr<IHotplugSource> source);
    bool OnManagerThread() const { return managerThread_.load() == std::this_thread::get_id(); }

    const uint32_t message_;
    bool stopsAtExit_ = false;  // the process-wide manager

    std::mutex classMutex_;
    std::map<std::string, ClassTemplate> classes_;  // by the class's 16 bytes

    std::mutex listMutex_;
    std::vector<std::shared_ptr<ControllerListener>> listeners_;

    // Serialises start and stop from threads other than the manager thread.
    std::mutex lifecycleMutex_;
    std::thread thread_;
    std::atomic<std::thread::id> managerThread_{};

    std::mutex threadMutex_;
    std::condition_variable threadWake_;
    std::shared_ptr<IHotplugSource> source_;
    std::shared_ptr<IHotplugSource> running_;  // the source of the running thread
    std::deque<QueuedEvent> queue_;
    bool exit_ = false;      // stop for good (set by another thread)
    bool selfStop_ = false;  // the last listener went from a listener's own call
    bool started_ = false;
    bool startOk_ = false;
    bool alive_ = false;
    bool exiting_ = false;   // the process is ending: no thread starts any more
    bool inherited_ = false; // a forked child: no thread starts here
};

// The library's registrations of its transports' interface classes.
bool TplxRegisterInterfaceNotification(const TplxGuid& interfaceClass, int32_t connectionType,
                                       const char* typeName);
void TplxUnregisterInterfaceNotification(const TplxGuid& interfaceClass);
