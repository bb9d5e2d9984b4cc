// One discovery of a typical module (F01, F12, F34, F54, F55 and F1A on page
// 0, the other pages empty) over a register image whose every transfer takes
// 1 ms, as a bus transfer does: the reads issued, the bytes, the wall time, the
// time spent outside the transfers, and whether any register was read twice.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/rmi4/discovery/pdt_processor.h"

namespace {

using Clock = std::chrono::steady_clock;

class SlowImage : public ISensorDevice {
  public:
    explicit SlowImage(std::chrono::microseconds latency) : image(0x10000, 0), counts(0x10000, 0), latency_(latency) {}

    int32_t WriteRegister(uint16_t, const uint8_t*, uint32_t, uint32_t) override { return 0; }
    int32_t ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t) override {
        const auto start = Clock::now();
        ++reads;
        bytes += length;
        if (address + length > image.size()) return 4096;
        if (auto packet = packets.find(address); packet != packets.end()) {
            // A packet register holds all its bytes at its one address.
            for (uint32_t i = 0; i < length; ++i) buffer[i] = i < packet->second.size() ? packet->second[i] : 0;
            ++counts[address];
        } else {
            std::memcpy(buffer, image.data() + address, length);
            for (uint32_t i = 0; i < length; ++i) ++counts[address + i];
        }
        if (latency_.count() > 0) std::this_thread::sleep_until(start + latency_);
        transfer += Clock::now() - start;
        return 0;
    }
    int32_t WriteCommandAndWait(uint16_t, uint8_t, double, double) override { return 0; }
    int32_t WaitForBitsClear(uint16_t, uint8_t, double, double) override { return 0; }
    void ResetTargetOption() override {}

    void Set(uint16_t address, std::initializer_list<uint8_t> values) {
        std::copy(values.begin(), values.end(), image.begin() + address);
    }
    void Entry(int index, uint8_t number, uint8_t query, uint8_t command, uint8_t control, uint8_t data,
               uint8_t interrupts) {
        Set(static_cast<uint16_t>(0xE9 - 6 * index), {query, command, control, data, interrupts, number});
    }

    std::vector<uint8_t> image;
    std::map<uint16_t, std::vector<uint8_t>> packets;
    std::vector<uint32_t> counts;
    int reads = 0;
    long bytes = 0;
    Clock::duration transfer{};

  private:
    std::chrono::microseconds latency_;
};

// Query registers laid out back to back, each function's collections packed.
void TypicalModule(SlowImage& device) {
    // F01 with the extended queries: query 0x00-0x2D.
    device.Entry(0, 0x01, 0x00, 0x2E, 0x2F, 0x33, 1);
    device.Set(0x01, {0x84});
    device.Set(0x29, {0x00, 0x03, 0x00, 0x00, 0x00});
    // F34 (revision 0), 16-byte blocks: query 0x35-0x3D.
    device.Entry(1, 0x34, 0x35, 0x55, 0x3E, 0x42, 1);
    device.Set(0x37, {0x00, 0x10, 0x00});
    // F54: query 0x55-0x63 (query 12 and 15 present).
    device.Entry(2, 0x54, 0x55, 0x7A, 0x64, 0x75, 1);
    device.Set(0x55, {12, 20});
    device.Set(0x5B, {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02, 0x00});
    // F55: query 0x7B-0x7D.
    device.Entry(3, 0x55, 0x7B, 0x81, 0x7E, 0x81, 0);
    device.Set(0x7B, {12, 20, 0x01});
    // F1A: query 0x82-0x83.
    device.Entry(4, 0x1A, 0x82, 0x8A, 0x84, 0x89, 1);
    device.Set(0x82, {0x01, 0x09});
    // F12 from its register descriptors: query 0-9, control 8 and 20, data 1 and 6.
    device.Entry(5, 0x12, 0x8A, 0x98, 0x94, 0x96, 2);
    device.Set(0x8A, {0x01, 0x03});
    device.packets[0x8C] = {20, 0xFF, 0x03};
    device.packets[0x8D] = std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    device.Set(0x8E, {0x04});
    device.packets[0x8F] = {4, 0x00, 0x01, 0x10};
    device.packets[0x90] = {15, 0x1F, 4, 0x0B};
    device.Set(0x91, {0x02});
    device.packets[0x92] = {4, 0x42};
    device.packets[0x93] = {16, 0x03, 9, 0x11};
}

}  // namespace

int main(int argc, char** argv) {
    const int latencyUs = argc > 1 ? std::atoi(argv[1]) : 1000;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // The first run pays for first use (allocator, page faults); the later ones show the steady cost.
    constexpr int kRuns = 5;
    int status = 0;
    for (int run = 1; run <= kRuns; ++run) {
        SlowImage device{std::chrono::microseconds(latencyUs)};
        TypicalModule(device);
        RMI4::Discovery::Description::Functions root("Master");
        const auto start = Clock::now();
        const int result = RMI4::Discovery::RunDiscovery(&device, &root);
        const auto wall = Clock::now() - start;
        int twice = 0;
        for (uint32_t count : device.counts) twice += count > 1 ? 1 : 0;
        if (run == 1) {
            std::printf("discovery of F01, F12, F34, F54, F55, F1A at %d us a transfer: result %d, %zu functions, "
                        "%zu error texts\n",
                        latencyUs, result, root.GetFunctions().size(), root.Errors().size());
            for (const std::string& text : root.Errors()) std::printf("  error: %s\n", text.c_str());
            std::printf("reads issued: %d (%ld bytes); registers read twice: %d\n", device.reads, device.bytes, twice);
        }
        std::printf("run %d: wall time %.3f ms; outside the transfers %.3f ms\n", run, ms(wall),
                    ms(wall - device.transfer));
        // A discovery that missed a function or stopped on an error read less than a full one.
        if (twice != 0 || result != 0 || root.GetFunctions().size() != 6 || !root.Errors().empty()) status = 1;
    }
    return status;
}
