// The capture adapters' receive path:
//  - the receive ring buffer, one producer thread to one consumer thread (MB/s);
//  - the capture port's `read`, nanoseconds per byte while bytes wait;
//  - the highest sub-packet rate of a bench adapter that is decoded as fast as it
//    comes with no sub-packet lost, for the second generation and the Q7740, raising
//    the rate until one is lost, the decoder falls behind (fewer than 95% of the
//    rate decoded per second), or the bench's highest rate (1,000,000) has run.
// Every bench reply and port call the figures depend on is checked: the program
// exits 1 when the bench refuses a rate or a port does not open.
//
//   capture_bench [--seconds S]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/vbench_process.h"
#include "tplxapi/capture/protocol/q7740.h"
#include "tplxapi/capture/protocol/status.h"
#include "tplxapi/capture/protocol/version2.h"
#include "tplxapi/capture/usb/ftdi_binding.h"
#include "tplxapi/capture/usb/port.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void RingThroughput() {
    ReceiveRingBuffer ring;
    ring.Resize(0x100000);
    constexpr size_t kTotal = size_t{32} << 20;
    const auto start = Clock::now();
    std::thread producer([&] {
        size_t sent = 0;
        while (sent < kTotal) {
            const size_t n = std::min(ring.ContiguousFree(), kTotal - sent);
            if (n == 0) continue;
            std::memset(ring.WritePointer(), static_cast<int>(sent & 0xFF), n);
            ring.AdvanceWrite(n);
            sent += n;
        }
    });
    size_t got = 0;
    uint8_t byte;
    while (got < kTotal) {
        if (ring.GetByte(byte)) ++got;
    }
    producer.join();
    std::printf("ring buffer, producer to consumer: %.1f MB/s (%zu MB, byte by byte)\n",
                static_cast<double>(kTotal) / Seconds(start) / 1e6, kTotal >> 20);
}

// A converter whose queue holds everything from the start: `read` never waits on it.
struct Prefilled : platform::FtdiDevice {
    std::mutex mutex;
    std::deque<uint8_t> queue;
    platform::FtdiDeviceInfo info;
    const platform::FtdiDeviceInfo& Info() const override { return info; }
    platform::FtdiResult SetBaudRate(uint32_t) override { return {}; }
    platform::FtdiResult SetLineProperties(const platform::FtdiLineProperties&) override { return {}; }
    platform::FtdiResult SetFlowControl(platform::FtdiFlowControl, uint8_t, uint8_t) override { return {}; }
    platform::FtdiResult SetTimeouts(uint32_t, uint32_t) override { return {}; }
    platform::FtdiResult SetLatencyTimer(uint8_t) override { return {}; }
    platform::FtdiResult Purge(unsigned) override { return {}; }
    size_t BytesWaiting() override {
        std::lock_guard lock(mutex);
        return queue.size();
    }
    platform::FtdiResult WaitForData(uint32_t ms, int) override {
        if (BytesWaiting()) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return {platform::FtdiStatus::kTimedOut, 0, 0};
    }
    platform::FtdiResult Read(std::span<uint8_t> buffer) override {
        std::lock_guard lock(mutex);
        const size_t n = std::min(buffer.size(), queue.size());
        std::copy_n(queue.begin(), n, buffer.begin());
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
        return {platform::FtdiStatus::kOk, 0, n};
    }
    platform::FtdiResult Write(std::span<const uint8_t> data) override { return {platform::FtdiStatus::kOk, 0, data.size()}; }
    platform::FtdiResult TransmitQueue(size_t& bytes) override {
        bytes = 0;
        return {};
    }
    void Close() override {}
};

Prefilled* g_next = nullptr;

struct PrefilledBackend : platform::FtdiBackend {
    platform::FtdiResult Enumerate(std::vector<platform::FtdiDeviceInfo>& out) override {
        out.assign(1, {});
        out[0].path = "prefilled";
        out[0].description = "prefilled";
        return {};
    }
    platform::FtdiResult Open(const std::string&, std::unique_ptr<platform::FtdiDevice>& out) override {
        out.reset(g_next);
        return {};
    }
};

bool ReadCost() {
    SetCaptureFtdiBackendMaker([]() -> std::unique_ptr<platform::FtdiBackend> { return std::make_unique<PrefilledBackend>(); });
    constexpr size_t kBytes = 8u << 20;
    USB_Port port;
    port.setBufferSize(0x100000);
    auto* device = new Prefilled;
    g_next = device;
    if (!port.openByIndex(0) || !port.start()) {  // its first reset drains the device: fill it afterwards
        std::fprintf(stderr, "USB_Port::read: the prefilled port did not open\n");
        SetCaptureFtdiBackendMaker(nullptr);
        return false;
    }
    {
        std::lock_guard lock(device->mutex);
        device->queue.assign(kBytes, 0x5A);
    }
    size_t got = 0;
    uint8_t byte;
    const auto start = Clock::now();
    while (got < kBytes && port.read(&byte) == kPortSuccess) ++got;
    const double seconds = Seconds(start);
    port.close();
    SetCaptureFtdiBackendMaker(nullptr);
    if (got < kBytes) {
        std::fprintf(stderr, "USB_Port::read: failed after %zu of %zu bytes\n", got, kBytes);
        return false;
    }
    std::printf("USB_Port::read: %.1f ns per byte (%zu bytes read while the ring held data)\n",
                seconds * 1e9 / static_cast<double>(got), got);
    return true;
}

