// The stream shared with an outside debugger, end to end: a debugger client on
// loopback, the engine on the bench's bridge (over TCP) and the bench's ASIC debug
// unit on target 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/debug_capture.h"
#include "support/vbench_process.h"
#include "tests/tplxapi/streams/debugger_shared/debugger_client.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/debugger_shared/wrapper.h"
#include "tplxapi/streams/socket/stream.h"

namespace shared_stream_bench_test {

using debugger_client::Debugger;
using debugger_client::FreePort;
using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// These texts carry no line feed because ReadLine strips it before the comparison.
const std::string kRunning = "<debug target=\"1\" event=\"running\"/>";
const std::string kHaltedGreeting = "<debug target=\"1\" event=\"halted\" haltReason=\"debugStop\"/>";
// A greeting to a halted target and a halt event are the same text, so a client cannot tell them
// apart by content. The copy relies on kHaltedGreeting being defined above it.
const std::string kHaltedEvent = kHaltedGreeting;
const std::string kOk = "<ok/>";

// Polls until the condition holds or the time runs out.
template <typename F>
bool Eventually(F condition, Millis timeout = Millis(5000)) {
    const auto until = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(Millis(10));
    }
    return true;
}

// Reads until every wanted line has come (as often as it is wanted): replies and
// events reach the debugger on different threads, so their order may vary.
bool Collect(Debugger& debugger, std::vector<std::string> wanted, std::vector<std::string>* lines = nullptr) {
    // One deadline covers the whole set, so lines that nobody asked for cannot extend it.
    const auto until = Clock::now() + Millis(5000);
    while (!wanted.empty()) {
        auto left = std::chrono::duration_cast<Millis>(until - Clock::now());
        if (left.count() <= 0) return false;
        auto line = debugger.ReadLine(left);
        if (!line) return false;
        if (lines) lines->push_back(*line);
        auto found = std::find(wanted.begin(), wanted.end(), *line);
        // Takes out one entry per line read. With two kOk wanted, two separate replies must come;
        // lines that are not wanted are passed over but still recorded in `lines`.
        if (found != wanted.end()) wanted.erase(found);
    }
    return true;
}

// A request of the engine's own on a thread of its own.
class Request {
  public:
    explicit Request(CAPI& engine, uint32_t timeoutMs = 10000) {
        // The thread uses this object and the engine by reference, so both must outlive it; the
        // destructor's join sees to the first. It starts in the constructor's body, when done_ and
        // result_ already hold their initial values.
        thread_ = std::thread([this, &engine, timeoutMs] {
            uint32_t value = 0;
            EError rc = engine.GpioRead(0, &value, timeoutMs);
            // The result is stored before the flag, so whoever sees Done() return true also reads
            // the final result.
            result_.store(static_cast<int>(rc));
            done_.store(true);
        });
    }
    // Waits for GpioRead to come back, however long that takes. When a failed ASSERT leaves a test
    // early, this runs before a debugger declared earlier closes its connection, so a held request
    // may first use up its own time-out.
    ~Request() { thread_.join(); }
    bool Done() const { return done_.load(); }
    bool WaitDone(Millis timeout = Millis(8000)) {
        return Eventually([&] { return Done(); }, timeout);
    }
    int Result() const { return result_.load(); }

  private:
    std::atomic<bool> done_{false};
    std::atomic<int> result_{-1};
    std::thread thread_;
};

