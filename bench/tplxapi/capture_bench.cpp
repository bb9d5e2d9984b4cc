// The capture adapters' receive path:
//  - the receive ring buffer, one producer thread to one consumer thread (MB/s);
//  - the capture port's `read`, nanoseconds per byte while bytes wait;
//  - the highest sub-packet rate of a bench adapter decoded with no sub-packet lost,
//    for the second generation and the Q7740, raising the rate until one is lost.
//
//   capture_bench [--seconds S]

#include <stdlib.h>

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

void ReadCost() {
    SetCaptureFtdiBackendMaker([]() -> std::unique_ptr<platform::FtdiBackend> { return std::make_unique<PrefilledBackend>(); });
    constexpr size_t kBytes = 8u << 20;
    USB_Port port;
    port.setBufferSize(0x100000);
    auto* device = new Prefilled;
    g_next = device;
    port.openByIndex(0);
    port.start();  // its first reset drains the device: fill it afterwards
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
    std::printf("USB_Port::read: %.1f ns per byte (%zu bytes read while the ring held data)\n",
                seconds * 1e9 / static_cast<double>(std::max<size_t>(got, 1)), got);
}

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

// Sub-packets decoded in `seconds` and whether any was lost (a gap in the numbers or a failed read).
template <typename Adapter>
bool RunAt(orvane::test::VbenchProcess& vbench, const char* description, int index, uint32_t rate,
           double seconds, uint64_t& decoded) {
    vbench.Control("capture-rate " + std::to_string(index) + " " + std::to_string(rate));
    USB_Port port;
    port.setBufferSize(0x100000);
    if (!port.openByDescription(description) || !port.start()) return false;
    Adapter adapter(&port);
    if (adapter.readSubPacket(true) != kCaptureSuccess) return false;
    uint32_t last = Sequence(adapter);
    decoded = 0;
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
    port.close();
    return !lost;
}

template <typename Adapter>
void HighestRate(orvane::test::VbenchProcess& vbench, const char* name, const char* description, int index,
                 size_t packetBytes, double seconds) {
    uint32_t best = 0;
    for (uint32_t rate = 10000; rate <= 1280000; rate *= 2) {
        uint64_t decoded = 0;
        const bool clean = RunAt<Adapter>(vbench, description, index, rate, seconds, decoded);
        std::printf("  %-6s %8u sub-packets/s (%6.2f MB/s): %s, %llu decoded\n", name, rate,
                    rate * static_cast<double>(packetBytes) / 1e6, clean ? "no loss" : "LOSS",
                    static_cast<unsigned long long>(decoded));
        if (!clean) break;
        best = rate;
    }
    std::printf("%s: highest rate without loss %u sub-packets/s (%.2f MB/s)\n", name, best,
                best * static_cast<double>(packetBytes) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 1.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    RingThroughput();
    ReadCost();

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
    HighestRate<BitSerialBrindleVersion2>(vbench, "v2", "USB BIT SERIAL BRINDLE VER 2", 0, 19, seconds);
    HighestRate<Q7740BrindleVersion1>(vbench, "q7740", "BRINDLE GEN III 1.0", 1, 51, seconds);
    return 0;
}
