// The bridge firmware update against the virtual bench: lines per second through a whole update
// on a bridge that answers at once, and how long a cancel takes on a bridge that answers each
// programming command late. A cancel waits for the line in flight and then ends programming
// with "program end", so that the bridge takes other commands again; on that bridge it takes
// about two late replies, and the headline gives it in late replies too.
//
//   program_update_bench [--records N] [--runs N] [--cancels N] [--late MS]

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "support/firmware_records.h"
#include "support/test_files.h"
#include "bench/common/bench_control.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"

namespace {

using bench::Clock;

struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    EError code = ESuccess;
    unsigned progress = 0;

    static void Callback(void* context, int kind, unsigned, unsigned, EError code) {
        auto* run = static_cast<Run*>(context);
        std::lock_guard lock(run->mutex);
        if (kind == 2) ++run->progress;
        if (kind == 1) {
            run->finished = true;
            run->code = code;
        }
        run->changed.notify_all();
    }
    bool WaitProgress(unsigned count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return progress >= count || finished; });
    }
    bool WaitFinished() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::minutes(10), [&] { return finished; });
    }
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    int records = 5000;
    int runs = 3;
    int cancels = 20;
    int lateMs = 100;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--cancels" && i + 1 < argc) {
            cancels = std::max(0, std::atoi(argv[++i]));
        } else if (arg == "--late" && i + 1 < argc) {
            lateMs = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--records N] [--runs N] [--cancels N] [--late MS]\n", argv[0]);
            return 2;
        }
    }

    orvane::test::VbenchProcess vbench;
    if (!vbench.Start(orvane::test::VbenchScenario{})) {
        std::fprintf(stderr, "vbench: %s\n", vbench.error().c_str());
        return 1;
    }
    testsupport::TempFolder folder("program-bench");
    const std::string path = folder / "fw.hex";
    testsupport::WriteWholeFile(path, orvane::test::IntelHexFirmware("1.99.1", static_cast<size_t>(records)));

    CTplxOverSocket stream;
    const std::string address = "127.0.0.1:" + std::to_string(vbench.port());
    stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    CAPI engine(&stream, false);
    if (engine.Connect() != ESuccess) {
        std::fprintf(stderr, "connect failed: %s\n", engine.GetLastErrorMsgString());
        return 1;
    }

    // Whole updates on a bridge that answers at once: the start command, the records, the end.
    std::vector<double> rates;
    for (int r = 0; r < runs; ++r) {
        Run run;
        const auto start = Clock::now();
        if (engine.StartProgramController(path.c_str(), &run, nullptr, &Run::Callback) != ESuccess ||
            !run.WaitFinished() || run.code != ESuccess) {
            std::fprintf(stderr, "update failed: code %u %s\n", static_cast<unsigned>(run.code),
                         engine.GetProgramControllerError().c_str());
            return 1;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rates.push_back(static_cast<double>(run.progress) / seconds);
    }
    std::printf("update: %d records, %d runs, lines/s median %.0f best %.0f\n", records + 1, runs,
                Percentile(rates, 0.5), *std::max_element(rates.begin(), rates.end()));

    // Cancels while the bridge answers each programming command late, each right after a progress
    // notice (so a line has just gone out): the cancel waits for that line's reply and for the
    // reply to "program end", each one late.
    if (cancels > 0) {
        bench::ControlOrExit(vbench, "program-fault late " + std::to_string(lateMs));
        std::vector<double> latenciesMs;
        for (int c = 0; c < cancels; ++c) {
            Run run;
            if (engine.StartProgramController(path.c_str(), &run, nullptr, &Run::Callback) != ESuccess ||
                !run.WaitProgress(1 + static_cast<unsigned>(c % 3))) {
                std::fprintf(stderr, "update did not start\n");
                return 1;
            }
            const auto before = Clock::now();
            engine.CancelProgramController();
            latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
            std::lock_guard lock(run.mutex);
            if (!run.finished || run.code != EErrorUserCanceled) {
                std::fprintf(stderr, "cancel did not end the update with 36: code %u after %u lines\n",
                             static_cast<unsigned>(run.code), run.progress);
                return 1;
            }
        }
        const double p50 = Percentile(latenciesMs, 0.5);
        const double max = *std::max_element(latenciesMs.begin(), latenciesMs.end());
        std::printf("cancel: %d cancels at %d ms a reply, latency ms p50 %.1f max %.1f", cancels, lateMs, p50, max);
        if (lateMs > 0) std::printf(" (p50 %.2f late replies: the line in flight and \"program end\")", p50 / lateMs);
        std::printf("\n");
        bench::ControlOrExit(vbench, "program-fault none");
    }
    engine.Disconnect();
    stream.Disconnect();
    return 0;
}