// Runs the real engine against a bench process over TCP. Tests act from three sides: the debugger
// client on port_, the engine's own requests, and the bench, which injects lines and reports the
// ASIC's state.
class SharedOnBench : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id in the name keeps test processes running side by side from sharing a
        // settings file. Any leftover is removed, so a test starts without settings unless it
        // writes them.
        registry_ = ::testing::TempDir() + "shared_stream_bench_" + std::to_string(getpid()) + ".ini";
        std::remove(registry_.c_str());
        setenv("ORVANE_REGISTRY", registry_.c_str(), 1);
        ASSERT_TRUE(bench_.Start(orvane::test::VbenchScenario{})) << bench_.error();
        auto stream = std::make_unique<CTplxOverSocket>();
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        // release() gives up the local ownership of the stream; from here on the test reaches it
        // through the engine.
        engine_ = std::make_unique<CAPI>(stream.release(), true);
        // Notes each unsolicited reply the engine sees as "code/target", for example "18/2". The
        // lock is there because the observer may run on another thread than the test.
        engine_->SetUnsolicitedObserver([this](CAPI&, const MResponseTamarind& reply) {
            std::lock_guard lock(seenMutex_);
            seen_.push_back(std::to_string(reply.GetCode()) + "/" + std::to_string(reply.GetTarget()));
        });
        ASSERT_EQ(engine_->Connect(), ESuccess) << engine_->GetLastErrorMsgString();
        port_ = FreePort();
    }
    void TearDown() override {
        // The engine goes first, while the bench and the members its observer writes to still
        // exist. Left to the destructor, seen_ and seenMutex_ would be gone before engine_, as
        // they are declared after it.
        engine_.reset();
        unsetenv("ORVANE_REGISTRY");
        std::remove(registry_.c_str());
    }

    // Replaces the whole file, so a second call does not add to the first. Tests call it before
    // the bridge is shared, so that the server starts with these values.
    void WriteSettings(const std::string& lines) {
        std::ofstream out(registry_, std::ios::trunc);
        out << "[Software\\Orvane\\Tplx]\n" << lines;
    }
    // Shares the bridge on port_ with the ASIC debugger configured on target 1.
    void Share() {
        ASSERT_EQ(engine_->ConfigDebugServerOverI2C(1, port_, 400, 2000), ESuccess)
            << engine_->GetLastErrorMsgString();
        // Sharing puts a wrapper in place of the engine's stream. shared_ only borrows it, so it
        // must not be used after the engine is gone; a null result would mean the stream was not
        // replaced.
        shared_ = dynamic_cast<CTplxSynchronizedStreamWithDebuggerProcess*>(engine_->Stream());
        ASSERT_NE(shared_, nullptr);
    }
    // A failed ASSERT in this helper, as in the others here, leaves just the helper, and the
    // calling test goes on.
    void ConnectDebugger(Debugger& debugger, const std::string& greeting = kRunning) {
        ASSERT_TRUE(debugger.Connect(port_));
        EXPECT_EQ(debugger.ReadLine().value_or("(none)"), greeting);
    }
    // The bench's ASIC starts halted: let it run, as the debugger sees it.
    void Run(Debugger& debugger) {
        ASSERT_TRUE(debugger.Send("target=1 continue\n"));
        ASSERT_TRUE(Collect(debugger, {kOk, kRunning}));
        // The running line can reach the client before the halt count is back at 0, so the count
        // is polled instead of read once.
        ASSERT_TRUE(Eventually([&] { return shared_->HaltedCount() == 0; }));
    }
    void ShareAndRun(Debugger& debugger) {
        Share();
        ConnectDebugger(debugger);
        Run(debugger);
    }
    // Stops the ASIC through the debugger and waits for every line the halt brings.
    void Stop(Debugger& debugger) {
        ASSERT_TRUE(debugger.Send("target=1 stop\n"));
        std::vector<std::string> lines;
        // Keeps the lines read on the way, because the register line looked for next may already
        // be among them.
        ASSERT_TRUE(Collect(debugger, {kOk, kHaltedEvent}, &lines));
        // The register event that follows a halt keeps it halted.
        const std::string pc = "event=\"register\" name=\"pc\"";
        // Reading up to the pc register line leaves nothing of the halt's output up to that point
        // to be mistaken for a later answer.
        while (std::none_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(pc) != l.npos; })) {
            auto next = debugger.ReadLine();
            ASSERT_TRUE(next.has_value());
            lines.push_back(*next);
        }
        EXPECT_GT(shared_->HaltedCount(), 0u);
    }
    // If the ASIC is not running, the bench's full description is returned, so a failed comparison
    // shows the actual state.
    std::string AsicState() {
        std::string describe = bench_.Control("asic 0:1");
        return describe.find("state=running") != std::string::npos ? "running" : describe;
    }
    std::vector<std::string> Seen() {
        std::lock_guard lock(seenMutex_);
        return seen_;
    }

    std::string registry_;
    orvane::test::VbenchProcess bench_;
    std::unique_ptr<CAPI> engine_;
    CTplxSynchronizedStreamWithDebuggerProcess* shared_ = nullptr;
    uint16_t port_ = 0;
    std::mutex seenMutex_;
    std::vector<std::string> seen_;
};

