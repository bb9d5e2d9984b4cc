/*
 * Checks how the controller manager passes device arrivals and removals from a hot-plug source to
 * listener functions and message windows. A fake source injects the events, and the manager's own
 * thread calls the listeners, so the tests poll with a time limit and read results through a
 * locked recorder or atomics. Listeners are plain functions that find the recorder and the manager
 * through globals, which the fixture points at its own members before each test. That thread runs
 * only while listeners are registered, and several tests rest on when it starts and stops.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tplxapi/enum/controller_manager.h"

namespace controller_manager_test {

const TplxGuid kClass{0xA1B2C3D4, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
const char* kPath = "usb#vid_1209&pid_00a1#SER9#{x}";

// Injects events as the platform monitor would.
class FakeSource final : public IHotplugSource {
  public:
    explicit FakeSource(bool startOk = true) : startOk_(startOk) {}
    bool Start(IHotplugSink* sink) override {
        std::lock_guard lock(mutex_);
        // A refused start keeps no sink, so a later Inject returns false and delivers nothing.
        sink_ = startOk_ ? sink : nullptr;
        return startOk_;
    }
    // Takes the same mutex as Inject: once Stop returns, no injected event is still being handed
    // over and no later one reaches the old sink.
    void Stop() override {
        std::lock_guard lock(mutex_);
        sink_ = nullptr;
    }
    bool Inject(int32_t event) {
        std::lock_guard lock(mutex_);
        if (!sink_) return false;
        // The sink is called with the mutex held, and the mutex is not recursive. A sink that
        // called Start or Stop from inside this call would deadlock.
        sink_->OnDeviceEvent(event, kClass, kPath);
        return true;
    }

  private:
    std::mutex mutex_;
    IHotplugSink* sink_ = nullptr;
    bool startOk_;
};

struct Recorder {
    std::mutex mutex;
    std::vector<int> calls;
    void Add(int id) {
        std::lock_guard lock(mutex);
        calls.push_back(id);
    }
    // Returns a copy made under the lock, so a test can compare it while the manager's thread is
    // still adding entries.
    std::vector<int> Get() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

Recorder* gRecorder = nullptr;
CTplxControllerManager* gManager = nullptr;

// Logs context * 10 + event, which puts the listener and the event in one number: context 2 on an
// arrival (0) gives 20, and context 5 on a removal (1) gives 51.
int Listen(void* context, int32_t event, TplxControllerDescriptor* d) {
    EXPECT_STREQ(d->SerialNumber, "SER9");
    EXPECT_EQ(d->ConnectionType, 1);
    gRecorder->Add(static_cast<int>(reinterpret_cast<intptr_t>(context)) * 10 + event);
    return 0;
}

// Removes its own registration from inside its own call. The removal must not wait for the call in
// flight here, because that call is the one asking for it.
int RemoveSelf(void* context, int32_t event, TplxControllerDescriptor*) {
    gRecorder->Add(static_cast<int>(reinterpret_cast<intptr_t>(context)) * 10 + event);
    gManager->RemoveListener(RemoveSelf, context);
    return 0;
}

template <typename Pred>
bool WaitFor(Pred pred) {
    // The limit turns an event that never comes into a failed assertion instead of a test that
    // hangs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ControllerManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The 1 given here is the connection type that Listen expects to find in the descriptor.
        manager_.RegisterInterfaceClass(kClass, 1, "HBX");
        gRecorder = &recorder_;
        gManager = &manager_;
    }
    void TearDown() override {
        manager_.RemoveListenerByContext(nullptr);
        // The tests use small numbers as contexts, all below 8, so this clears whatever a test
        // left behind. It must happen before the members go: recorder_ is destroyed before
        // manager_, and a late call would write to it through gRecorder.
        for (intptr_t i = 0; i < 8; ++i) manager_.RemoveListenerByContext(reinterpret_cast<void*>(i));
    }
    // Declared before manager_, which is constructed from it.
    std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
    CTplxControllerManager manager_{source_};
    Recorder recorder_;
};

TEST_F(ControllerManagerTest, ListenersAreCalledInOrderNumberOrder) {
    ASSERT_TRUE(manager_.AddListener(Listen, reinterpret_cast<void*>(1), 10));
    ASSERT_TRUE(manager_.AddListener(Listen, reinterpret_cast<void*>(2), 0));
    ASSERT_TRUE(manager_.AddListener(Listen, reinterpret_cast<void*>(3), 1));
    ASSERT_TRUE(manager_.AddListener(Listen, reinterpret_cast<void*>(4), 10));  // newest of equal order first
    ASSERT_TRUE(manager_.AddListener(Listen, reinterpret_cast<void*>(4), 10));  // duplicate: kept once
    EXPECT_EQ(manager_.ListenerCount(), 4u);
    ASSERT_TRUE(source_->Inject(eDeviceArrival));
    ASSERT_TRUE(WaitFor([&] { return recorder_.Get().size() == 4; }));
    // Order numbers 0 and 1 put contexts 2 and 3 first; contexts 4 and 1 share order 10, and the
    // later registration, 4, goes ahead.
    EXPECT_EQ(recorder_.Get(), (std::vector<int>{20, 30, 40, 10}));
}

TEST_F(ControllerManagerTest, UnknownClassReachesNoListener) {
    ASSERT_TRUE(manager_.AddListener(Listen, reinterpret_cast<void*>(1)));
    manager_.Dispatch(eDeviceArrival, TplxGuid{}, kPath);
    EXPECT_TRUE(recorder_.Get().empty());
}

TEST_F(ControllerManagerTest, ListenerMayRemoveItselfAndTheThreadThenStops) {
    ASSERT_TRUE(manager_.AddListener(RemoveSelf, reinterpret_cast<void*>(5)));
    ASSERT_TRUE(manager_.ThreadRunning());
    ASSERT_TRUE(source_->Inject(eDeviceRemoval));
    // The listener is removed during its call, but the thread can end only after that call has
    // returned, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return !manager_.ThreadRunning(); }));
    EXPECT_EQ(recorder_.Get(), (std::vector<int>{51}));
    EXPECT_EQ(manager_.ListenerCount(), 0u);
    // A new registration from another thread brings a fresh thread.
    ASSERT_TRUE(manager_.AddListener(Listen, reinterpret_cast<void*>(1)));
    ASSERT_TRUE(source_->Inject(eDeviceArrival));
    // The recorder still holds 51 from the first thread, so the new call makes two entries.
    ASSERT_TRUE(WaitFor([&] { return recorder_.Get().size() == 2; }));
}

// These flags are shared by Slow on the manager's thread and the test's own thread. The test sets
// gRemoved once the removal has returned, so a call of Slow that begins after that gives itself
// away.
std::atomic<bool> gInCall{false};
std::atomic<bool> gCalledAfterRemoval{false};
std::atomic<bool> gRemoved{false};

int Slow(void*, int32_t, TplxControllerDescriptor*) {
    if (gRemoved) gCalledAfterRemoval = true;
    gInCall = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gInCall = false;
    return 0;
}

TEST_F(ControllerManagerTest, RemovalWaitsForACallInFlightAndIsFinal) {
    // From the start on each run (the test may be repeated in one process).
    gInCall = false;
    gCalledAfterRemoval = false;
    gRemoved = false;
    ASSERT_TRUE(manager_.AddListener(Slow, reinterpret_cast<void*>(6)));
    // At 20 ms a call, 20 events would take about 400 ms, so the removal comes while events are
    // still outstanding.
    for (int i = 0; i < 20; ++i) source_->Inject(eDeviceArrival);
    // Without a call really under way, the removal would have nothing to wait for and the test
    // would prove nothing.
    ASSERT_TRUE(WaitFor([] { return gInCall.load(); }));
    manager_.RemoveListener(Slow, reinterpret_cast<void*>(6));
    gRemoved = true;
    EXPECT_FALSE(gInCall.load());  // the call in flight finished before the removal returned
    // Longer than two calls of Slow, which gives a leftover event time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(gCalledAfterRemoval.load());
}

TEST(ControllerManagerStartTest, FailingSourceFailsTheRegistrationWithoutHanging) {
    CTplxControllerManager manager(std::make_shared<FakeSource>(false));
    EXPECT_FALSE(manager.AddListener(Listen, nullptr));
    // The refused listener must not stay in the list, and no thread may be left behind.
    EXPECT_EQ(manager.ListenerCount(), 0u);
    EXPECT_FALSE(manager.ThreadRunning());
    EXPECT_FALSE(manager.AddListener(nullptr, nullptr));
    EXPECT_FALSE(manager.AddWindowListener(nullptr, nullptr));
}

TEST_F(ControllerManagerTest, WindowGetsItsOwnCopyOfThePath) {
    // Held by a pointer so that the test can destroy the window while it is still registered.
    auto window = std::make_unique<TplxMessageWindow>();
    ASSERT_TRUE(manager_.AddWindowListener(window.get(), reinterpret_cast<void*>(7)));
    ASSERT_TRUE(source_->Inject(eDeviceRemoval));
    TplxPostedMessage message;
    ASSERT_TRUE(window->GetMessage(&message, 5000));
    EXPECT_EQ(message.message, RegisterMessageName("Device arrival/removal"));
    // 1 is the event code of a removal, the same value that makes the 51 in the self-removal test.
    EXPECT_EQ(message.firstParameter, 1u);
    EXPECT_EQ(message.text, kPath);
    window.reset();  // a window that has gone is skipped silently
    manager_.Dispatch(eDeviceArrival, kClass, kPath);
    // The registration outlives the window and has to be removed by its context.
    manager_.RemoveListenerByContext(reinterpret_cast<void*>(7));
    EXPECT_EQ(manager_.ListenerCount(), 0u);
}

}  // namespace
