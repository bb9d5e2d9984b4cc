// The capture port over an in-process FTDI device: opening, the receive thread,
// reads and writes, resets.
#include "tplxapi/capture/usb/port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "support/debug_capture.h"
#include "support/timing.h"
#include "platform/threads/thread.h"
#include "tplxapi/capture/usb/ftdi_binding.h"
#include "tplxapi/capture/usb/priority.h"
#include "tplxapi/capture/usb/trace_bits.h"

namespace capture_port_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// What the fake converters share with the test.
struct World {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<uint8_t> incoming;
    std::vector<Bytes> writes;
    std::vector<std::string> descriptions = {"Brindle A", "brindle", "Brindle"};
    std::string opened;
    bool failTimeouts = false;
    size_t writeTakes = ~size_t{0};  // bytes the next write takes
    size_t stuck = 0;                // bytes the next write leaves in the transmit queue
    size_t transmitQueue = 0;
    bool failStatus = false;  // the next transmit-queue question fails
    unsigned purged = 0;      // purge masks asked for, or-ed
    size_t busyPolls = 0;     // times the port asked how many bytes wait and some did

    void Push(const Bytes& bytes) {
        std::lock_guard lock(mutex);
        incoming.insert(incoming.end(), bytes.begin(), bytes.end());
        arrived.notify_all();
    }
    size_t BusyPolls() {
        std::lock_guard lock(mutex);
        return busyPolls;
    }
    std::vector<Bytes> Writes() {
        std::lock_guard lock(mutex);
        return writes;
    }
};

World* g_world = nullptr;

class FakeDevice : public platform::FtdiDevice {
  public:
    explicit FakeDevice(World& world) : world_(world) {}
    const platform::FtdiDeviceInfo& Info() const override { return info_; }
    platform::FtdiResult SetBaudRate(uint32_t) override { return {}; }
    platform::FtdiResult SetLineProperties(const platform::FtdiLineProperties&) override { return {}; }
    platform::FtdiResult SetFlowControl(platform::FtdiFlowControl, uint8_t, uint8_t) override { return {}; }
    platform::FtdiResult SetTimeouts(uint32_t, uint32_t) override {
        return {world_.failTimeouts ? platform::FtdiStatus::kIoError : platform::FtdiStatus::kOk, 0, 0};
    }
    platform::FtdiResult SetLatencyTimer(uint8_t) override { return {}; }
    platform::FtdiResult Purge(unsigned what) override {
        std::lock_guard lock(world_.mutex);
        if (what & platform::kFtdiPurgeReceive) world_.incoming.clear();
        if (what & platform::kFtdiPurgeTransmit) world_.transmitQueue = 0;
        world_.purged |= what;
        return {};
    }
    platform::FtdiResult TransmitQueue(size_t& bytes) override {
        std::lock_guard lock(world_.mutex);
        bytes = world_.transmitQueue;
        if (std::exchange(world_.failStatus, false)) return {platform::FtdiStatus::kIoError, 0, 0};
        return {};
    }
    size_t BytesWaiting() override {
        std::lock_guard lock(world_.mutex);
        if (!world_.incoming.empty()) ++world_.busyPolls;
        return world_.incoming.size();
    }
    platform::FtdiResult WaitForData(uint32_t timeoutMs, int) override {
        std::unique_lock lock(world_.mutex);
        if (world_.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !world_.incoming.empty(); })) {
            return {};
        }
        return {platform::FtdiStatus::kTimedOut, 0, 0};
    }
    platform::FtdiResult Read(std::span<uint8_t> buffer) override {
        std::lock_guard lock(world_.mutex);
        size_t n = std::min(buffer.size(), world_.incoming.size());
        for (size_t i = 0; i < n; ++i) {
            buffer[i] = world_.incoming.front();
            world_.incoming.pop_front();
        }
        return {n ? platform::FtdiStatus::kOk : platform::FtdiStatus::kTimedOut, 0, n};
    }
    platform::FtdiResult Write(std::span<const uint8_t> data) override {
        std::lock_guard lock(world_.mutex);
        const size_t taken = std::min(data.size(), world_.writeTakes);
        world_.writeTakes = ~size_t{0};
        world_.transmitQueue += std::min(taken, std::exchange(world_.stuck, 0));
        world_.writes.emplace_back(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(taken));
        return {taken == data.size() ? platform::FtdiStatus::kOk : platform::FtdiStatus::kTimedOut, 0, taken};
    }
    void Close() override {}

  private:
    World& world_;
    platform::FtdiDeviceInfo info_;
};

