// Cost of a trace line: with its bit off (the common case), with the line written
// to a sink (a capture hook, or a FIFO drained by a thread of its own, as a real
// deployment's reader would),
// and with eight threads tracing at once through the one debug-print lock.
// A sink that received nothing fails its benchmark and the program (status 1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "bench/common/refusals.h"
#include "platform/debug/output.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/diagnostics/trace.h"

namespace {

constexpr const char* kCommand = "target=1 rmi addr=0x00DD rd=16\n";

// One request's worth of tracing as the engine does it: the sent line and the scope.
void TraceOneRequest() {
    if (TraceOn(kTraceSent)) TraceLine(kTraceTagLine, "1234567", "%s", kCommand);
    TraceScope scope("1234567", "CAPI::SendCmdAndGetResponse");
    EError result = ESuccess;
    scope.SetResult(&result);
    TraceError("1234567", result, "SendPacket() failed");
}

std::atomic<size_t> g_bytes{0};

void UseHook() {
    platform::SetDebugOutputHook(
        [](std::string_view text) { g_bytes.fetch_add(text.size(), std::memory_order_relaxed); });
}

// A FIFO that a thread of this program reads and drops: the debug output takes
// a FIFO only while somebody reads it, and no file grows on disk meanwhile.
class DrainedFifo {
  public:
    DrainedFifo() {
        char folder[] = "/tmp/trace-bench-XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = folder;
        path_ = folder_ + "/sink";
        if (mkfifo(path_.c_str(), 0600) != 0) return;
        reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader_ < 0) return;
        thread_ = std::thread([this] {
            char buffer[65536];
            while (!stop_.load()) {
                pollfd ready{reader_, POLLIN, 0};
                // Without a writer the FIFO reads as ended at once: wait a little then.
                if (poll(&ready, 1, 50) <= 0 || read(reader_, buffer, sizeof buffer) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~DrainedFifo() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (reader_ >= 0) close(reader_);
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string folder_, path_;
    int reader_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void UseDrainedFifo() {
    static DrainedFifo fifo;
    platform::SetDebugOutputHook(nullptr);
    setenv("ORVANE_DEBUG_OUTPUT", fifo.path().c_str(), 1);
    platform::ReloadDebugOutputSetting();
}

void NoSink() {
    platform::SetDebugOutputHook(nullptr);
    unsetenv("ORVANE_DEBUG_OUTPUT");
    platform::ReloadDebugOutputSetting();
}

void BM_TraceBitsOff(benchmark::State& state) {
    NoSink();
    SetTraceFlagsForTesting(0);
    for (auto _ : state) TraceOneRequest();
}
BENCHMARK(BM_TraceBitsOff);

void BM_TraceOnCheckOnly(benchmark::State& state) {
    SetTraceFlagsForTesting(0);
    for (auto _ : state) benchmark::DoNotOptimize(TraceOn(kTraceSent));
}
BENCHMARK(BM_TraceOnCheckOnly);

void BM_TraceAllBitsNoSink(benchmark::State& state) {
    NoSink();
    SetTraceFlagsForTesting(0xFFFFFFFF);
    for (auto _ : state) TraceOneRequest();
    SetTraceFlagsForTesting(0);
}
BENCHMARK(BM_TraceAllBitsNoSink);

void BM_TraceAllBitsHook(benchmark::State& state) {
    UseHook();
    StartTraceClock();
    SetTraceFlagsForTesting(0xFFFFFFFF);
    const size_t before = g_bytes.load();
    for (auto _ : state) TraceOneRequest();
    SetTraceFlagsForTesting(0);
    NoSink();
    if (g_bytes.load() == before) bench::Refuse(state, "no trace line reached the hook");
}
BENCHMARK(BM_TraceAllBitsHook);

void BM_TraceAllBitsDrainedFifo(benchmark::State& state) {
    UseDrainedFifo();
    StartTraceClock();
    SetTraceFlagsForTesting(0xFFFFFFFF);
    for (auto _ : state) TraceOneRequest();
    SetTraceFlagsForTesting(0);
    NoSink();
}
BENCHMARK(BM_TraceAllBitsDrainedFifo);

// Eight threads share the one debug-print lock and the sink.
void BM_TraceContended(benchmark::State& state) {
    if (state.thread_index() == 0) {
        if (state.range(0) != 0) {
            UseDrainedFifo();
        } else {
            NoSink();
        }
        StartTraceClock();
        SetTraceFlagsForTesting(state.range(1) != 0 ? 0xFFFFFFFF : 0);
    }
    for (auto _ : state) TraceOneRequest();
    if (state.thread_index() == 0) {
        SetTraceFlagsForTesting(0);
        NoSink();
    }
}
BENCHMARK(BM_TraceContended)
    ->ArgNames({"sink", "bits"})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Threads(8)
    ->UseRealTime();

// The debug print alone: a typical line, and a line longer than the first buffer.
void BM_DebugPrintLine(benchmark::State& state) {
    UseDrainedFifo();
    std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) DebugPrint("%s", text.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    NoSink();
}
BENCHMARK(BM_DebugPrintLine)->Arg(64)->Arg(100000);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv);
}
