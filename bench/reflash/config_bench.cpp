// Reading a configuration area of 2 and 4 KiB from a virtual module, block by
// block with the configuration-read command, in polling and attention modes,
// through the bridge (I2C) and HID libraries.
//
//   reflash_config_bench [--runs N] [--sleep-scale S]
//
// The module is powered and its geometry read once per row; then the area is
// read N times. Per row: wall time of one area read, time per block, and bus
// transactions per block. Fixed waits (the 10 ms polling pauses among them)
// run at full length unless --sleep-scale shortens them.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "rovindel/interface/rovindel_object.h"
#include "bench/common/bench_control.h"
#include "support/vbench_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kBlockSize = 64;

enum class Link { kI2c, kHid };

struct Row {
    const char* name;
    Link link;
    int attention;  // 0 polling, 1 active low
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "reflash_config_bench: %s\n", what.c_str());
    std::exit(1);
}

orvane::test::VbenchScenario ScenarioFor(Link link, uint32_t areaBytes) {
    orvane::test::VbenchModule module;
    module.functions = {{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0}, {0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
    module.address_bytes = link == Link::kI2c ? 1 : 2;
    module.extra = "bootloader_version = 5\nblock_size = " + std::to_string(kBlockSize) +
                   "\nfirmware_blocks = 16\nconfig_blocks = " + std::to_string(areaBytes / kBlockSize) + "\n";
    orvane::test::VbenchScenario scenario;
    if (link == Link::kHid) {
        scenario.bridges.clear();
        orvane::test::VbenchHid hid;
        hid.module = module;
        scenario.hid_devices = {hid};
    } else {
        scenario.bridges[0].modules = {module};
    }
    return scenario;
}

const std::string& VirtualHwLink() {
    static const std::string path = "/tmp/reflash_config_bench-vhw-" + std::to_string(getpid());
    return path;
}

template <typename Step>
void Must(rovindel::CRovindel& engine, const char* what, Step&& step) {
    try {
        step();
    } catch (ERovindelError code) {
        Fail(std::string(what) + ": " + std::to_string(code) + " " + engine.GetErrorMessage(static_cast<int>(code)));
    }
}

void RunRow(const Row& row, uint32_t areaBytes, int runs) {
    orvane::test::VbenchProcess bench;
    if (!bench.Start(ScenarioFor(row.link, areaBytes))) Fail("bench: " + bench.error());
    // A device library keeps its virtual-hardware backend while the process
    // runs: every row's bench is reached through one fixed path.
    unlink(VirtualHwLink().c_str());
    if (symlink(bench.virtual_hw_path().c_str(), VirtualHwLink().c_str()) != 0) Fail("cannot link the bench");
    setenv("ORVANE_VIRTUAL_HW", VirtualHwLink().c_str(), 1);
    const std::string selector = row.link == Link::kHid ? " hid:0" : "";
    rovindel::CRovindel engine;
    engine.flash().libraryFolder = ORVANE_BIN_DIR;
    engine.SetOptionAsInt(PHYSICAL_PROTOCOL, row.link == Link::kI2c ? 1 : 9);
    engine.SetOptionAsInt(ROVINDEL_OPTIONS_ATTENTION_UI, row.attention);
    engine.SetOptionAsInt(ROVINDEL_OPTIONS_ATTENTION_BOOTLOADER, row.attention);
    if (engine.Initialize() != 0) Fail(std::string(row.name) + ": " + engine.GetErrorMessage(0));
    rovindel::ReflashFuncs& flash = engine.flash();
    Must(engine, row.name, [&] {
        flash.PowerCycleAndConfigure();
        if (flash.QueryDeviceInfo() != 0) throw ROVINDEL_ERR_GENERIC;
    });
    const uint32_t blocks = areaBytes / kBlockSize;
    for (int run = 0; run < runs; ++run) {
        bench::ControlOrExit(bench, "bus-counts" + selector + " reset");
        const Clock::time_point start = Clock::now();
        size_t read = 0;
        Must(engine, row.name, [&] { read = flash.ReadCurrentArea().size(); });
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (read != areaBytes) Fail(std::string(row.name) + ": read " + std::to_string(read) + " bytes");
        auto counts = bench::ControlNumbersOrExit(bench, "bus-counts" + selector, {"reads", "writes"});
        const double transfers = static_cast<double>(counts["reads"] + counts["writes"]);
        std::printf("%-22s %4u bytes run %d  %9.2f ms/area  %7.3f ms/block  %5.2f bus transactions/block\n", row.name,
                    areaBytes, run + 1, wall * 1e3, wall * 1e3 / blocks, transfers / blocks);
        std::fflush(stdout);
    }
    engine.Uninitialize();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    const char* scale = "1";
    for (int i = 1; i < argc; ++i) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(argv[i], "--runs") == 0 && value) {
            runs = std::atoi(value);
        } else if (std::strcmp(argv[i], "--sleep-scale") == 0 && value) {
            scale = value;
        } else {
            Fail("usage: reflash_config_bench [--runs N] [--sleep-scale S]");
        }
        ++i;
    }
    if (runs < 1) Fail("runs at least 1");
    setenv("ORVANE_SLEEP_SCALE", scale, 1);
    std::printf("Configuration area read, %u-byte blocks, sleep scale %s\n", kBlockSize, scale);
    const Row rows[] = {
        {"TplxApi I2C polling", Link::kI2c, 0},
        {"TplxApi I2C attention", Link::kI2c, 1},
        {"Kelvo HID polling", Link::kHid, 0},
        {"Kelvo HID attention", Link::kHid, 1},
    };
    for (uint32_t areaBytes : {2048u, 4096u}) {
        for (const Row& row : rows) RunRow(row, areaBytes, runs);
    }
    unlink(VirtualHwLink().c_str());
    return 0;
}