class FakeBackend : public platform::FtdiBackend {
  public:
    platform::FtdiResult Enumerate(std::vector<platform::FtdiDeviceInfo>& out) override {
        out.clear();
        for (size_t i = 0; i < g_world->descriptions.size(); ++i) {
            platform::FtdiDeviceInfo info;
            info.path = "fake:" + std::to_string(i);
            info.description = g_world->descriptions[i];
            out.push_back(info);
        }
        return {};
    }
    platform::FtdiResult Open(const std::string& path, std::unique_ptr<platform::FtdiDevice>& out) override {
        g_world->opened = path;
        out = std::make_unique<FakeDevice>(*g_world);
        return {};
    }
};

std::unique_ptr<platform::FtdiBackend> MakeFake() {
    return std::make_unique<FakeBackend>();
}

const Bytes kWakeUp = {0xE0, 0xE0, 0xC0};

void WriteWakeUp(void* context) {
    static_cast<USB_Port*>(context)->writeBytes(kWakeUp.data(), kWakeUp.size());
}

class CapturePortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_world = &world_;
        SetCaptureFtdiBackendMaker(&MakeFake);
    }
    void TearDown() override {
        port_.reset();
        SetCaptureFtdiBackendMaker(nullptr);
        g_world = nullptr;
    }
    USB_Port& Open(size_t ring = 0x10000) {
        port_ = std::make_unique<USB_Port>();
        EXPECT_TRUE(port_->setBufferSize(ring));
        port_->setResetCallback(&WriteWakeUp, port_.get());
        EXPECT_TRUE(port_->openByDescription("Brindle")) << port_->getErrorText();
        EXPECT_TRUE(port_->start());
        return *port_;
    }

    World world_;
    std::unique_ptr<USB_Port> port_;
};

TEST_F(CapturePortTest, OpensTheDeviceWhoseDescriptionMatchesExactly) {
    USB_Port port;
    ASSERT_TRUE(port.setBufferSize(1024));
    EXPECT_FALSE(port.openByDescription("Brindle "));
    EXPECT_STREQ(port.getErrorText(), "Error opening the USB device: Brindle ");
    EXPECT_FALSE(port.openByDescription("BRINDLE"));
    EXPECT_FALSE(port.openByIndex(7));
    EXPECT_STREQ(port.getErrorText(), "Error opening the USB device ID=7");
    EXPECT_FALSE(port.isOpen());
    ASSERT_TRUE(port.openByDescription("Brindle"));
    EXPECT_EQ(world_.opened, "fake:2");
    EXPECT_TRUE(port.isOpen());
    port.close();
    EXPECT_FALSE(port.isOpen());
}

TEST_F(CapturePortTest, FailingTimeoutsLeaveThePortClosed) {
    world_.failTimeouts = true;
    USB_Port port;
    ASSERT_TRUE(port.setBufferSize(1024));
    EXPECT_FALSE(port.openByIndex(0));
    EXPECT_FALSE(port.isOpen());
    world_.failTimeouts = false;
    EXPECT_TRUE(port.openByIndex(0));
}

