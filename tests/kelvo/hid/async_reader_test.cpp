/*
 * Tests report delivery in two layers: a CReportChannel pushed to directly, then a CAsyncHIDReader
 * that reads a fake module through an open connection and sorts input reports into channels by
 * their first byte. A channel is emptied either by timed polling or by a callback on a dispatch
 * thread, and both ways are covered. Numbered reports carry a counter in their bytes, so loss and
 * reordering show up in the content. Channels have to be added while the reader is stopped, and
 * the reader has to go away before the connection it points to.
 */
#include "kelvo/hid/async_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/kelvo/capture_log.h"
#include "tests/kelvo/fake_hid_module.h"
#include "tests/support/timing.h"
#include "kelvo/hid/backend.h"
#include "kelvo/hid/connection.h"
#include "kelvo/hid/report_channel.h"

namespace async_reader_test {

using namespace kelvo;
using kelvotest::FakeHidBackend;
using kelvotest::FakeHidModule;
using kelvotest::ScopedCaptureLog;
using kelvotest::WaitUntil;

// Stores n low byte first in bytes 1 and 2, so 300 becomes 0x2C, 0x01. Values above 65535 would
// wrap; NumberOf undoes the packing.
HidReport Numbered(uint8_t id, uint32_t n) {
    return HidReport{id, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
}

uint32_t NumberOf(const HidReport& report) {
    return report[1] | (report[2] << 8);
}

// ---- the channel on its own ----

TEST(ReportChannelTest, FullQueueDropsTheOldestWithOneLogLine) {
    ScopedCaptureLog log;
    // Capacity 16 and no callback: nothing drains the queue behind the test's back, so the counts
    // below are exact.
    CReportChannel channel(0x0B, nullptr, nullptr, 16);
    for (uint32_t n = 0; n < 40; ++n) channel.Push(Numbered(0x0B, n));
    EXPECT_EQ(channel.Size(), 16u);
    // 40 pushes into 16 places lose reports 0 to 23, so the first Take must return 24.
    EXPECT_EQ(channel.Dropped(), 24u);
    EXPECT_EQ(log.Count("dropping the oldest"), 1u);
    HidReport report;
    ASSERT_TRUE(channel.Take(&report, 0));
    EXPECT_EQ(NumberOf(report), 24u);  // the newest 16 are kept, in order
    // Once drained, a new overflow is worth a new line.
    channel.Clear();
    // One push more than the capacity is the smallest overflow. The count of 2 includes the line
    // from the first burst.
    for (uint32_t n = 0; n < 17; ++n) channel.Push(Numbered(0x0B, n));
    EXPECT_EQ(log.Count("dropping the oldest"), 2u);
}

TEST(ReportChannelTest, DefaultCapacityIsBounded) {
    CReportChannel channel(0x0B, nullptr, nullptr);
    for (uint32_t n = 0; n < CReportChannel::kDefaultCapacity + 5; ++n) channel.Push(Numbered(0x0B, n));
    EXPECT_EQ(channel.Size(), CReportChannel::kDefaultCapacity);
}

TEST(ReportChannelTest, TimedTakeWaitsForAPushAndTimesOut) {
    CReportChannel channel(0x0B, nullptr, nullptr);
    HidReport report;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.Take(&report, 30));
    // The bound sits 5 ms under the 30 ms wait, so a timer that fires slightly early does not fail
    // the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    // The delay lets Take block first, so the push has to wake a waiting reader. The thread uses
    // the local channel by reference and must be joined before the test returns.
    std::thread pusher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        channel.Push(Numbered(0x0B, 7));
    });
    EXPECT_TRUE(channel.Take(&report, 5000));
    EXPECT_EQ(NumberOf(report), 7u);
    pusher.join();
}

// Written by the dispatch thread and read by the test thread, hence the atomics. The channel
// pointer is plain because it is set before dispatch starts and not changed afterwards.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> last{0};
    std::atomic<bool> inOrder{true};
    CReportChannel* channel = nullptr;
    std::atomic<bool> stopFromCallback{false};
};

void CountReport(void* context, const uint8_t* report, uint32_t length) {
    auto* counter = static_cast<Counter*>(context);
    uint32_t n = report[1] | (report[2] << 8);
    // The first report may carry any number, as there is no predecessor while calls is 0. After
    // that a gap, a repeat or a swap clears inOrder for good.
    if (length != 3 || (counter->calls > 0 && n != counter->last + 1)) counter->inOrder = false;
    counter->last = n;
    // Raised after inOrder and last are stored, so a test that sees the final count also sees the
    // verdict on that report.
    ++counter->calls;
    if (counter->stopFromCallback) counter->channel->StopDispatch();
}