// The bench's highest capture rate (its "capture-rate" command refuses more).
constexpr uint32_t kBenchMaxRate = 1000000;

// A rate is kept up with when at least this share of it is decoded per second.
constexpr double kKeptUpShare = 0.95;

enum class RunResult { kClean, kLoss, kFailed };

template <typename Adapter>
uint32_t Sequence(const Adapter& a);
template <>
uint32_t Sequence(const BitSerialBrindleVersion2& a) {
    return static_cast<uint32_t>(a.Packet().Sample(0) | a.Packet().Sample(1) << 16);
}
template <>
uint32_t Sequence(const Q7740BrindleVersion1& a) {
    return static_cast<uint32_t>(a.ImagePacket().Sample(0) << 16 | a.ImagePacket().Sample(1));
}

// Sub-packets decoded per second over `seconds` and whether any was lost (a gap in the
// numbers or a failed read); kFailed when the bench refused the rate or the port did not open.
template <typename Adapter>
RunResult RunAt(orvane::test::VbenchProcess& vbench, const char* description, int index, uint32_t rate,
                double seconds, double& decodedPerSecond) {
    decodedPerSecond = 0;
    const std::string command = "capture-rate " + std::to_string(index) + " " + std::to_string(rate);
    const std::string reply = vbench.Control(command);
    if (reply != "ok") {
        std::fprintf(stderr, "the bench refused \"%s\": %s\n", command.c_str(), reply.c_str());
        return RunResult::kFailed;
    }
    USB_Port port;
    port.setBufferSize(0x100000);
    if (!port.openByDescription(description) || !port.start()) {
        std::fprintf(stderr, "the capture port \"%s\" did not open\n", description);
        return RunResult::kFailed;
    }
    Adapter adapter(&port);
    if (adapter.readSubPacket(true) != kCaptureSuccess) {
        std::fprintf(stderr, "no first sub-packet from \"%s\"\n", description);
        port.close();
        return RunResult::kFailed;
    }
    uint32_t last = Sequence(adapter);
    uint64_t decoded = 0;
    bool lost = false;
    const auto start = Clock::now();
    while (Seconds(start) < seconds) {
        if (adapter.readSubPacket(false) != kCaptureSuccess) {
            lost = true;
            break;
        }
        const uint32_t now = Sequence(adapter);
        if (now != last + 1) lost = true;
        last = now;
        ++decoded;
    }
    decodedPerSecond = static_cast<double>(decoded) / Seconds(start);
    port.close();
    return lost ? RunResult::kLoss : RunResult::kClean;
}

// Doubles the rate from 10,000 and ends on the bench's highest; false when a run failed.
template <typename Adapter>
bool HighestRate(orvane::test::VbenchProcess& vbench, const char* name, const char* description, int index,
                 size_t packetBytes, double seconds) {
    uint32_t best = 0;
    double bestDecoded = 0;
    bool limited = false;
    for (uint32_t rate = 10000; !limited;) {
        double decoded = 0;
        const RunResult result = RunAt<Adapter>(vbench, description, index, rate, seconds, decoded);
        if (result == RunResult::kFailed) return false;
        const bool lost = result == RunResult::kLoss;
        const bool behind = !lost && decoded < kKeptUpShare * rate;
        limited = lost || behind;
        std::printf("  %-6s %8u sub-packets/s (%6.2f MB/s): %s, %.0f decoded per second\n", name, rate,
                    rate * static_cast<double>(packetBytes) / 1e6,
                    lost ? "LOSS" : behind ? "no loss, FALLS BEHIND" : "no loss", decoded);
        if (!limited) {
            best = rate;
            bestDecoded = decoded;
        }
        if (rate == kBenchMaxRate) break;
        rate = std::min(rate * 2, kBenchMaxRate);
    }
    std::printf("%s: highest rate kept up with and without loss %u sub-packets/s (%.2f MB/s), %.0f decoded per "
                "second%s\n",
                name, best, best * static_cast<double>(packetBytes) / 1e6, bestDecoded,
                limited ? "" : " (the bench's highest rate; the limit lies above it)");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    RingThroughput();
    if (!ReadCost()) return 1;

    orvane::test::VbenchScenario scenario;
    scenario.extra =
        "[ftdi]\ncapture = v2\ndescription = USB BIT SERIAL BRINDLE VER 2\ncapture_chunk = 4096\n"
        "[ftdi]\ncapture = q7740\ndescription = BRINDLE GEN III 1.0\ncapture_chunk = 4096\n";
    orvane::test::VbenchProcess vbench;
    if (!vbench.Start(scenario)) {
        std::fprintf(stderr, "vbench did not start: %s\n", vbench.error().c_str());
        return 1;
    }
    setenv("ORVANE_VIRTUAL_HW", vbench.virtual_hw_path().c_str(), 1);
    std::printf("bench adapters, %.1f s per rate:\n", seconds);
    if (!HighestRate<BitSerialBrindleVersion2>(vbench, "v2", "USB BIT SERIAL BRINDLE VER 2", 0, 19, seconds)) return 1;
    if (!HighestRate<Q7740BrindleVersion1>(vbench, "q7740", "BRINDLE GEN III 1.0", 1, 51, seconds)) return 1;
    return 0;
}
