// Capture files: the cost of one line on the reading thread, and playback's pacing
// (the spacing of lines handed out) and the processor time it burns doing so.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "tplx/tplx_brindle.h"
#include "tplxapi/capture/files/capture_file.h"

namespace {

// User and system time of the whole process, all threads included, so work done on a background
// thread counts too. Callers use the difference between two readings.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sorts the caller's vector in place, and main relies on that order afterwards. With 20,000
// values, percent 99 picks index 20000 * 99 / 100 = 19800; percent 100 would give 20000, which the
// `min` brings back to the last index.
double Percentile(std::vector<double>& values, int percent) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<size_t>(percent) / 100)];
}

}  // namespace

int main() {
    // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/capture-files-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/capture.txt";

    // Must stay above `kPlayed` + 1, the number of lines playback reads below, so that the end of
    // the file is not reached.
    constexpr int kLines = 200000;
    {
        CaptureFile file;
        if (file.Start(path, nullptr) != ESuccess) return 1;
        uint16_t samples[20];
        for (int i = 0; i < 20; ++i) samples[i] = static_cast<uint16_t>(1000 + 37 * i);
        int i = 0;
        const bench::Timing t = bench::TimeCalls(kLines, [&] {
            // Clusters run from 0 to 27 within a frame, and the frame number wraps after 32. Call
            // 900 writes frame 900 / 28 % 32 = 0 and cluster 900 % 28 = 4.
            file.WriteImageLine(static_cast<uint32_t>(i / 28 % 32), static_cast<uint32_t>(i % 28), 1, samples);
            ++i;
            return true;
        });
        // The capture is stopped before playback opens the same path below.
        file.Stop();
        std::printf("capture line write: %.0f lines/s, p50 %.2f us, p99 %.2f us per line\n", t.perSecond, t.p50Us,
                    t.p99Us);
    }

    constexpr int kPlayed = 20000;
    TplxBrindle* playback = TplxBrindle_CreateByTplxType(TPLX_BRINDLE_PLAYBACK);
    // The path travels as an integer holding a pointer; `path` lives until main returns, so the
    // pointer stays valid throughout playback.
    TplxBrindle_SetOption(playback, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(path.c_str()), 0);
    if (TplxBrindle_Connect(playback) != ESuccess) {
        std::fprintf(stderr, "playback did not open %s\n", path.c_str());
        return 1;
    }
    std::vector<double> spacingUs;
    // Space is reserved up front so that growing the vector does not add to the measured spacings.
    spacingUs.reserve(kPlayed);
    uint16_t values[20];
    uint32_t board = 0, frame = 0, cluster = 0, group = 0;
    // The first line is read before the clocks start, which keeps any start-up cost out of the
    // spacings. If it fails, the loop below does not run.
    bool played = TplxBrindle_ReadImagePacket(playback, values, &board, &frame, &cluster, &group) == ESuccess;
    const double cpuBefore = CpuSeconds();
    const auto start = bench::Clock::now();
    auto last = start;
    for (int i = 0; played && i < kPlayed; ++i) {
        if (TplxBrindle_ReadImagePacket(playback, values, &board, &frame, &cluster, &group) != ESuccess) {
            played = false;
            break;
        }
        const auto now = bench::Clock::now();
        // A spacing runs from the return of one read to the return of the next, so it holds both
        // the wait and the work of the call.
        spacingUs.push_back(std::chrono::duration<double, std::micro>(now - last).count());
        last = now;
    }
    const double wall = std::chrono::duration<double>(bench::Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    // Playback is destroyed before its file and folder are removed, and the removal comes before
    // the check of `played` so that a failed playback cleans up too.
    TplxBrindle_Destroy(playback);
    std::remove(path.c_str());
    rmdir(folder);
    // Every line read back was written: a failed read is a fault, not the end of a shorter run.
    if (!played) {
        std::fprintf(stderr, "playback failed after %zu of %d lines\n", spacingUs.size(), kPlayed);
        return 1;
    }
    // This call must come first: it sorts `spacingUs`, so `back()` in the print below is the
    // maximum whatever order the arguments are evaluated in.
    const double low = Percentile(spacingUs, 0);
    std::printf("playback spacing over %zu lines: min %.1f us, p50 %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n",
                spacingUs.size(), low, Percentile(spacingUs, 50), Percentile(spacingUs, 90), Percentile(spacingUs, 99),
                spacingUs.empty() ? 0.0 : spacingUs.back());
    // 0.5 s of processor time over 2 s of playing prints 25%. Several busy threads could take the
    // figure above 100%.
    std::printf("playback: %.0f lines/s, processor %.0f%% of one core while playing\n",
                wall > 0 ? static_cast<double>(spacingUs.size()) / wall : 0.0, wall > 0 ? 100.0 * cpu / wall : 0.0);
    return 0;
}
