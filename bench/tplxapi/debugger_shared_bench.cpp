// The stream shared with an outside debugger: engine request latency on the
// bench's bridge with and without the wrapper, a debugger's command round trip
// through the debug server, and the time from a debugger's disconnection to the
// release of an engine request that waited for the halted ASIC.
//
//   debugger_shared_bench [--requests N]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/common/timing.h"
#include "support/vbench_process.h"
#include "tests/tplxapi/streams/debugger_shared/debugger_client.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/debugger_shared/wrapper.h"
#include "tplxapi/streams/socket/stream.h"

namespace {

using debugger_client::Debugger;
using debugger_client::FreePort;

// Requests or round trips that failed; any makes the program exit 1.
int g_failures = 0;

// Besides printing, this adds the failures to `g_failures`, which decides the exit code. A
// measurement that is not printed through here would not affect it.
void Print(const char* what, const bench::Timing& t) {
    std::printf("%-34s %9.0f /s  p50 %8.1f us  p99 %8.1f us  failures %d\n", what, t.perSecond, t.p50Us, t.p99Us,
                t.failures);
    g_failures += t.failures;
}

std::unique_ptr<CAPI> Engine(uint16_t benchPort) {
    auto stream = std::make_unique<CTplxOverSocket>();
    const std::string address = "127.0.0.1:" + std::to_string(benchPort);
    stream->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    // `release` gives up the stream so that the engine, told so by `true`, owns it; only the
    // engine is left for the caller to manage.
    auto engine = std::make_unique<CAPI>(stream.release(), true);
    if (engine->Connect() != ESuccess) {
        std::fprintf(stderr, "engine connect failed: %s\n", engine->GetLastErrorMsgString());
        std::exit(1);
    }
    return engine;
}

bench::Timing Requests(CAPI& engine, int requests) {
    // Fifty untimed requests warm the path up. Their results are ignored, so they do not count as
    // failures.
    for (int i = 0; i < 50; ++i) engine.SendCmdAndGetResponse(nullptr, 1, "identify", 26, 2000);
    return bench::TimeCalls(requests, [&] {
        return engine.SendCmdAndGetResponse(nullptr, 1, "identify", 26, 2000) == ESuccess;
    });
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 2000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc) requests = std::atoi(argv[++i]);
    }
    orvane::test::VbenchProcess vbench;
    if (!vbench.Start(orvane::test::VbenchScenario{})) {
        std::fprintf(stderr, "vbench: %s\n", vbench.error().c_str());
        return 1;
    }
    {
        // The scope destroys this engine, and the stream it owns, before the next one connects to
        // the same bench.
        auto engine = Engine(vbench.port());
        Print("engine request, plain stream", Requests(*engine, requests));
    }
    auto engine = Engine(vbench.port());
    const uint16_t port = FreePort();
    // Sharing is set up on an engine that is already connected, and the same engine is measured
    // next, so the figures that follow include the wrapper.
    if (EError rc = engine->ConfigDebugServerOverI2C(1, port, 400, 2000); rc != ESuccess) {
        std::fprintf(stderr, "sharing failed: %u %s\n", rc, engine->GetLastErrorMsgString());
        return 1;
    }
    Print("engine request, shared stream", Requests(*engine, requests));

    Debugger debugger;
    // The line sent on connecting has to be read here. Left unread, it would be taken for the
    // reply to the first command, and each later reply would be one line behind.
    if (!debugger.Connect(port) || !debugger.ReadLine()) {
        std::fprintf(stderr, "no debugger connection\n");
        return 1;
    }
    // "break" changes nothing the CPU does: one reply line per command.
    Print("debugger command round trip", bench::TimeCalls(requests / 4, [&] {
              // When no line arrives, `value_or` yields an empty string, which does not match, so
              // a missing reply counts as a failed round trip. With the default 2000 requests this
              // runs 500 times.
              return debugger.Send("target=1 break index=0 addr=7fff\n") &&
                     debugger.ReadLine().value_or("") == "<ok/>";
          }));
    Print("engine request, debugger connected", Requests(*engine, requests));

    // Halt, let an engine request wait, then drop the debugger.
    const std::string running = "<debug target=\"1\" event=\"running\"/>";
    // Each command is followed by a wait for its event, so the stop goes to a target known to be
    // running, and the request below starts only once the halt has been reported.
    if (!debugger.Send("target=1 continue\n") || !debugger.WaitForLine(running) ||
        !debugger.Send("target=1 stop\n") ||
        !debugger.WaitForLine("<debug target=\"1\" event=\"halted\" haltReason=\"debugStop\"/>")) {
        std::fprintf(stderr, "the debugger could not halt the target\n");
        return 1;
    }
    // Only this flag is read while the thread may still be running, so only it is atomic.
    // `releasedAt` and `waited` are read after `join`, which makes the thread's writes visible.
    std::atomic<bool> released{false};
    std::chrono::steady_clock::time_point releasedAt;
    EError waited = ESuccess;
    std::thread waiter([&] {
        uint32_t value = 0;
        waited = engine->GpioRead(0, &value, 10000);
        releasedAt = std::chrono::steady_clock::now();
        released.store(true);
    });
    // Gives the thread time to issue its request and block on the halted target before the
    // debugger goes away.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Taken before `Close`, so the figure includes the time closing takes. A disconnection begun
    // at 200.00 ms with the request released at 200.35 ms prints as 350.0 us.
    const auto dropped = std::chrono::steady_clock::now();
    // Sampled before the disconnection: a request already finished by now was not held by the
    // halt, and its time would mean nothing.
    const bool releasedEarly = released.load();
    debugger.Close();
    // The join comes before the checks because they can return, and destroying a thread that is
    // still joinable terminates the program.
    waiter.join();
    if (releasedEarly || waited != ESuccess) {
        std::fprintf(stderr, "the request did not wait for the debugger's disconnection: %s, code %u\n",
                     releasedEarly ? "released while halted" : "released", static_cast<unsigned>(waited));
        return 1;
    }
    std::printf("%-34s %9.1f us\n", "disconnect to request release",
                std::chrono::duration<double, std::micro>(releasedAt - dropped).count());
    return g_failures == 0 ? 0 : 1;
}