TEST_F(SharedOnBench, DebuggerGetsTheRunningGreetingAndTheBridgeAnswersItsCommands) {
    Debugger debugger;
    ShareAndRun(debugger);
    // The engine goes on as before, through the same bridge.
    uint32_t value = 0;
    EXPECT_EQ(engine_->GpioRead(0, &value, 2000), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(AsicState(), "running");
}

// A stop from the debugger must hold back the engine's own traffic, and a continue must let the
// same request finish normally.
TEST_F(SharedOnBench, StopHoldsTheLibrarysRequestsUntilContinue) {
    Debugger debugger;
    ShareAndRun(debugger);
    Stop(debugger);
    Request request(*engine_);
    // 400 ms is ample for a request that is not held to finish, and far below its 10-second
    // time-out, so a Done() here could not come from expiry.
    std::this_thread::sleep_for(Millis(400));
    EXPECT_FALSE(request.Done()) << "a request ran while the debugger held the ASIC halted";
    ASSERT_TRUE(debugger.Send("target=1 continue\n"));
    EXPECT_TRUE(debugger.WaitForLine(kRunning));
    ASSERT_TRUE(request.WaitDone());
    EXPECT_EQ(request.Result(), ESuccess);
}

// The debugger leaves without a continue. The server has to notice the closed connection, resume
// the ASIC and release the waiting request by itself.
TEST_F(SharedOnBench, DebuggerDisconnectResumesTheAsicAndReleasesRequests) {
    Debugger debugger;
    ShareAndRun(debugger);
    Stop(debugger);
    Request request(*engine_);
    std::this_thread::sleep_for(Millis(200));
    EXPECT_FALSE(request.Done());
    debugger.Close();
    ASSERT_TRUE(request.WaitDone());
    EXPECT_EQ(request.Result(), ESuccess);
    EXPECT_EQ(shared_->HaltedCount(), 0u);
    EXPECT_EQ(AsicState(), "running");
}

TEST_F(SharedOnBench, StopForAnotherTargetDoesNotHoldRequests) {
    Debugger debugger;
    ShareAndRun(debugger);
    ASSERT_TRUE(debugger.Send("target=2 stop\n"));
    // Once the reply is here the command has been handled, so the count below is not simply read
    // too early.
    ASSERT_TRUE(debugger.ReadLine().has_value());  // the bridge's answer for target 2
    EXPECT_EQ(shared_->HaltedCount(), 0u);
    uint32_t value = 0;
    EXPECT_EQ(engine_->GpioRead(0, &value, 2000), ESuccess);
}

TEST_F(SharedOnBench, CommandsSplitAcrossSegmentsAndJoinedInOneAreEachAnswered) {
    Share();
    Debugger debugger;
    ConnectDebugger(debugger);
    // One command in three segments.
    ASSERT_TRUE(debugger.Send("targ"));
    // The pauses make it likely that the pieces arrive as separate segments; sent back to back,
    // they could be joined into one.
    std::this_thread::sleep_for(Millis(100));
    ASSERT_TRUE(debugger.Send("et=1 cont"));
    std::this_thread::sleep_for(Millis(100));
    ASSERT_TRUE(debugger.Send("inue\n"));
    ASSERT_TRUE(Collect(debugger, {kOk, kRunning}));
    // Two commands in one segment: each gets its own reply.
    std::vector<std::string> lines;
    ASSERT_TRUE(debugger.Send("target=1 stop\ntarget=1 continue\n"));
    // Two kOk are wanted, one per command, next to the two events. An answer to just the first
    // command would leave entries over and run into the deadline.
    EXPECT_TRUE(Collect(debugger, {kOk, kOk, kHaltedEvent, kRunning}, &lines)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Eventually([&] { return shared_->HaltedCount() == 0; }));
    EXPECT_EQ(AsicState(), "running");
}

TEST_F(SharedOnBench, DebuggerConnectingWhileHaltedGetsTheHaltedGreeting) {
    Share();
    {
        // The scope closes the first debugger at its end, leaving the ASIC running and no client
        // connected.
        Debugger first;
        ConnectDebugger(first);
        Run(first);
    }
    // The server learns of the close a little later. Going on at once could let the injected halt
    // go to the first debugger's connection.
    ASSERT_TRUE(Eventually([&] { return !shared_->DebuggerConnected(); }));
    // A halt the running ASIC does not answer with a running event (the worker's
    // continue finds it running) keeps the halted state.
    ASSERT_TRUE(bench_.SendUnsolicited(kHaltedEvent));
    ASSERT_TRUE(Eventually([&] { return shared_->HaltedCount() > 0; }));
    Debugger second;
    ConnectDebugger(second, kHaltedGreeting);
    second.Close();
    // Closing the second debugger ends the halt, although it never sent a continue.
    EXPECT_TRUE(Eventually([&] { return shared_->HaltedCount() == 0; }));
}

TEST_F(SharedOnBench, HaltWithNoDebuggerIsResumedByTheWorker) {
    Share();
    // The bench's ASIC starts halted; its halted event reaches the wrapper alone.
    ASSERT_TRUE(bench_.SendUnsolicited(kHaltedEvent));
    // No debugger is there to send a continue, so a running ASIC shows that the library resumed
    // it.
    EXPECT_TRUE(Eventually([&] { return AsicState() == "running"; })) << AsicState();
    EXPECT_TRUE(Eventually([&] { return shared_->HaltedCount() == 0; }));
    uint32_t value = 0;
    EXPECT_EQ(engine_->GpioRead(0, &value, 2000), ESuccess);
}

TEST_F(SharedOnBench, AHaltNothingCanEndIsClearedAfterTheLastFailedContinue) {
    testsupport::DebugCapture capture;
    Share();
    // Set before the halt is injected, so that the worker's attempts to continue meet the fault
    // from the first one on.
    ASSERT_EQ(bench_.Control("asic-fault 0:1 err 606"), "ok");
    ASSERT_TRUE(bench_.SendUnsolicited(kHaltedEvent));
    Request request(*engine_);
    // The limit of 9 seconds lies below the request's own 10, so finishing in time with success
    // means it was let through, not that it expired.
    ASSERT_TRUE(request.WaitDone(Millis(9000)));
    EXPECT_EQ(request.Result(), ESuccess);
    // The request may have gone out before the halted event reached the library:
    // wait for the worker to give up on the halt rather than sample it once.
    EXPECT_TRUE(Eventually(
        [&] {
            // A count of 0 alone could also be read before the halt arrived. The captured text
            // shows that the halt was seen and given up, so both must hold together.
            return shared_->HaltedCount() == 0 &&
                   capture.Joined().find("the halted state is cleared") != std::string::npos;
        },
        Millis(15000)))
        << capture.Joined();
}

TEST_F(SharedOnBench, RequestsEndWithTheHaltedCodeAfterTheirTimeOut) {
    Debugger debugger;
    ShareAndRun(debugger);
    Stop(debugger);
    const auto start = Clock::now();
    uint32_t value = 0;
    // A held request does not wait for ever: after its 500 ms it fails with a code of its own,
    // which tells a halted ASIC from a bridge that does not answer.
    EXPECT_EQ(engine_->GpioRead(0, &value, 500), EErrorDebuggerServerAsicHalted);
    const auto spent = std::chrono::duration_cast<Millis>(Clock::now() - start).count();
    // 450 leaves some room for rounding below the 500 ms, and 3000 shows that the wait follows the
    // caller's time-out.
    EXPECT_GE(spent, 450);
    EXPECT_LT(spent, 3000);
    EXPECT_NE(std::string(engine_->GetLastErrorMsgString()).find("halted"), std::string::npos);
}

TEST_F(SharedOnBench, OverLongCommandLineClosesThatDebuggersConnection) {
    // Capturing starts before the server does, so the message written when it drops the client is
    // not missed.
    testsupport::DebugCapture capture;
    Share();
    Debugger debugger;
    ConnectDebugger(debugger);
    // 3000 bytes without a line feed never form a command; the server has to end the connection
    // instead of waiting for more.
    ASSERT_TRUE(debugger.Send(std::string(3000, 'a')));
    EXPECT_TRUE(debugger.ClosedByServer());
    EXPECT_NE(capture.Joined().find("command line too long"), std::string::npos);
    // The server goes on serving the next debugger.
    Debugger next;
    // The running greeting also shows that the dropped client left no halt behind.
    ConnectDebugger(next);
    Run(next);
}

TEST_F(SharedOnBench, DisconnectThenConnectServesAgainOnTheSamePort) {
    Share();
    {
        Debugger debugger;
        ConnectDebugger(debugger);
        Run(debugger);
    }
    engine_->Disconnect();
    Debugger refused;
    // Disconnect must stop the listening as well, so the attempt fails in connect itself and not
    // through a later close.
    EXPECT_FALSE(refused.Connect(port_));
    ASSERT_EQ(engine_->Connect(), ESuccess) << engine_->GetLastErrorMsgString();
    Debugger debugger;
    ConnectDebugger(debugger);
    // Run is not needed first: the ASIC was left running by the first debugger.
    Stop(debugger);
    debugger.Close();
    uint32_t value = 0;
    // The debugger has just closed during a halt. The 5 seconds give the server time to resume the
    // ASIC before the request goes through.
    EXPECT_EQ(engine_->GpioRead(0, &value, 5000), ESuccess);
}

TEST_F(SharedOnBench, OnlyTheTargetsLinesGoToTheDebuggerAndTheOthersToTheEngine) {
    Share();
    Debugger debugger;
    ConnectDebugger(debugger);
    ASSERT_TRUE(bench_.SendUnsolicited("<debug target=\"2\" event=\"running\"/>"));
    // Sent after the line for target 2, so that both routes are used. The negative check below
    // comes after both lines have been seen at their destinations.
    ASSERT_TRUE(bench_.SendUnsolicited(kRunning));
    EXPECT_TRUE(debugger.WaitForLine(kRunning));
    EXPECT_TRUE(Eventually([&] {
        auto seen = Seen();
        return std::find(seen.begin(), seen.end(), "18/2") != seen.end();
    }));
    auto seen = Seen();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "18/1"), seen.end()) << ::testing::PrintToString(seen);
}