TEST_F(CapturePortTest, WaitsForTheReceiveThreadFailWhenItIsNotRunning) {
    USB_Port port;
    ASSERT_TRUE(port.setBufferSize(1024));
    const auto start = Clock::now();
    EXPECT_FALSE(port.clear());
    EXPECT_FALSE(port.start());
    ASSERT_TRUE(port.openByIndex(0));
    EXPECT_FALSE(port.clear());  // opened but not started
    ASSERT_TRUE(port.start());
    EXPECT_TRUE(port.clear());
    port.close();
    EXPECT_FALSE(port.clear());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CapturePortTest, EveryByteArrivesInOrderAcrossManyChunks) {
    USB_Port& port = Open(4096);  // smaller than the stream: the ring wraps and fills
    constexpr size_t kTotal = 200000;
    std::thread device([&] {
        for (size_t sent = 0; sent < kTotal; sent += 1000) {
            Bytes chunk(1000);
            for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>((sent + i) * 7);
            world_.Push(chunk);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    size_t got = 0, wrong = 0;
    while (got < kTotal) {
        uint8_t b = 0;
        const int r = port.read(&b);
        if (r != kPortSuccess) break;
        if (b != static_cast<uint8_t>(got * 7)) ++wrong;
        ++got;
    }
    device.join();
    EXPECT_EQ(got, kTotal);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(CapturePortTest, ReadOnAnIdlePortTimesOutAfterAboutASecond) {
    USB_Port& port = Open();
    uint8_t b = 0;
    const auto start = Clock::now();
    EXPECT_EQ(port.read(&b), kPortReadTimeout);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    // The silent device is reset now and then, and a reset purges what the device holds: a byte
    // pushed while one runs (a loaded machine makes them slow) is gone, so it is pushed again.
    uint32_t wide = 0;
    int result = kPortReadTimeout;
    for (int tries = 0; tries < 5 && result != kPortSuccess; ++tries) {
        wide = 0xFFFFFFFF;
        world_.Push({0x5A});
        result = port.readCleared(&wide);
    }
    EXPECT_EQ(result, kPortSuccess);
    EXPECT_EQ(wide, 0x5Au);
}

TEST_F(CapturePortTest, ShortWriteFailsAndTheNextWriteWorks) {
    USB_Port& port = Open();
    const Bytes command = {0xC0, 0x92, 0x20, 0xC4, 0x80, 0x00};
    world_.writeTakes = 3;
    EXPECT_EQ(port.writeBytes(command.data(), command.size()), kPortWriteFailed);
    EXPECT_STREQ(port.getErrorText(), "Error while writing in USB_Port::writeBytes() (2)");
    EXPECT_EQ(port.writeBytes(command.data(), command.size()), kPortSuccess);
    EXPECT_EQ(world_.Writes().back(), command);
}

// Taken by the driver is not sent: bytes still in the transmit queue afterwards fail the
// write (and are dropped, so the failed command never goes out later), as does a status
// that cannot be read; the next write works.
TEST_F(CapturePortTest, BytesLeftInTheTransmitQueueFailTheWrite) {
    USB_Port& port = Open();
    const Bytes command = {0xC0, 0x92, 0x20, 0xC4, 0x80, 0x00};
    {
        std::lock_guard lock(world_.mutex);
        world_.stuck = 4;
    }
    EXPECT_EQ(port.writeBytes(command.data(), command.size()), kPortWriteFailed);
    EXPECT_STREQ(port.getErrorText(), "TX Queue is still full");
    {
        std::lock_guard lock(world_.mutex);
        EXPECT_NE(world_.purged & platform::kFtdiPurgeTransmit, 0u);
        EXPECT_EQ(world_.transmitQueue, 0u);
    }
    EXPECT_EQ(port.writeBytes(command.data(), command.size()), kPortSuccess);

    {
        std::lock_guard lock(world_.mutex);
        world_.failStatus = true;
    }
    EXPECT_EQ(port.writeBytes(command.data(), command.size()), kPortWriteFailed);
    EXPECT_STREQ(port.getErrorText(), "Error while getting a status in FT_GetStatus()");
    EXPECT_EQ(port.writeBytes(command.data(), command.size()), kPortSuccess);
}

TEST_F(CapturePortTest, ClearResetsDrainsAndSendsTheWakeUpBytes) {
    USB_Port& port = Open();
    // The receive thread starts with a reset (a silent device gets more of them in time).
    EXPECT_GE(port.getResetCount(), 1u);
    EXPECT_TRUE(port.dataLost());
    world_.Push({1, 2, 3});
    uint8_t b = 0;
    ASSERT_EQ(port.read(&b), kPortSuccess);
    EXPECT_EQ(b, 1);
    const uint8_t command[] = {0xC0};
    ASSERT_EQ(port.writeBytes(command, 1), kPortSuccess);
    EXPECT_FALSE(port.dataLost());
    const uint32_t resets = port.getResetCount();
    ASSERT_TRUE(port.clear());
    EXPECT_GT(port.getResetCount(), resets);
    EXPECT_TRUE(port.dataLost());
    // What waited before the reset is gone.
    world_.Push({9});
    ASSERT_EQ(port.read(&b), kPortSuccess);
    EXPECT_EQ(b, 9);
    size_t wakeUps = 0;
    for (const auto& w : world_.Writes()) wakeUps += w == kWakeUp;
    EXPECT_GE(wakeUps, 2u);
}

TEST_F(CapturePortTest, SilentDeviceIsResetForTheWaitCountThreshold) {
    testsupport::DebugCapture capture;
    USB_Port& port = Open();
    EXPECT_TRUE(orvane::test::WaitUntil([&] { return port.getResetCount() >= 3u; })) << port.getResetCount();
    EXPECT_NE(capture.Joined().find("m_bResetControllerRequest: Wait Count Threshold"), std::string::npos);
}

TEST_F(CapturePortTest, FullRingHoldsTheDeviceUntilTheReaderCatchesUp) {
    USB_Port& port = Open(64);
    Bytes burst(1000);
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i);
    world_.Push(burst);
    // The ring takes what fits and the rest waits.
    EXPECT_TRUE(orvane::test::WaitUntil([&] { return port.getRxQueue() > 900u; })) << port.getRxQueue();
    for (size_t i = 0; i < burst.size(); ++i) {
        uint8_t b = 0;
        ASSERT_EQ(port.read(&b), kPortSuccess) << i;
        ASSERT_EQ(b, burst[i]) << i;
    }
}

// A reader that lags while the device holds more than the ring's free stretch (and the
// ring is neither full nor empty) leaves the receive thread waiting for it, not asking
// the device over and over nor taking the wait for silence; every byte then arrives
// once, in order, and a clear asked for meanwhile is served at once.
TEST_F(CapturePortTest, AReaderThatLagsLeavesTheReceiveThreadWaiting) {
    for (size_t ring : {size_t{3}, size_t{64}, size_t{4096}}) {
        SCOPED_TRACE("ring " + std::to_string(ring));
        Bytes stream(2 * ring + 100);
        for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + ring);
        // One byte in a new ring first, so the rest fits neither in one stretch nor
        // (with the reader at the ring's start) round its end. Returns once the
        // receive thread has seen the rest waiting.
        auto fallBehind = [&](USB_Port& port) {
            world_.Push({stream[0]});
            ASSERT_TRUE(orvane::test::WaitUntil([&] { return port.available() == 1; }));
            const size_t before = world_.BusyPolls();
            world_.Push(Bytes(stream.begin() + 1, stream.end()));
            ASSERT_TRUE(orvane::test::WaitUntil([&] { return world_.BusyPolls() > before; }));
        };
        {
            USB_Port& port = Open(ring);
            const uint32_t resets = port.getResetCount();
            ASSERT_NO_FATAL_FAILURE(fallBehind(port));
            // A thread that goes round without waiting asks the device thousands of
            // times in this lag.
            const size_t seen = world_.BusyPolls();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_LT(world_.BusyPolls() - seen, 20u);
            // Once past the port's limit for silence: a reader that far behind still
            // has its bytes, not a reset that throws them away.
            if (ring == 64) std::this_thread::sleep_for(std::chrono::microseconds(USB_Port::kReadTimeoutMicroseconds));
            EXPECT_EQ(port.getResetCount(), resets);
            for (size_t i = 0; i < stream.size(); ++i) {
                uint8_t b = 0;
                ASSERT_EQ(port.read(&b), kPortSuccess) << i;
                ASSERT_EQ(b, stream[i]) << i;
            }
        }
        {
            USB_Port& port = Open(ring);
            ASSERT_NO_FATAL_FAILURE(fallBehind(port));
            const uint32_t resets = port.getResetCount();
            const auto start = Clock::now();
            ASSERT_TRUE(port.clear());
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
            EXPECT_GT(port.getResetCount(), resets);
            // What waited before the clear is gone.
            world_.Push({0x5A});
            uint8_t b = 0;
            ASSERT_EQ(port.read(&b), kPortSuccess);
            EXPECT_EQ(b, 0x5A);
        }
    }
}

// The reader looks ahead (up to the packet after a candidate answer) on rings of any
// size: a ring that holds fewer bytes than it looks at gives them at once, in order,
// and the reads after the look-ahead get every byte once. Past the port's reach the
// answer comes at once, and a clear drops what was looked at with the ring's bytes.
TEST_F(CapturePortTest, TheLookAheadReachesPastASmallRing) {
    for (size_t ring : {size_t{2}, size_t{3}, size_t{20}, size_t{64}}) {
        USB_Port& port = Open(ring);
        Bytes stream(4 * kPortLookAheadBytes);
        for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + ring);
        world_.Push(stream);
        size_t next = 0;  // the byte the next read gives
        for (size_t offset : {size_t{0}, size_t{1}, ring - 2, ring - 1, ring, size_t{18}, size_t{50},
                              kPortLookAheadBytes - 1}) {
            if (offset >= kPortLookAheadBytes) continue;
            SCOPED_TRACE("ring " + std::to_string(ring) + " offset " + std::to_string(offset));
            uint8_t b = 0;
            ASSERT_EQ(port.peekAt(offset, &b), kPortSuccess);
            EXPECT_EQ(b, stream[next + offset]);
            // Looked at again, nearer: still there.
            ASSERT_EQ(port.peekAt(offset / 2, &b), kPortSuccess);
            EXPECT_EQ(b, stream[next + offset / 2]);
            for (size_t i = 0; i <= offset / 2; ++i, ++next) {
                ASSERT_EQ(port.read(&b), kPortSuccess);
                ASSERT_EQ(b, stream[next]);
            }
        }
        uint8_t b = 0;
        EXPECT_EQ(port.peekAt(kPortLookAheadBytes, &b), kPortNoDataRead);  // not a time-out
        ASSERT_EQ(port.peekAt(kPortLookAheadBytes - 1, &b), kPortSuccess);
        ASSERT_TRUE(port.clear());
        world_.Push({0x5A});
        ASSERT_EQ(port.read(&b), kPortSuccess);
        EXPECT_EQ(b, 0x5A);
    }
}

TEST_F(CapturePortTest, WrittenBytesAreTracedUnderTheirBit) {
    testsupport::DebugCapture capture;
    USB_Port& port = Open();
    SetPortTraceBits(kPortTraceWritten);
    const Bytes command = {0xC0, 0x92, 0x20, 0xC4, 0x80, 0x00};
    EXPECT_EQ(port.writeBytes(command.data(), command.size()), kPortSuccess);
    SetPortTraceBits(0);
    EXPECT_NE(capture.Joined().find("           USB_Port::writeBytes: TX:   C0 92 20 C4 80 00 \n"), std::string::npos)
        << capture.Joined();
}

TEST(CapturePriority, RaisedWhenPermittedElseTheRefusalIsTraced) {
    testsupport::DebugCapture capture;
    std::thread worker([&] {
        const uint32_t self = platform::CurrentThreadId();
        const bool raised = RaiseCaptureThreadPriority(self, "ReadThread");
        if (!raised) {
            EXPECT_NE(capture.Joined().find("ReadThread: priority not raised"), std::string::npos);
        }
        RestoreCaptureThreadPriority(self, "ReadThread");
    });
    worker.join();
}

}  // namespace capture_port_test
