// RMI4 over HID behind the bridge beside plain RMI over I2C on the same bench: register reads of a
// few sizes and a 4 KiB block write through the engine, as bytes per second and their ratio.
//
//   hid_bridge_bench [--rounds R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both targets are measured with the same bus address, register addresses and sizes, so the
// transport is what differs between the two columns.
constexpr uint16_t kPlainTarget = 0;
constexpr uint16_t kHidTarget = 1;
constexpr uint16_t kBusAddress = 0x2C;
constexpr uint16_t kReadAddress = 0x0200;
constexpr uint16_t kBlockAddress = 0x1000;
constexpr uint32_t kBlockBytes = 4096;
constexpr uint32_t kTimeoutMs = 5000;
constexpr int kReadsPerRound = 32;

// Marked as not returning because it exits; callers go on without a return value or error path of
// their own. The message is the engine's last error, so call it before anything else uses the
// engine.
[[noreturn]] void Fail(const char* what, CAPI& engine) {
    std::fprintf(stderr, "%s failed: %s\n", what, engine.GetLastErrorMsgString());
    std::exit(1);
}

// Takes a copy, so the caller's order is kept, and needs at least one value. For an even count it
// picks the upper of the two middle ones: with 10 rounds, index 5, the sixth smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Bytes per second of `reads` register reads of `count` bytes each, one call per read.
double Reads(CAPI& engine, uint16_t target, uint32_t count) {
    // Allocated before the clock starts, so the buffer's cost is not measured.
    std::vector<uint8_t> data(count);
    const auto start = Clock::now();
    for (int i = 0; i < kReadsPerRound; ++i) {
        uint32_t done = 0;
        // A read that succeeds but returns fewer bytes is fatal as well, because the rate below
        // assumes that all `count` bytes came each time.
        if (engine.ReadRegister(target, kBusAddress, kReadAddress, data.data(), count, &done, kTimeoutMs, true) !=
                ESuccess ||
            done != count)
            Fail("read", engine);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // 32 reads of 256 bytes are 8192 bytes; in 0.1 s that gives 81,920 bytes per second. A zero
    // time returns 0 instead of dividing by it.
    return seconds > 0 ? kReadsPerRound * count / seconds : 0;
}

// Times one call for the whole block; how it is split on the way is left to the engine. A partial
// write ends the program.
double BlockWrite(CAPI& engine, uint16_t target, std::vector<uint8_t>& block) {
    const auto start = Clock::now();
    uint32_t done = 0;
    if (engine.WriteRegister(target, kBusAddress, kBlockAddress, block.data(), kBlockBytes, &done, kTimeoutMs,
                             true) != ESuccess ||
        done != kBlockBytes)
        Fail("block write", engine);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? kBlockBytes / seconds : 0;
}

struct Figures {
    double read4, read256, write4k;
};

Figures Measure(CAPI& engine, uint16_t target, int rounds) {
    std::vector<uint8_t> block(kBlockBytes);
    // Since 7 is odd, the low byte takes all 256 values before it repeats: i = 37 gives 259,
    // stored as 3.
    for (uint32_t i = 0; i < kBlockBytes; ++i) block[i] = static_cast<uint8_t>(i * 7);
    Reads(engine, target, 4);  // warm-up (the HID target sets its device up here)
    std::vector<double> r4, r256, w;
    // Each round runs all three measurements, so a slow spell on the machine touches one sample of
    // each and the medians can leave it out.
    for (int r = 0; r < rounds; ++r) {
        r4.push_back(Reads(engine, target, 4));
        r256.push_back(Reads(engine, target, 256));
        w.push_back(BlockWrite(engine, target, block));
    }
    // The values fill Figures by position, so their order must follow its declaration.
    return {Median(r4), Median(r256), Median(w)};
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            // At least one round is needed, as Median reads an element even from an empty list.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds R]\n", argv[0]);
            return 2;
        }
    }

    orvane::test::VbenchScenario scenario;
    orvane::test::VbenchModule plain;
    plain.target = kPlainTarget;
    orvane::test::VbenchModule hid;
    hid.target = kHidTarget;
    hid.extra = "hid_over_i2c = on\n";
    // The two modules share one bridge and differ only in target number and in the extra line that
    // turns HID on for the second.
    scenario.bridges[0].modules = {plain, hid};
    orvane::test::VbenchProcess bench;
    if (!bench.Start(scenario)) {
        std::fprintf(stderr, "vbench did not start: %s\n", bench.error().c_str());
        return 1;
    }
    CTplxOverSocket stream;
    const std::string address = "127.0.0.1:" + std::to_string(bench.port());
    stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    {
        // The inner scope ends the engine's life before the stream it points to is disconnected
        // below.
        CAPI engine(&stream, false);
        if (engine.Connect() != ESuccess) Fail("connect", engine);

        // Each target is configured, then powered, then measured. The HID target is set up only
        // after the plain figures are complete, on the same engine and connection.
        if (engine.ConfigI2CReg(kPlainTarget, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionNone,
                                kTimeoutMs) != ESuccess)
            Fail("I2C configuration", engine);
        if (engine.PowerOn(kPlainTarget, kTimeoutMs) != ESuccess) Fail("power", engine);
        const Figures i2c = Measure(engine, kPlainTarget, rounds);

        if (engine.ConfigHidOverI2C(kHidTarget, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400,
                                    eAttentionNone, kTimeoutMs) != ESuccess)
            Fail("HID configuration", engine);
        if (engine.PowerOn(kHidTarget, kTimeoutMs) != ESuccess) Fail("power", engine);
        const Figures over = Measure(engine, kHidTarget, rounds);

        std::printf("median of %d rounds, %d reads per round, vbench on 127.0.0.1:%u\n", rounds, kReadsPerRound,
                    bench.port());
        std::printf("%-22s %14s %14s %8s\n", "", "RMI over I2C", "RMI over HID", "HID/I2C");
        // KB here means 1000 bytes, although the block written is 4096. Rates of 40,000 and 30,000
        // bytes per second print as 40.0, 30.0 and a ratio of 0.75; a zero first rate prints 0
        // instead of dividing by it.
        auto row = [](const char* name, double a, double b) {
            std::printf("%-22s %10.1f KB/s %10.1f KB/s %8.2f\n", name, a / 1000, b / 1000, a > 0 ? b / a : 0.0);
        };
        row("4-byte reads", i2c.read4, over.read4);
        row("256-byte reads", i2c.read256, over.read256);
        row("4 KiB block write", i2c.write4k, over.write4k);
        engine.Disconnect();
    }
    stream.Disconnect();
    return 0;
}
