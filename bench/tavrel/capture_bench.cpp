// Full raw capacitance captures of a 30 x 18 sensor (1080 report bytes)
// through the HID library on the virtual bench, beside plain reads of the same
// size through the same library: captures per second, report bytes per second
// and the library's own bytes per second. The fixed waits written for real
// hardware (a second after every force update and calibration) are scaled
// away (ORVANE_SLEEP_SCALE=0), so the times are the register traffic alone.
// A failed capture or read makes the program exit with status 1.
//
//   tavrel_capture_bench [--captures N] [--reads N]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/timing.h"
#include "sensor/sensor_scenario.h"
#include "support/vbench_process.h"
#include "tavrel/config/settings.h"
#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/sensor/sensor_test.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "tavrel_capture_bench: %s\n", what.c_str());
    std::exit(1);
}

// A capture as the full raw capacitance test makes it, without the judging.
class CaptureOnly : public ISensorTest {
  public:
    explicit CaptureOnly(bool suspendSignalClarity) {
        testName_ = "CaptureOnly";
        reportType_ = 20;
        overrideF55Control3_ = true;
        suspendSignalClarity_ = suspendSignalClarity;
        waitForIdleCommand_ = true;
        rows_ = sensor_bench::kRows;
        columns_ = sensor_bench::kColumns;
    }
    int32_t Run(const std::string&) override { return kResultPass; }
};

void PrintRate(const char* what, const bench::Timing& timing, size_t bytes) {
    std::printf("%-44s %9.1f /s  p50 %9.1f us  p99 %9.1f us  %11.0f bytes/s  failures %d\n", what, timing.perSecond,
                timing.p50Us, timing.p99Us, timing.perSecond * static_cast<double>(bytes), timing.failures);
}

}  // namespace

int main(int argc, char** argv) {
    int captures = 200;
    int reads = 500;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--captures") == 0) {
            captures = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--reads") == 0) {
            reads = std::atoi(argv[i + 1]);
        } else {
            Fail("usage: tavrel_capture_bench [--captures N] [--reads N]");
        }
    }
    if (argc % 2 == 0 || captures < 1 || reads < 1) Fail("usage: tavrel_capture_bench [--captures N] [--reads N]");

    orvane::test::VbenchProcess vbench;
    if (!vbench.StartWithText(sensor_bench::SensorScenario())) Fail(vbench.error());
    vbench.UseAsVirtualHardware("0");
    std::vector<std::string> serials;
    Pellumo::ConfigFile::ConnectionSettings connection;
    connection.PhysicalLayer = Pellumo::ConfigFile::kPhysicalUSB;
    std::printf("identifying the bench's modules...\n");
    if (IdentifyDevices(serials, connection) != 0 || serials.empty()) Fail("identification failed");
    // The healthy module, by its build ID.
    std::string serial;
    for (const std::string& candidate : serials) {
        uint8_t build[3] = {};
        if (ReadNamedRegister(candidate, PlainRegister(0x01, RegisterId::kQuery, 18), build, 3) == 0 &&
            (build[0] | build[1] << 8 | build[2] << 16) == 0x5000 + sensor_bench::kHealthy) {
            serial = candidate;
        }
    }
    DeviceEntry* entry = DeviceRegistry::Instance().Find(serial);
    if (entry == nullptr) Fail("no registered device");

    const size_t reportBytes = static_cast<size_t>(sensor_bench::kRows) * sensor_bench::kColumns * 2;
    std::vector<uint8_t> buffer(reportBytes);
    std::printf("\nsensor %d x %d, report %zu bytes, %d captures, %d reads\n", sensor_bench::kRows,
                sensor_bench::kColumns, reportBytes, captures, reads);

    for (bool suspend : {false, true}) {
        CaptureOnly capture(suspend);
        // A capture prints a line break on the console each time.
        std::ostringstream console;
        std::streambuf* const original = std::cout.rdbuf(console.rdbuf());
        const bench::Timing timing =
            bench::TimeCalls(captures, [&] { return capture.CaptureReport(serial, buffer) == 0; });
        std::cout.rdbuf(original);
        PrintRate(suspend ? "capture (signal clarity suspended: +4 forces)" : "capture (get report, read)", timing,
                  reportBytes);
    }
    const bench::Timing plain = bench::TimeCalls(reads, [&] {
        return entry->sensorDevice->ReadRegister(0x0500, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                                 kTransferTimeoutMs) == 0;
    });
    PrintRate("library read of the same size", plain, reportBytes);
    ReleaseDevices();
    return bench::ExitStatus();
}
