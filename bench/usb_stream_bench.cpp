// Register-read round trips through the command engine to the virtual bench, once
// over the USB stream (the bench's bridge as a virtual USB device) and once over the
// socket stream to the same bridge. Prints reads per second and latency for each,
// the ratio, and what one USB connect costs.
//
//   usb_stream_bench [--reads N] [--bytes N]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "platform/usb/device.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/socket/stream.h"
#include "tplxapi/streams/usb/winusb_registration.h"

namespace {

using bench::Clock;

// One stream's figures: Powered fills connectMs and Measure fills reads.
struct Result {
    bench::Timing reads;
    double connectMs = 0;
};

// Must run before Measure, since it connects the engine and powers the module that the reads go
// to. A failure ends the program.
void Powered(CAPI& engine, Result& result) {
    const auto before = Clock::now();
    if (engine.Connect() != ESuccess) {
        std::fprintf(stderr, "engine connect failed: %s\n", engine.GetLastErrorMsgString());
        std::exit(1);
    }
    // Taken before the module is set up, so it holds the engine's Connect alone, without the
    // creation of the stream, the configuration or the power-on.
    result.connectMs = std::chrono::duration<double, std::milli>(Clock::now() - before).count();
    if (engine.ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000) !=
            ESuccess ||
        engine.PowerOn(0, 2000) != ESuccess) {
        std::fprintf(stderr, "module set-up failed: %s\n", engine.GetLastErrorMsgString());
        std::exit(1);
    }
}

void Measure(CAPI& engine, int reads, uint32_t bytes, Result& result) {
    std::vector<uint8_t> data(bytes);
    uint32_t count = 0;
    // Untimed warm-up of at most 100 reads, or fewer when fewer are asked for. Its results are
    // ignored; the same read is checked in the timed part.
    for (int i = 0; i < std::min(reads, 100); ++i)
        engine.ReadRegister(0, 0x2C, 0x00E9 - 5, data.data(), bytes, &count, 2000, true);
    // The call reports success only if the full number of bytes arrived, so a short read counts
    // the same as an error code.
    result.reads = bench::TimeCalls(reads, [&] {
        return engine.ReadRegister(0, 0x2C, 0x00E9 - 5, data.data(), bytes, &count, 2000, true) == ESuccess &&
               count == bytes;
    });
}

// Needs the USB transport registered and ORVANE_VIRTUAL_HW set beforehand, which main does.
Result RunUsb(int reads, uint32_t bytes) {
    Result result;
    CTplxStreamInterface* stream = StreamCreateByTplxType(eTplxConnectionUsb);
    if (!stream) {
        std::fprintf(stderr, "no USB bridge found on the bench\n");
        std::exit(1);
    }
    {
        // The engine uses the stream through a plain pointer, so this block destroys it before the
        // stream is disconnected and handed to StreamDestroy.
        CAPI engine(stream, false);
        Powered(engine, result);
        Measure(engine, reads, bytes, result);
        engine.Disconnect();
    }
    stream->Disconnect();
    StreamDestroy(stream);
    return result;
}

// Same steps as RunUsb, so the two results differ only by the stream. The stream is a local here
// and needs no StreamDestroy.
Result RunSocket(uint16_t port, int reads, uint32_t bytes) {
    Result result;
    CTplxOverSocket stream;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    {
        CAPI engine(&stream, false);
        Powered(engine, result);
        Measure(engine, reads, bytes, result);
        engine.Disconnect();
    }
    stream.Disconnect();
    return result;
}

void Print(const char* name, const Result& result) {
    std::printf("%-16s %9.0f reads/s   p50 %8.1f us   p99 %8.1f us   connect %7.1f ms   failures %d\n", name,
                result.reads.perSecond, result.reads.p50Us, result.reads.p99Us, result.connectMs,
                result.reads.failures);
}

}  // namespace

int main(int argc, char** argv) {
    int reads = 3000;
    uint32_t bytes = 6;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reads" && i + 1 < argc) {
            reads = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--bytes" && i + 1 < argc) {
            // Limits the size to 1 to 256: 1000 becomes 256, and text that is not a number becomes
            // 1.
            bytes = static_cast<uint32_t>(std::clamp(std::atoi(argv[++i]), 1, 256));
        } else {
            std::fprintf(stderr, "usage: %s [--reads N] [--bytes N]\n", argv[0]);
            return 2;
        }
    }
    orvane::test::VbenchProcess bench;
    if (!bench.Start(orvane::test::VbenchScenario{})) {
        std::fprintf(stderr, "vbench did not start: %s\n", bench.error().c_str());
        return 1;
    }
    // The last argument replaces a value already in the environment, so the run uses the bench
    // just started.
    setenv("ORVANE_VIRTUAL_HW", bench.virtual_hw_path().c_str(), 1);
    RegisterWinUsbTransport(UsbBackendMaker{&platform::MakeUsbBackend, &platform::BridgeUsbIds});

    std::printf("%d register reads of %u bytes from the module on target 0 of vbench\n", reads, bytes);
    // The runs follow one another, and each disconnects before it returns, so they do not compete
    // for the bridge.
    const Result socket = RunSocket(bench.port(), reads, bytes);
    const Result usb = RunUsb(reads, bytes);
    Print("CAPI + socket", socket);
    Print("CAPI + USB", usb);
    // Skipped when the socket rate is zero, which would make the division meaningless. 4000 USB
    // reads against 5000 socket reads per second print 0.800.
    if (socket.reads.perSecond > 0)
        std::printf("ratio (USB / socket reads per second): %.3f\n", usb.reads.perSecond / socket.reads.perSecond);
    // Comes after RunUsb has destroyed its stream, so no USB stream is left in use.
    UnregisterWinUsbTransport();
    // The figures are printed even when reads failed; one failure on either stream makes the
    // status 1.
    return socket.reads.failures == 0 && usb.reads.failures == 0 ? 0 : 1;
}
