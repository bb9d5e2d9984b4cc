// FlashFirmware of a 256 KiB image to a virtual module that answers at once,
// through each device library and block-transfer mode.
//
//   reflash_flash_bench [--block-size N] [--runs N]
//
// Per row: host CPU time (this process, device-library threads included), wall
// time, bus transactions and bytes per block (the module's reads and data writes),
// bridge command lines per block (none for the HID device), and the
// ratio of host CPU time to the time the same bytes take on an I2C bus at
// 400 kHz (9 bits a byte, one address byte a transfer and two for a read,
// start and stop).

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "image/flat_image_writer.h"
#include "rovindel/interface/rovindel_object.h"
#include "bench/common/bench_control.h"
#include "support/vbench_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kImageBytes = 256 * 1024;
constexpr uint32_t kConfigBlocks = 4;
constexpr double kI2cBitUs = 2.5;  // 400 kHz

enum class Link { kI2c, kSpi, kHid };

struct Row {
    const char* name;
    Link link;
    int attention;  // 0 polling, 1 active low
    bool bulk;      // 10 blocks a transaction, as the bridge library's version allows
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "reflash_flash_bench: %s\n", what.c_str());
    std::exit(1);
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

orvane::test::VbenchScenario ScenarioFor(Link link, uint32_t blockSize) {
    orvane::test::VbenchModule module;
    module.functions = {{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0}, {0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
    module.address_bytes = link == Link::kI2c ? 1 : 2;
    module.extra = "bootloader_version = 5\nblock_size = " + std::to_string(blockSize) +
                   "\nfirmware_blocks = " + std::to_string(kImageBytes / blockSize) +
                   "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n";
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

std::string WriteImage(Link link, uint32_t blockSize) {
    imagetest::FlatImage image;
    image.firmware.resize(kImageBytes);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 13 + 1);
    image.config.assign(kConfigBlocks * blockSize, 0xC5);
    const bool spi = link == Link::kSpi;
    image.uiDescriptor = imagetest::MakeDescriptor(spi ? "SPI" : "I2C", 1, 3, 0x04, spi ? 3 : 0x2C);
    if (link == Link::kHid) {
        // The bench HID device's product id 0x0001 and revision 0x0100.
        image.uiDescriptor = imagetest::MakeDescriptor("HID");
        image.uiDescriptor[7] = 0x01;
        image.uiDescriptor[8] = 0x01;
    }
    image.bootloaderDescriptor = image.uiDescriptor;
    const std::string path = "/tmp/reflash_flash_bench-" + std::to_string(getpid()) + ".img";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<uint8_t> bytes = image.Write();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail("cannot write " + path);
    return path;
}

void RunRow(const Row& row, uint32_t blockSize, int runs) {
    orvane::test::VbenchProcess bench;
    if (!bench.Start(ScenarioFor(row.link, blockSize))) Fail("bench: " + bench.error());
    setenv("ORVANE_VIRTUAL_HW", bench.virtual_hw_path().c_str(), 1);
    const std::string image = WriteImage(row.link, blockSize);
    const uint32_t blocks = kImageBytes / blockSize;
    const std::string selector = row.link == Link::kHid ? " hid:0" : "";
    for (int run = 0; run < runs; ++run) {
        rovindel::CRovindel engine;
        engine.flash().libraryFolder = ORVANE_BIN_DIR;
        const int protocol = row.link == Link::kI2c ? 1 : row.link == Link::kSpi ? 2 : 9;
        engine.SetOptionAsInt(PHYSICAL_PROTOCOL, protocol);
        engine.SetOptionAsInt(ROVINDEL_OPTIONS_ATTENTION_UI, row.attention);
        engine.SetOptionAsInt(ROVINDEL_OPTIONS_ATTENTION_BOOTLOADER, row.attention);
        if (row.bulk) engine.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BLOCK, 10);
        if (engine.Initialize() != 0) Fail(std::string(row.name) + ": " + engine.GetErrorMessage(0));
        bench::ControlOrExit(bench, "bus-counts" + selector + " reset");
        bench::ControlOrExit(bench, "bus-bytes" + selector + " reset");
        bench::ControlOrExit(bench, "reset-counters");
        const double cpu0 = CpuSeconds();
        const Clock::time_point wall0 = Clock::now();
        const uint32_t result = engine.FlashFirmware(image.c_str());
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double cpu = CpuSeconds() - cpu0;
        if (result != 0) Fail(std::string(row.name) + ": FlashFirmware " + std::to_string(result) + " " +
                              engine.GetErrorMessage(static_cast<int>(result)));
        auto counts = bench::ControlNumbersOrExit(bench, "bus-counts" + selector, {"reads", "writes"});
        auto bytes = bench::ControlNumbersOrExit(bench, "bus-bytes" + selector, {"read", "written"});
        auto counters = bench.Counters();
        if (counters.count("lines") == 0) Fail(std::string(row.name) + ": the bench gave no line count");
        const uint64_t lines = counters["lines"];
        engine.Uninitialize();
        const uint64_t transfers = counts["reads"] + counts["writes"];
        const uint64_t busBytes = bytes["read"] + bytes["written"];
        // Each transfer: start, address byte, stop; a read adds a repeated start and a second address byte.
        const double busBits = 9.0 * static_cast<double>(busBytes + counts["writes"] + 2 * counts["reads"]) +
                               2.0 * static_cast<double>(transfers);
        const double busSeconds = busBits * kI2cBitUs / 1e6;
        std::printf("%-22s run %d  cpu %7.3f s  wall %7.3f s  %6.2f bus transactions/block  %7.1f bus bytes/block  "
                    "%6.3f bridge lines/block  %9.1f blocks/s  cpu/i2c-400k %6.3f\n",
                    row.name, run + 1, cpu, wall, static_cast<double>(transfers) / blocks,
                    static_cast<double>(busBytes) / blocks, static_cast<double>(lines) / blocks, blocks / wall,
                    busSeconds > 0 ? cpu / busSeconds : 0.0);
        std::fflush(stdout);
    }
    unlink(image.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t blockSize = 128;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(argv[i], "--block-size") == 0 && value) {
            blockSize = static_cast<uint32_t>(std::atoi(value));
        } else if (std::strcmp(argv[i], "--runs") == 0 && value) {
            runs = std::atoi(value);
        } else {
            Fail("usage: reflash_flash_bench [--block-size N (32-128)] [--runs N]");
        }
        ++i;
    }
    // The F34 block data register and the command after it stay on page 0 below the PDT,
    // and F34 numbers blocks in 13 bits: at most 8192 blocks, so 32 bytes at least.
    if (blockSize < 32 || blockSize > 128 || kImageBytes % blockSize != 0 || kImageBytes / blockSize > 8192 ||
        runs < 1) {
        Fail("block size 32-128 dividing 256 KiB, runs at least 1");
    }
    // The module answers at once; fixed settling waits shrink to almost nothing.
    setenv("ORVANE_SLEEP_SCALE", "0.001", 1);
    std::printf("FlashFirmware of a %u KiB image, %u-byte blocks (%u blocks)\n", kImageBytes / 1024, blockSize,
                kImageBytes / blockSize);
    const Row rows[] = {
        {"TplxApi I2C polling", Link::kI2c, 0, false}, {"TplxApi I2C attention", Link::kI2c, 1, false},
        {"TplxApi I2C bulk x10", Link::kI2c, 1, true}, {"TplxApi SPI attention", Link::kSpi, 1, false},
        {"Kelvo HID attention", Link::kHid, 1, false},
    };
    for (const Row& row : rows) RunRow(row, blockSize, runs);
    return 0;
}