TEST_F(SharedOnBench, PortInUseAndPortZeroAreRefusedAndTheStreamStays) {
    Debugger holder;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The test takes the port itself and listens on it, so the server's own attempt to bind must
    // fail.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    CTplxStreamInterface* before = engine_->Stream();
    EXPECT_EQ(engine_->ConfigDebugServerOverI2C(1, port_, 400, 2000), EErrorDebuggerServerPortAddressAlreadyInUse);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "The Tplx debug server port address already in use");
    // The same pointer as before shows that the refusal left the engine on its plain stream, with
    // no wrapper half in place.
    EXPECT_EQ(engine_->Stream(), before);
    close(fd);
    // Port 0 would let the kernel choose a port that no debugger knows, so it is refused as a bad
    // parameter.
    EXPECT_EQ(engine_->ConfigDebugServerOverI2C(1, 0, 400, 2000), EErrorInvalidParameter);
    EXPECT_EQ(engine_->Stream(), before);
    uint32_t value = 0;
    EXPECT_EQ(engine_->GpioRead(0, &value, 2000), ESuccess);
}

TEST_F(SharedOnBench, AllowedPeersKeepOtherPeersOut) {
    WriteSettings("DebugServerAllowedPeers=127.0.0.2\n");
    Share();
    Debugger outsider;
    // Connect succeeds even for a peer that is not allowed, because the kernel completes the
    // handshake before the server can look at the address. The refusal shows as a close.
    ASSERT_TRUE(outsider.Connect(port_, "127.0.0.1", "127.0.0.1"));
    EXPECT_TRUE(outsider.ClosedByServer());
    Debugger allowed;
    // On Linux the whole 127 block is loopback, so a second local address needs no setup.
    ASSERT_TRUE(allowed.Connect(port_, "127.0.0.1", "127.0.0.2"));
    EXPECT_EQ(allowed.ReadLine().value_or("(none)"), kRunning);
}

