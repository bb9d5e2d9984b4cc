// Request round trips through the command engine and the socket stream to the
// virtual bench, beside a plain client writing the same lines on a socket to the
// same bench, taking turns. Prints requests per second and latency for each (the
// best of its rounds), and their ratio.
//
//   capi_roundtrip_bench [--requests N] [--command identify|empty]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"

namespace {

using Result = bench::Timing;
// Each client runs this many timed rounds. The rate and latencies printed come from a single round
// of these, while the failure count covers them all.
constexpr int kRounds = 5;

// Keeps the better of two runs: load from other processes during one run must
// not decide the ratio.
// Failures of every run count.
void KeepBest(Result& best, const Result& run) {
    // The sum is taken before the assignment below, which would overwrite the count in `best`. For
    // example, a best of 900/s with 2 failures and a run of 1000/s with 1 failure become 1000/s
    // with 3 failures.
    const int failures = best.failures + run.failures;
    if (run.perSecond > best.perSecond) best = run;
    best.failures = failures;
}

// The engine holds a pointer to `stream`, so `stream` must be declared first: members are built in
// this order and destroyed in reverse, which keeps the stream alive for the engine's whole life.
struct EngineClient {
    CTplxOverSocket stream;
    CAPI engine{&stream, false};
    std::string command;
    uint32_t expected = 0;

    EngineClient(uint16_t port, std::string line, uint32_t code) : command(std::move(line)), expected(code) {
        std::string address = "127.0.0.1:" + std::to_string(port);
        stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        if (engine.Connect() != ESuccess) {
            std::fprintf(stderr, "engine connect failed: %s\n", engine.GetLastErrorMsgString());
            std::exit(1);
        }
    }
    // The engine disconnects while its stream still exists; the stream's own connection is dropped
    // after that.
    ~EngineClient() {
        engine.Disconnect();
        stream.Disconnect();
    }
    bool RoundTrip() { return engine.SendCmdAndGetResponse(nullptr, 1, command.c_str(), expected, 2000) == ESuccess; }
};

// One request line out, one reply line back, on a plain blocking socket.
bool PlainRoundTrip(int fd, const std::string& line, std::string& pending) {
    // A short send counts as a failure, since the rest of the line is not sent later. MSG_NOSIGNAL
    // turns a write to a closed connection into an error return instead of a SIGPIPE that would
    // end the program.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
    char buffer[8192];
    for (;;) {
        // The bytes already held are searched before the socket is read, so a reply that arrived
        // along with an earlier one is used without blocking in `recv`.
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            // `compare` clamps its length to the text held, so a very short reply compares unequal
            // and does not throw. Any other reply line is consumed as well, but counts as a
            // failure.
            bool ok = pending.compare(0, 4, "<ok ") == 0 || pending.compare(0, 5, "<ok/>") == 0 ||
                      pending.compare(0, 9, "<identify") == 0;
            // Only the line and its newline go; bytes after them stay in `pending` for the next
            // call. `ok` has to be worked out before this.
            pending.erase(0, end + 1);
            return ok;
        }
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        // Zero means the peer closed the connection and a negative value an error; both end the
        // round trip as failed.
        if (n <= 0) return false;
        // TCP keeps no line boundaries. If "<ok/" arrives first and ">" with the newline later,
        // the first pass finds no newline and the loop reads again.
        pending.append(buffer, static_cast<size_t>(n));
    }
}

struct PlainClient {
    int fd = -1;
    std::string line;
    std::string pending;

    // The newline ends the request for the bench, so an empty command still sends one byte, a lone
    // newline.
    PlainClient(uint16_t port, const std::string& command) : line(command + "\n") {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The test of `fd` comes first, so `connect` is not called on a failed socket.
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            std::perror("plain connect");
            std::exit(1);
        }
        int one = 1;
        // With Nagle's algorithm off, a small request leaves at once and is not held back for an
        // acknowledgement, which would show up as latency.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~PlainClient() { close(fd); }
    bool RoundTrip() { return PlainRoundTrip(fd, line, pending); }
};

void Print(const char* name, const Result& result) {
    std::printf("%-14s %10.0f requests/s   p50 %8.1f us   p99 %8.1f us   failures %d\n", name,
                result.perSecond, result.p50Us, result.p99Us, result.failures);
}

}  // namespace

int main(int argc, char** argv) {
    int requests = 5000;
    std::string which = "identify";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--requests" && i + 1 < argc) {
            // `atoi` gives 0 for text that is not a number, so "--requests abc" runs one request
            // per round, as does a negative count.
            requests = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--command" && i + 1 < argc) {
            which = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--requests N] [--command identify|empty]\n", argv[0]);
            return 2;
        }
    }
    const bool empty = which == "empty";
    const std::string command = empty ? "" : "identify";
    // The expected reply code has to change together with the command, because the engine client
    // hands both to the same call.
    const uint32_t expected = empty ? kTamarindOk : kTamarindIdentify;
    // The warm-up is never longer than one round: "--requests 50" warms each client up with 50
    // round trips, the default 5000 with 200.
    const int warmup = std::min(200, requests);

    orvane::test::VbenchProcess bench;
    if (!bench.Start(orvane::test::VbenchScenario{})) {
        std::fprintf(stderr, "vbench did not start: %s\n", bench.error().c_str());
        return 1;
    }
    std::printf("%d rounds of %d round trips of \"%s\" to vbench on 127.0.0.1:%u\n", kRounds, requests, empty ? "\\n" : "identify",
                bench.port());
    // Both connections are opened here and kept for all rounds, so the cost of connecting is in
    // neither figure.
    PlainClient plainClient(bench.port(), command);
    EngineClient engineClient(bench.port(), command, expected);
    // Results are dropped here, so a failure during warm-up does not reach the counts or the exit
    // code.
    for (int i = 0; i < warmup; ++i) {
        plainClient.RoundTrip();
        engineClient.RoundTrip();
    }
    // The two take turns; each keeps its best round.
    Result plain, engine;
    // With the defaults each client makes 5 x 5000 = 25,000 timed round trips. Taking turns by
    // round exposes both to much the same machine load.
    for (int round = 0; round < kRounds; ++round) {
        KeepBest(plain, bench::TimeCalls(requests, [&] { return plainClient.RoundTrip(); }));
        KeepBest(engine, bench::TimeCalls(requests, [&] { return engineClient.RoundTrip(); }));
    }
    Print("plain client", plain);
    Print("CAPI + socket", engine);
    if (plain.perSecond > 0)
        std::printf("ratio (CAPI / plain requests per second): %.3f\n",
                    engine.perSecond / plain.perSecond);
    // KeepBest adds up the failures of all rounds, so one failed round trip in a round that was
    // not the best still gives exit code 1.
    return plain.failures == 0 && engine.failures == 0 ? 0 : 1;
}
