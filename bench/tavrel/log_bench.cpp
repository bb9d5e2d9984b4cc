// The test program's log files: time per device log and the resident memory
// after many devices, which stays flat since each file takes its text out of
// the buffer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/common/timing.h"
#include "tavrel/log/file.h"
#include "tavrel/log/writers.h"

namespace {

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// One device's report: a header and a full 36 x 64 range table.
void AppendDeviceReport(LogBuffer& log) {
    static const Pellumo::ConfigFile::PairMatrix limits(36, 64);
    static const Pellumo::ConfigFile::Matrix image(36, 64);
    LogTestHeader(log, "Test Started\tTime: x", "Test Finished\tTime: y", "Bin #: 3", "\t\tName: FullRawCapacitanceTest",
                  "Test Result: Pass");
    LogRangeTable(log, limits, image, 64, 36);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tavrel-log-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string folder = pattern;
    LogBuffer log;
    constexpr int kDevices = 1000;
    const long before = ResidentKiB();
    int device = 0;
    const bench::Timing timing = bench::TimeCalls(kDevices, [&] {
        AppendDeviceReport(log);
        const std::string serial = std::to_string(device++);
        return WriteLog(log, folder, "device" + serial + "_$result.txt", "Pass", LogSubject{serial, "bench module"});
    });
    const long after = ResidentKiB();
    std::printf("device logs: %d, %.0f per second, p50 %.0f us, p99 %.0f us, failures %d\n", kDevices,
                timing.perSecond, timing.p50Us, timing.p99Us, timing.failures);
    std::printf("resident memory: %ld KiB before, %ld KiB after (%+ld KiB)\n", before, after, after - before);
    std::filesystem::remove_all(folder);
    return timing.failures == 0 ? 0 : 1;
}