TEST_F(SharedOnBench, TheServerListensOnTheConfiguredAddressOnly) {
    WriteSettings("DebugServerAddress=127.0.0.3\n");
    Share();
    Debugger elsewhere;
    // Same port, other loopback address: a server bound to all addresses would accept this.
    EXPECT_FALSE(elsewhere.Connect(port_, "127.0.0.1"));
    Debugger debugger;
    ASSERT_TRUE(debugger.Connect(port_, "127.0.0.3"));
    EXPECT_EQ(debugger.ReadLine().value_or("(none)"), kRunning);
}

TEST_F(SharedOnBench, ASettingThatIsNoAddressRefusesToShare) {
    WriteSettings("DebugServerAllowedPeers=localhost\n");
    CTplxStreamInterface* before = engine_->Stream();
    EXPECT_EQ(engine_->ConfigDebugServerOverI2C(1, port_, 400, 2000), EErrorInvalidParameter);
    // The message must name the setting, so that a user knows which entry to correct.
    EXPECT_NE(std::string(engine_->GetLastErrorMsgString()).find("DebugServerAllowedPeers"), std::string::npos);
    EXPECT_EQ(engine_->Stream(), before);
}

TEST_F(SharedOnBench, DebugEnableSharesTheBridgeOnTheI2cConfiguration) {
    char portSetting[32];
    // The settings file wants a 32-bit hexadecimal value, so port 5000 is written as 0x00001388.
    // The text takes 24 characters and its terminator, which fits the 32-byte buffer.
    std::snprintf(portSetting, sizeof portSetting, "PortNr=dword:0x%08x\n", port_);
    WriteSettings(std::string("DebugEnable=dword:1\n") + portSetting);
    // Share() is not called: with the setting on, the ordinary I2C configuration must install the
    // wrapper. The fixture's shared_ therefore stays null, and helpers that read it, such as Run
    // and Stop, cannot be used here.
    EXPECT_EQ(engine_->ConfigI2CReg(0, true, 400, eAttentionLow, 2000), ESuccess)
        << engine_->GetLastErrorMsgString();
    auto* shared = dynamic_cast<CTplxSynchronizedStreamWithDebuggerProcess*>(engine_->Stream());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->Port(), port_);
    EXPECT_EQ(shared->Target(), 1u);
    Debugger debugger;
    ConnectDebugger(debugger);
}

}  // namespace shared_stream_bench_test
