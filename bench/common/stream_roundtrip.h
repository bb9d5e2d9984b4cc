#pragma once

// Register-read round trips through the command engine over any stream, for the
// benchmarks that set one transport beside the socket stream.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"

namespace bench {

struct StreamResult {
    Timing reads;
    double connectMs = 0;
};

// Connects the engine and powers the module on target 0; exits on failure.
inline void PowerUp(CAPI& engine, StreamResult& result) {
    const auto before = Clock::now();
    if (engine.Connect() != ESuccess) {
        std::fprintf(stderr, "engine connect failed: %s\n", engine.GetLastErrorMsgString());
        std::exit(1);
    }
    result.connectMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    if (engine.ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000) !=
            ESuccess ||
        engine.PowerOn(0, 2000) != ESuccess) {
        std::fprintf(stderr, "module set-up failed: %s\n", engine.GetLastErrorMsgString());
        std::exit(1);
    }
}

inline void MeasureReads(CAPI& engine, int reads, uint32_t bytes, StreamResult& result) {
    std::vector<uint8_t> data(bytes);
    uint32_t count = 0;
    for (int i = 0; i < std::min(reads, 100); ++i)
        engine.ReadRegister(0, 0x2C, 0x00E9 - 5, data.data(), bytes, &count, 2000, true);
    result.reads = TimeCalls(reads, [&] {
        return engine.ReadRegister(0, 0x2C, 0x00E9 - 5, data.data(), bytes, &count, 2000, true) == ESuccess &&
               count == bytes;
    });
}

// The same reads over the socket stream to the bench's bridge at `port`.
inline StreamResult RunSocketReads(uint16_t port, int reads, uint32_t bytes) {
    StreamResult result;
    CTplxOverSocket stream;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    {
        CAPI engine(&stream, false);
        PowerUp(engine, result);
        MeasureReads(engine, reads, bytes, result);
        engine.Disconnect();
    }
    stream.Disconnect();
    return result;
}

inline void PrintReads(const char* name, const StreamResult& result) {
    std::printf("%-16s %9.0f reads/s   p50 %8.1f us   p99 %8.1f us   connect %7.1f ms   failures %d\n", name,
                result.reads.perSecond, result.reads.p50Us, result.reads.p99Us, result.connectMs,
                result.reads.failures);
}

// "--reads N" and "--bytes N"; false on anything else.
inline bool ParseReadArguments(int argc, char** argv, int& reads, uint32_t& bytes) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reads" && i + 1 < argc) {
            reads = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--bytes" && i + 1 < argc) {
            bytes = static_cast<uint32_t>(std::clamp(std::atoi(argv[++i]), 1, 256));
        } else {
            std::fprintf(stderr, "usage: %s [--reads N] [--bytes N]\n", argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace bench
