// Register writes over the PS/2 link to a virtual module behind the bridge
// library, turbo against normal sequences.
//
//   ps2_link_bench [--bytes N] [--chunk N]
//
// Per row: register data bytes written per second (wall time), PS/2 bytes sent
// to the device and acknowledged per data byte, and packets (bridge lines) per
// data byte.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "rovindel/flash/reflash_funcs.h"
#include "bench/common/bench_control.h"
#include "support/vbench_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every write of a row starts at this address: the loop in RunRow advances its byte count, not the
// register.
constexpr uint16_t kFirstRegister = 0x60;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "ps2_link_bench: %s\n", what.c_str());
    std::exit(1);
}

// Turns an ERovindelError thrown by the step into an exit through Fail, adding the text of the
// newest error record if there is one. WriteRegister reports by return value instead, so RunRow
// checks that itself.
template <typename Step>
void Must(rovindel::ErrorContext& errors, const char* what, Step&& step) {
    try {
        step();
    } catch (ERovindelError code) {
        Fail(std::string(what) + ": " + std::to_string(code) + " " +
             (errors.records.empty() ? "" : errors.records.back().text));
    }
}

// Each row starts its own bench process and link, so the normal row leaves no link state behind
// for the turbo row.
void RunRow(const char* name, bool turbo, uint32_t total, uint32_t chunk) {
    orvane::test::VbenchProcess bench;
    orvane::test::VbenchScenario scenario;
    orvane::test::VbenchModule module;
    module.functions = {{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0}, {0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
    scenario.bridges[0].modules = {module};
    if (!bench.Start(scenario)) Fail("bench: " + bench.error());
    // The path exists only once the bench has started, and the overwrite flag lets the second row
    // replace the first row's path.
    setenv("ORVANE_VIRTUAL_HW", bench.virtual_hw_path().c_str(), 1);

    rovindel::ErrorContext errors;
    rovindel::ReflashFuncs link(&errors, nullptr);
    link.libraryFolder = ORVANE_BIN_DIR;
    rovindel::SetPhysicalProtocol(link.settings, rovindel::kProtocolPs2);
    link.settings.ps2Turbo = turbo;
    link.settings.ui.attention = 0;
    link.settings.bootloader.attention = 0;
    Must(errors, "initialize", [&] { link.EnsureInitialized(); });
    Must(errors, "power up", [&] { link.PowerCycleAndConfigure(); });
    // Done after power up and just before the clock starts, so that bring-up traffic stays out of
    // the per-byte figures.
    bench::ControlOrExit(bench, "ps2 reset");

    std::vector<uint8_t> data(chunk);
    // Gives 3, 10, 17 and so on, wrapping at i = 37 (262 becomes 6); no value repeats within a
    // chunk of up to 64.
    for (uint32_t i = 0; i < chunk; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const Clock::time_point start = Clock::now();
    uint32_t written = 0;
    while (written < total) {
        // The last write may be short: 100 bytes in chunks of 16 make six full writes and one of
        // 4.
        const uint32_t n = std::min(chunk, total - written);
        const EError result = link.WriteRegister(kFirstRegister, data.data(), n);
        if (result != ESuccess) Fail(std::string(name) + ": write " + std::to_string(result));
        written += n;
    }
    // The clock stops before the counter query and the shutdown, so neither lowers the rate.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    auto counts = bench::ControlNumbersOrExit(bench, "ps2", {"received", "sent", "packets"});
    link.Uninitialize(true);
    std::printf("%-8s %6u bytes in %u-byte writes  %8.1f bytes/s  %5.2f PS/2 bytes out/byte  %5.2f in/byte  "
                "%5.2f packets/byte\n",
                name, total, chunk, total / wall, static_cast<double>(counts["received"]) / total,
                static_cast<double>(counts["sent"]) / total, static_cast<double>(counts["packets"]) / total);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t total = 512;
    uint32_t chunk = 16;
    for (int i = 1; i < argc; ++i) {
        // Null when the option is the last argument, which then ends in the usage message.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(argv[i], "--bytes") == 0 && value) {
            total = static_cast<uint32_t>(std::atoi(value));
        } else if (std::strcmp(argv[i], "--chunk") == 0 && value) {
            chunk = static_cast<uint32_t>(std::atoi(value));
        } else {
            Fail("usage: ps2_link_bench [--bytes N] [--chunk N (1-64)]");
        }
        ++i;
    }
    // A chunk of 0 would keep the write loop from ever advancing, and a total of 0 would divide by
    // zero in the printed ratios. Text that atoi can't parse gives 0 and is caught here too.
    if (total < 1 || chunk < 1 || chunk > 64) Fail("bytes at least 1, chunk 1-64");
    // Fixed settling waits shrink; the acknowledgement time-outs keep their values.
    setenv("ORVANE_SLEEP_SCALE", "0.001", 1);
    RunRow("normal", false, total, chunk);
    RunRow("turbo", true, total, chunk);
    return 0;
}
