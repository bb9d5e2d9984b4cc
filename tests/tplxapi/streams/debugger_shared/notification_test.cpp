// The shared stream over a transport that delivers unsolicited lines through its
// notification callback: the debugged target's lines go to the debugger, every
// other line to the engine's callback, and only "running" and "disconnected"
// end a halt.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "support/timing.h"
#include "tests/tplxapi/notifying_stream.h"
#include "tests/tplxapi/streams/debugger_shared/debugger_client.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/debugger_shared/wrapper.h"

namespace debugger_notification_test {

using debugger_client::Debugger;

// Checks the condition before the clock, so one that already holds succeeds at once. Otherwise it
// retries every 10 ms for about five seconds.
template <typename F>
bool Eventually(F condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Stands in for the engine's notification callback and records what it is given. The lock lets a
// test copy the lines while a callback on another thread may be adding one.
struct Received {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void Callback(void* context, const char* text, uint32_t length) {
        auto* self = static_cast<Received*>(context);
        std::lock_guard lock(self->mutex);
        // Null text is recorded as "(null)", so a test can tell it from an empty line; building a
        // string from the null pointer would be undefined.
        self->lines.push_back(text ? std::string(text, length) : std::string("(null)"));
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

// Puts the shared stream on top of a NotifyingStream that runs over a socket pair. Tests inject
// lines with inner_->Notify() and look at both exits: the debugger's TCP connection and received_.
class SharedNotifications : public ::testing::Test {
  protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer_ = fds[1];
        inner_ = std::make_unique<NotifyingStream>(fds[0]);
        ASSERT_EQ(inner_->Connect(), ESuccess);
        engine_ = std::make_unique<CAPI>(inner_.get(), false);
        port_ = debugger_client::FreePort();
        CAPI* engine = engine_.get();
        // The link's two functions hold a plain pointer to the engine, and the shared stream is
        // built with that link. The engine must therefore outlive shared_.
        DebuggerEngineLink link;
        link.sendCommand = [engine](const char* line, uint32_t timeoutMs) {
            return engine->SendCmdAndGetResponse(nullptr, 2, line, kTamarindOk, timeoutMs);
        };
        link.rawCommand = [engine](const char* line, char* reply, uint32_t size, uint32_t timeoutMs) {
            return engine->WriteCommandReadResponse(line, reply, size, timeoutMs);
        };
        shared_ = std::make_unique<CTplxSynchronizedStreamWithDebuggerProcess>(link, port_, 1, inner_.get());
        // The engine's callback is registered before Connect. Once connected, the inner stream has
        // a callback as well, which the last check confirms.
        ASSERT_EQ(shared_->SetStreamNotification(&Received::Callback, &received_), ESuccess);
        ASSERT_EQ(shared_->Connect(), ESuccess) << shared_->GetLastErrorString();
        ASSERT_TRUE(inner_->HasCallback());
    }
    // Goes from the outside in: the shared stream uses the engine and the inner stream, and the
    // engine uses the inner stream, so each is destroyed before what it points to.
    void TearDown() override {
        shared_.reset();
        engine_.reset();
        inner_.reset();
        close(peer_);
    }

    // The far end of the socket pair. The fixture holds it open for the whole test and closes it
    // last.
    int peer_ = -1;
    std::unique_ptr<NotifyingStream> inner_;
    std::unique_ptr<CAPI> engine_;
    std::unique_ptr<CTplxSynchronizedStreamWithDebuggerProcess> shared_;
    uint16_t port_ = 0;
    Received received_;
};

TEST_F(SharedNotifications, TargetLinesReachTheDebuggerAndTheRestTheEngine) {
    Debugger debugger;
    ASSERT_TRUE(debugger.Connect(port_));
    // Takes the greeting out of the way, so the next line read is one the test itself injected.
    ASSERT_TRUE(debugger.ReadLine().has_value());
    ASSERT_TRUE(shared_->DebuggerConnected());
    inner_->Notify("<debug target=\"2\" event=\"halted\" haltReason=\"debugStop\"/>");
    inner_->Notify("bridge says hello");
    inner_->Notify("<trace msg=\"t2\" target=\"2\"/>");
    inner_->Notify("<debug target=\"1\" event=\"running\"/>");  // no line feed of its own
    inner_->Notify(std::nullopt);
    inner_->Drain();
    // The exact list proves three things: the order is kept, the null notification is passed on,
    // and target 1's line is missing because it went to the debugger alone.
    EXPECT_EQ(received_.Lines(),
              (std::vector<std::string>{"<debug target=\"2\" event=\"halted\" haltReason=\"debugStop\"/>",
                                        "bridge says hello", "<trace msg=\"t2\" target=\"2\"/>", "(null)"}));
    // ReadLine returns a line just when it finds a line feed, and the injected text had none, so
    // the shared stream must have added one.
    EXPECT_EQ(debugger.ReadLine().value_or("(none)"), "<debug target=\"1\" event=\"running\"/>");
    EXPECT_EQ(shared_->HaltedCount(), 0u);
}

TEST_F(SharedNotifications, OnlyRunningAndDisconnectedEndAHalt) {
    Debugger debugger;
    ASSERT_TRUE(debugger.Connect(port_));
    ASSERT_TRUE(debugger.ReadLine().has_value());
    struct Case {
        const char* line;
        bool halted;
    };
    // The rows run in order and share one halt state. The first row starts a halt that the next
    // four leave in place, including a "running" for target 2; "disconnected" ends it, row seven
    // starts another, and "running" ends that one.
    const Case cases[] = {
        {"<debug target=\"1\" event=\"halted\" haltReason=\"breakInstructon\"/>\n", true},
        {"<debug target=\"1\" event=\"register\" name=\"pc\" addr=\"0000\" value=\"0010\"/>\n", true},
        {"<debug target=\"1\" event=\"printf\" stream=\"6869\"/>\n", true},
        {"<debug target=\"1\" event=\"somethingNew\"/>\n", true},
        {"<debug target=\"2\" event=\"running\"/>\n", true},
        {"<debug target=\"1\" event=\"disconnected\"/>\n", false},
        {"<debug target=\"1\" event=\"halted\" haltReason=\"debugStop\"/>\n", true},
        {"<debug target=\"1\" event=\"running\"/>\n", false},
    };
    for (const Case& c : cases) {
        inner_->Notify(std::string(c.line));
        inner_->Drain();
        EXPECT_EQ(shared_->HaltedCount() != 0, c.halted) << c.line;
        // Seeded with 7, which is neither answer, so the check passes only if the option call
        // really writes the value.
        uint32_t halted = 7;
        ASSERT_EQ(shared_->GetStreamOption(eOptionAsicHalted, &halted), ESuccess);
        EXPECT_EQ(halted, c.halted ? 1u : 0u) << c.line;
    }
}

TEST_F(SharedNotifications, DisconnectWithdrawsTheNotificationAndConnectRoutesItAgain) {
    shared_->Disconnect();
    EXPECT_FALSE(inner_->HasCallback());
    EXPECT_FALSE(inner_->IsConnected());
    ASSERT_EQ(shared_->Connect(), ESuccess);
    EXPECT_TRUE(inner_->HasCallback());
    Debugger debugger;
    // A fresh client getting the greeting shows that the second Connect started the server again
    // on the same port.
    ASSERT_TRUE(debugger.Connect(port_));
    EXPECT_EQ(debugger.ReadLine().value_or("(none)"), "<debug target=\"1\" event=\"running\"/>");
}

TEST_F(SharedNotifications, AFailedConnectUndoesWhatItStarted) {
    shared_->Disconnect();
    // Makes the inner stream turn down the notification, so Connect fails partway. Its error code
    // and text must reach the caller.
    inner_->refuseNotification = true;
    EXPECT_EQ(shared_->Connect(), EErrorUsbFailure);
    EXPECT_STREQ(shared_->GetLastErrorString(), "interrupt pipe refused");
    // Nothing listens, and the port is free for the next try.
    Debugger debugger;
    EXPECT_FALSE(debugger.Connect(port_));
    inner_->refuseNotification = false;
    EXPECT_EQ(shared_->Connect(), ESuccess);
}

TEST_F(SharedNotifications, AFiniteWaitForTheHaltBoundsTheWait) {
    Debugger debugger;
    ASSERT_TRUE(debugger.Connect(port_));
    ASSERT_TRUE(debugger.ReadLine().has_value());
    ASSERT_TRUE(debugger.Send("target=1 stop\n"));
    // The stop takes effect on the server's side some time after Send returns, so the test waits
    // for the halt before it starts the clock.
    ASSERT_TRUE(Eventually([&] { return shared_->HaltedCount() != 0; }));
    const auto start = std::chrono::steady_clock::now();
    uint32_t wait = 200;
    // The call reports success although the ASIC is still halted when the 200 ms are over; the
    // halt has to be read separately.
    EXPECT_EQ(shared_->GetStreamOption(eOptionWaitWhileHalted, &wait), ESuccess);
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The lower limit allows 10 ms for clock rounding, and the upper one adds the slack for a
    // loaded machine.
    EXPECT_GE(spent, 190);
    EXPECT_LT(spent, 200 + orvane::test::kLoadSlack.count());
    // Released by the running event (nobody answers a continue on this stream).
    inner_->Notify(std::string("<debug target=\"1\" event=\"running\"/>"));
    inner_->Drain();
    EXPECT_EQ(shared_->HaltedCount(), 0u);
    // With the halt over there is nothing to wait for, so even the largest 32-bit value returns
    // and the test goes on.
    wait = 0xFFFFFFFFu;
    EXPECT_EQ(shared_->GetStreamOption(eOptionWaitWhileHalted, &wait), ESuccess);
}

}  // namespace debugger_notification_test
