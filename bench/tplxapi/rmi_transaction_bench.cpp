// Register traffic through the command engine and the socket stream to the
// virtual bench: N single-register reads (one line each) against one
// transaction of N read steps (one line), and 4 KiB block writes.
//
//   rmi_transaction_bench [--registers N] [--rounds R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/engine/rmi_transaction.h"
#include "tplxapi/streams/socket/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kTarget = 0;
constexpr uint16_t kBusAddress = 0x2C;
constexpr uint16_t kBlockAddress = 0x1000;
constexpr uint32_t kBlockBytes = 4096;
// Passed to each engine call that takes a timeout, so it bounds one call and not a whole round.
constexpr uint32_t kTimeoutMs = 5000;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Does not return: std::exit ends the program with status 1, so callers can treat the code after a
// failed check as the success path.
void Fail(const char* what, CAPI& engine) {
    std::fprintf(stderr, "%s failed: %s\n", what, engine.GetLastErrorMsgString());
    std::exit(1);
}

// N reads of one register each, one command line per read.
double SingleReads(CAPI& engine, int registers) {
    // The buffer is allocated before the clock starts, so the time covers only the reads.
    std::vector<uint8_t> data(static_cast<size_t>(registers));
    const auto start = Clock::now();
    for (int i = 0; i < registers; ++i) {
        uint32_t count = 0;
        // Each read waits for its own reply before the next starts, so the total grows by one
        // round trip per register. A call that succeeds but reports a count other than 1 also ends
        // the program.
        if (engine.ReadRegister(kTarget, kBusAddress, static_cast<uint16_t>(i), &data[static_cast<size_t>(i)],
                                1, &count, kTimeoutMs, true) != ESuccess ||
            count != 1)
            Fail("single read", engine);
    }
    return SecondsSince(start);
}

// The same registers as N read steps of one transaction, one command line.
double BatchedReads(CAPI& engine, int registers) {
    std::vector<uint8_t> data(static_cast<size_t>(registers));
    const auto start = Clock::now();
    // Built after the clock starts, so setting up the transaction and its steps counts towards the
    // batched time.
    CTplxRmiTransaction transaction(&engine, kRmiFlagData8, kTarget, kTimeoutMs);
    // Each step gets a pointer into data, which must not be resized before Execute has run.
    for (int i = 0; i < registers; ++i)
        transaction.Read2(&data[static_cast<size_t>(i)], 1, static_cast<uint16_t>(i), 0xFFFF);
    if (transaction.Execute() != ESuccess) Fail("batched read", engine);
    return SecondsSince(start);
}

// Times one write of the whole block. The count must come back as 4096, so a partly written block
// ends the program and never enters the median.
double BlockWrite(CAPI& engine, std::vector<uint8_t>& block) {
    const auto start = Clock::now();
    uint32_t count = 0;
    if (engine.WriteRegister(kTarget, kBusAddress, kBlockAddress, block.data(), kBlockBytes, &count,
                             kTimeoutMs, true) != ESuccess ||
        count != kBlockBytes)
        Fail("block write", engine);
    return SecondsSince(start);
}

// Takes its own copy to sort, so the caller's order stays. For an even count it picks the upper
// middle value: 20 rounds give index 10, the 11th smallest. The list must not be empty, which main
// ensures by running at least one round.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int registers = 64;
    int rounds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--registers" && i + 1 < argc) {
            // Text that is not a number reads as 0 and is raised to 1. The upper limit keeps the
            // register addresses within 0 to 254.
            registers = std::clamp(std::atoi(argv[++i]), 1, 255);
        } else if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            // An option given last without its value also ends up here, because the checks above
            // need a following argument.
            std::fprintf(stderr, "usage: %s [--registers N (1-255)] [--rounds R]\n", argv[0]);
            return 2;
        }
    }

    orvane::test::VbenchProcess bench;
    if (!bench.Start(orvane::test::VbenchScenario{})) {
        std::fprintf(stderr, "vbench did not start: %s\n", bench.error().c_str());
        return 1;
    }
    CTplxOverSocket stream;
    const std::string address = "127.0.0.1:" + std::to_string(bench.port());
    stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    int status = 0;
    {
        // The inner block ends the engine's life before the stream it was given is disconnected.
        CAPI engine(&stream, false);
        if (engine.Connect() != ESuccess) Fail("connect", engine);
        if (engine.ConfigI2CReg(kTarget, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow,
                                kTimeoutMs) != ESuccess)
            Fail("configuration", engine);
        if (engine.PowerOn(kTarget, kTimeoutMs) != ESuccess) Fail("power", engine);

        std::vector<double> single, batched, block;
        std::vector<uint8_t> data(kBlockBytes);
        // Keeps the low byte of i * 7, so i = 37 gives 259 - 256 = 3, and every run of 256 bytes
        // holds each value once.
        for (uint32_t i = 0; i < kBlockBytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
        SingleReads(engine, registers);  // warm-up
        // The three measurements take turns within a round, so a slow spell on the machine touches
        // all of them and not just one.
        for (int r = 0; r < rounds; ++r) {
            single.push_back(SingleReads(engine, registers));
            batched.push_back(BatchedReads(engine, registers));
            block.push_back(BlockWrite(engine, data));
        }
        const double s = Median(single), b = Median(batched), w = Median(block);
        std::printf("%d registers, median of %d rounds, vbench on 127.0.0.1:%u\n", registers, rounds,
                    bench.port());
        // Times are in seconds for all registers together: 0.0032 s for 64 registers prints as
        // 3200.0 us and 50.0 us per register.
        std::printf("%-28s %10.1f us  (%8.1f us per register)\n", "single-register reads", s * 1e6,
                    s * 1e6 / registers);
        std::printf("%-28s %10.1f us  (%8.1f us per register)\n", "one transaction of reads", b * 1e6,
                    b * 1e6 / registers);
        std::printf("%-28s %10.2f x\n", "batching speed-up", b > 0 ? s / b : 0.0);
        // Bytes per second divided by 1024 * 1024: a block written in 0.001 s gives 3.91 MiB/s.
        std::printf("%-28s %10.1f us  (%8.2f MiB/s)\n", "4 KiB block write", w * 1e6,
                    w > 0 ? kBlockBytes / w / (1024.0 * 1024.0) : 0.0);
        engine.Disconnect();
    }
    stream.Disconnect();
    return status;
}