TEST(ReportChannelTest, DispatchThreadDeliversInOrderAndStopsCleanly) {
    Counter counter;
    CReportChannel channel(0x0C, &counter, &CountReport);
    ASSERT_TRUE(channel.StartDispatch());
    // The pushes do not wait for the callback, so the queue must hold the backlog. A dropped
    // report would appear as a gap and clear inOrder.
    for (uint32_t n = 0; n < 200; ++n) channel.Push(Numbered(0x0C, n));
    ASSERT_TRUE(WaitUntil([&] { return counter.calls == 200; }));
    EXPECT_TRUE(counter.inOrder);
    channel.StopDispatch();
    EXPECT_FALSE(channel.DispatchRunning());
    channel.Push(Numbered(0x0C, 1000));
    // Gives a dispatch thread that was still alive time to deliver report 1000, which would raise
    // the count to 201.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.calls, 200);  // nothing after the stop returned
}

// A dispatch thread that joined itself would hang, so StopDispatch called from the callback must
// return without waiting. The second report has to stay queued whether it was pushed before or
// after that stop, because the restart delivers it with no further push.
TEST(ReportChannelTest, StopFromInsideTheCallbackDoesNotWaitForItself) {
    Counter counter;
    auto channel = std::make_unique<CReportChannel>(0x0C, &counter, &CountReport);
    counter.channel = channel.get();
    counter.stopFromCallback = true;
    ASSERT_TRUE(channel->StartDispatch());
    channel->Push(Numbered(0x0C, 0));
    channel->Push(Numbered(0x0C, 1));
    ASSERT_TRUE(WaitUntil([&] { return counter.calls >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(counter.calls, 1);
    // And it can be started again afterwards.
    counter.stopFromCallback = false;
    ASSERT_TRUE(channel->StartDispatch());
    ASSERT_TRUE(WaitUntil([&] { return counter.calls == 2; }));
    // Dispatch is still running here, so this relies on the destructor to end the thread. The
    // counter was declared first and outlives the channel.
    channel.reset();
}

// ---- the reader over a fake device ----

class AsyncReaderTest : public ::testing::Test {
  protected:
    // The connection member is constructed before SetUp runs, so the fake backend has to be
    // installed before Open, which must find the fake path in it.
    void SetUp() override {
        backend_ = std::make_shared<FakeHidBackend>();
        SetHidBackendForTesting(backend_);
        kelvotest::FakeModuleOptions options;
        // SendInput is given shorter reports in these tests; they reach the reader padded to this
        // length.
        options.inputLength = 16;
        module_ = backend_->AddModule(kelvotest::UniqueDevicePath("reader"), options);
        ASSERT_EQ(connection_.Open(module_->Path(), false, 1000), EHidStatus::kSuccess);
    }
    // The reader thread reads through the connection, so the reader is destroyed first, then the
    // connection is closed, and the fake backend is removed last.
    void TearDown() override {
        reader_.reset();
        connection_.Close();
        SetHidBackendForTesting(nullptr);
    }
    // Builds the reader on first use. If a callback has emptied reader_, a later call here would
    // silently create a new reader without channels.
    CAsyncHIDReader& Reader() {
        if (!reader_) reader_ = std::make_unique<CAsyncHIDReader>(&connection_);
        return *reader_;
    }

    std::shared_ptr<FakeHidBackend> backend_;
    std::shared_ptr<FakeHidModule> module_;
    CHIDConnection connection_;
    std::unique_ptr<CAsyncHIDReader> reader_;
};

TEST_F(AsyncReaderTest, RoutesByReportIdWithCatchAllAndDropsUnknown) {
    ScopedCaptureLog log;
    // With a null callback the reports wait in the channel until GetReport takes them.
    ASSERT_EQ(Reader().AddChannel(0x0B, nullptr, nullptr), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    module_->SendInput({0x0B, 1, 0xAA});
    module_->SendInput({0x22, 1});  // no channel, no catch-all: dropped with a line
    HidReport report;
    ASSERT_EQ(Reader().GetReport(0x0B, &report, 2000), EHidStatus::kSuccess);
    ASSERT_EQ(report.size(), 16u);  // whole input report, zero-padded
    EXPECT_EQ(report[2], 0xAA);
    // The 0x22 report was sent second, so GetReport can return before the thread has looked at it.
    // The log line therefore has to be waited for.
    ASSERT_TRUE(WaitUntil([&] { return log.Count("Read data with unknown report id 0x22") == 1; }));
    // The catch-all can be added only once the reader is stopped.
    Reader().Stop();

    // ID 0 registers the catch-all. A report taken from it keeps its own ID in byte 0, which is
    // how 0x33 is recognised below.
    ASSERT_EQ(Reader().AddChannel(0, nullptr, nullptr), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    module_->SendInput({0x33, 5});
    ASSERT_EQ(Reader().GetReport(0, &report, 2000), EHidStatus::kSuccess);
    EXPECT_EQ(report[0], 0x33);
}

TEST_F(AsyncReaderTest, GetReportWithoutChannelFailsAtOnceAndTimesOutOtherwise) {
    ScopedCaptureLog log;
    ASSERT_EQ(Reader().AddChannel(0x0B, nullptr, nullptr), EHidStatus::kSuccess);
    HidReport report;
    auto start = std::chrono::steady_clock::now();
    // The missing channel is noticed before any waiting starts, so the 5000 ms time-out must not
    // be spent. The reader is not running in this test, so the second GetReport can only time out.
    EXPECT_EQ(Reader().GetReport(0x0C, &report, 5000), EHidStatus::kNotSupported);
    EXPECT_LT(std::chrono::steady_clock::now() - start, orvane::test::kLoadSlack);
    EXPECT_EQ(log.Count("[CAsyncHIDReader::GetReport] report of ID 0xC is not supported"), 1u);
    EXPECT_EQ(Reader().GetReport(0x0B, &report, 20), EHidStatus::kReadTimeout);
    EXPECT_EQ(log.Count("timeout getting report of ID 0xB within 20 millisecond"), 1u);
}

TEST_F(AsyncReaderTest, PostAndClearWorkOnTheirChannels) {
    // ClearReadChannel acts on the channel for 0x0B, so it fails until that channel exists.
    EXPECT_EQ(Reader().ClearReadChannel(), EHidStatus::kNotSupported);
    EXPECT_EQ(Reader().PostReport(0x0C, {0x0C, 0x0C}), EHidStatus::kNotSupported);
    ASSERT_EQ(Reader().AddChannel(0x0B, nullptr, nullptr), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().AddChannel(0x0C, nullptr, nullptr), EHidStatus::kSuccess);
    // PostReport puts a report into a channel without the device, which is why this test works
    // with a reader that was never started.
    EXPECT_EQ(Reader().PostReport(0x0B, {0x0B, 1, 9}), EHidStatus::kSuccess);
    EXPECT_EQ(Reader().ClearReadChannel(), EHidStatus::kSuccess);
    HidReport report;
    // A time-out of 0 only polls: it fails at once because the clear removed the posted report.
    EXPECT_EQ(Reader().GetReport(0x0B, &report, 0), EHidStatus::kReadTimeout);
    EXPECT_EQ(Reader().PostReport(0x0C, {0x0C, 0x0C}), EHidStatus::kSuccess);
    EXPECT_EQ(Reader().GetReport(0x0C, &report, 0), EHidStatus::kSuccess);
}

TEST_F(AsyncReaderTest, ChannelsChangeOnlyWhileStopped) {
    ASSERT_EQ(Reader().AddChannel(0x0B, nullptr, nullptr), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    EXPECT_EQ(Reader().Start(), EHidStatus::kSuccess);  // already running: nothing
    // The refused call must leave the channel set as it was, which HasChannel confirms. After Stop
    // the same call succeeds.
    EXPECT_EQ(Reader().AddChannel(0x0C, nullptr, nullptr), EHidStatus::kListenerChangeRefused);
    EXPECT_FALSE(Reader().HasChannel(0x0C));
    EXPECT_EQ(Reader().Stop(), EHidStatus::kSuccess);
    EXPECT_EQ(Reader().Stop(), EHidStatus::kSuccess);
    EXPECT_EQ(Reader().AddChannel(0x0C, nullptr, nullptr), EHidStatus::kSuccess);
    EXPECT_TRUE(Reader().HasChannel(0x0C));
}

TEST_F(AsyncReaderTest, UnpluggedDeviceEndsTheThreadInsteadOfSpinning) {
    ASSERT_EQ(Reader().AddChannel(0x0B, nullptr, nullptr), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    module_->Unplug();
    ASSERT_TRUE(WaitUntil([&] { return Reader().DeviceLost(); }));
    // Taken after DeviceLost is reported, so a single later read would change the count. The limit
    // of 20 also bounds the reads made before the loss was noticed.
    const uint64_t calls = module_->ReadInputCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(module_->ReadInputCalls(), calls);
    EXPECT_LT(calls, 20u);
    EXPECT_TRUE(connection_.DeviceGone());
    // The thread has already ended by itself, and Stop must still succeed.
    EXPECT_EQ(Reader().Stop(), EHidStatus::kSuccess);
}

TEST_F(AsyncReaderTest, FailingReadsBackOffInsteadOfSpinning) {
    ScopedCaptureLog log;
    module_->SetReadError(platform::HidStatus::kIoError);
    ASSERT_EQ(Reader().AddChannel(0x0B, nullptr, nullptr), EHidStatus::kSuccess);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // At least 10 ms between failures: a spinning thread would make thousands. Counted over the
    // time that really passed, which a loaded machine stretches.
    const uint64_t calls = module_->ReadInputCalls();
    // The clock is read after the call count, so the measured time covers every counted call. 300
    // ms would allow 30 + 2 calls; the extra 2 cover the first read, which has no pause before it,
    // and rounding.
    const auto passed = std::chrono::steady_clock::now() - start;
    EXPECT_LE(calls, static_cast<uint64_t>(passed / std::chrono::milliseconds(10)) + 2);
    // An I/O error is not treated as a lost device. The thread keeps trying, so reports flow again
    // below without a restart.
    EXPECT_FALSE(Reader().DeviceLost());
    // Once the device answers again the reports flow.
    module_->SetReadError(std::nullopt);
    module_->SendInput({0x0B, 1, 0x42});
    HidReport report;
    EXPECT_EQ(Reader().GetReport(0x0B, &report, 2000), EHidStatus::kSuccess);
}

// Tells the callback which way to end its reader: with owner set it deletes the reader, otherwise
// it calls Stop on it. It lives on the test's stack, so it stays valid after the reader is gone.
struct SelfStop {
    CAsyncHIDReader* reader = nullptr;
    std::unique_ptr<CAsyncHIDReader>* owner = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
};

void StopReaderFromCallback(void* context, const uint8_t*, uint32_t) {
    auto* state = static_cast<SelfStop*>(context);
    ++state->calls;
    if (state->owner != nullptr) {
        state->owner->reset();  // deletes the reader from its own channel thread
    } else {
        state->reader->Stop();
    }
    // Set last, so a test that sees it knows that the stop or the delete has returned and that the
    // callback no longer touches this state.
    state->done = true;
}

TEST_F(AsyncReaderTest, CallbackMayStopItsOwnReader) {
    SelfStop state;
    state.reader = &Reader();
    ASSERT_EQ(Reader().AddChannel(0x0C, &state, &StopReaderFromCallback), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    module_->SendInput({0x0C, 0});
    // The second report must not be delivered: the first callback stops the reader, so the count
    // stays at 1.
    module_->SendInput({0x0C, 0});
    ASSERT_TRUE(WaitUntil([&] { return state.done.load(); }));
    EXPECT_FALSE(Reader().IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(state.calls, 1);
}

TEST_F(AsyncReaderTest, CallbackMayDeleteItsOwnReader) {
    SelfStop state;
    // Points at the fixture's own reader_, which the callback empties. Once the report is sent the
    // test must not call Reader(), which could race with the delete or build a new reader.
    state.owner = &reader_;
    ASSERT_EQ(Reader().AddChannel(0x0C, &state, &StopReaderFromCallback), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    module_->SendInput({0x0C, 0});
    ASSERT_TRUE(WaitUntil([&] { return state.done.load(); }));
    EXPECT_EQ(state.calls, 1);
}

void SlowCallback(void* context, const uint8_t*, uint32_t) {
    auto* counter = static_cast<Counter*>(context);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Counted after the sleep, so a callback that outlived Stop would show up as a late increase.
    ++counter->calls;
}

TEST_F(AsyncReaderTest, StopWaitsForARunningCallback) {
    Counter counter;
    ASSERT_EQ(Reader().AddChannel(0x0C, &counter, &SlowCallback), EHidStatus::kSuccess);
    ASSERT_EQ(Reader().Start(), EHidStatus::kSuccess);
    for (int i = 0; i < 3; ++i) module_->SendInput({0x0C, 0});
    ASSERT_TRUE(WaitUntil([&] { return module_->ReadInputCalls() >= 3; }));
    // Gives the first 50 ms callback time to begin, so that Stop normally arrives in the middle of
    // one.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Reader().Stop();
    const int afterStop = counter.calls;
    // Long enough for two more 50 ms callbacks, so reports still queued at the stop would be
    // noticed if they were delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(counter.calls, afterStop);  // the callback in flight finished before Stop returned
}

TEST_F(AsyncReaderTest, StartFailsWithoutAnOpenConnection) {
    CHIDConnection closed;
    CAsyncHIDReader reader(&closed);
    // The failed start must not leave the reader marked as running.
    EXPECT_EQ(reader.Start(), EHidStatus::kSystemCallFailed);
    EXPECT_FALSE(reader.IsRunning());
}

}  // namespace
