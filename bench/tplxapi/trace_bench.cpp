// Cost of a trace line: with its bit off (the common case), with the line written
// to a sink (a capture hook, or a /dev/null file as a real deployment would use),
// and with eight threads tracing at once through the one debug-print lock.
// A sink that received nothing fails its benchmark and the program (status 1).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <string_view>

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

void UseDevNull() {
    platform::SetDebugOutputHook(nullptr);
    setenv("ORVANE_DEBUG_OUTPUT", "/dev/null", 1);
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

void BM_TraceAllBitsDevNull(benchmark::State& state) {
    UseDevNull();
    StartTraceClock();
    SetTraceFlagsForTesting(0xFFFFFFFF);
    for (auto _ : state) TraceOneRequest();
    SetTraceFlagsForTesting(0);
    NoSink();
}
BENCHMARK(BM_TraceAllBitsDevNull);

// Eight threads share the one debug-print lock and the sink.
void BM_TraceContended(benchmark::State& state) {
    if (state.thread_index() == 0) {
        if (state.range(0) != 0) {
            UseDevNull();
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
    UseDevNull();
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
