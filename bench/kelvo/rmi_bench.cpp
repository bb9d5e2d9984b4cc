// Register throughput of the HID library's RMI devices against the virtual bench:
// writes and reads of N bytes for sizes around the report boundaries, in the RMI
// form (HID over USB) and the SPB form (HID over I2C).
//
//   kelvo_rmi_bench [--seconds S] [--input-length L] [--output-length L]
//
// Per size and direction it prints bytes per second, the time of one transfer and
// the time per report (a write sends ceil-ish N/M reports, a read one request and
// ceil(N/C) data reports; C = input length - 2, M = output length - 4).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kelvo/rmi/device_factory.h"
#include "kelvo/hid/backend.h"
#include "kelvo/hid/connection.h"
#include "kelvo/hid/report_transfer.h"
#include "platform/hid/device.h"
#include "support/vbench_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kelvo;

// Every timed write and read starts at this register address, whatever its size, so rows differ
// only in byte count, direction and form.
constexpr uint16_t kAddress = 0x1000;
constexpr uint32_t kTimeoutMs = 5000;
constexpr uint16_t kVendorPage = 0xFF00;

// ParseOptions guarantees a positive measuring time, an input length of at least 3 and an output
// length of at least 6.
struct Options {
    double seconds = 0.3;  // measuring time per size and direction
    uint16_t inputLength = 64;
    uint16_t outputLength = 64;
};

// Never returns, so callers carry on without an error path. std::exit runs no destructors for the
// locals of main or RunDialect.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "kelvo_rmi_bench: %s\n", what.c_str());
    std::exit(1);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        // Null when the flag is the last word, which sends a flag without its value to the usage
        // message.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(argv[i], "--seconds") == 0 && value != nullptr) {
            options.seconds = std::atof(value);
        } else if (std::strcmp(argv[i], "--input-length") == 0 && value != nullptr) {
            options.inputLength = static_cast<uint16_t>(std::atoi(value));
        } else if (std::strcmp(argv[i], "--output-length") == 0 && value != nullptr) {
            options.outputLength = static_cast<uint16_t>(std::atoi(value));
        } else {
            Fail(std::string("usage: kelvo_rmi_bench [--seconds S] [--input-length L] [--output-length L]"));
        }
        ++i;
    }
    // Text that is not a number parses as 0 and is refused here. The smallest lengths leave C = 3
    // - 2 = 1 and M = 6 - 4 = 2.
    if (options.seconds <= 0 || options.inputLength < 3 || options.outputLength < 6) Fail("bad option value");
    return options;
}

// The vendor collection of the device on the given bus, opened through the factory.
IRMIDevice* OpenDevice(uint32_t busType, CHIDDeviceRecord* record) {
    std::vector<platform::HidDeviceInfo> devices;
    if (!CurrentHidBackend()->Enumerate(devices).Ok()) Fail("enumeration failed");
    // Takes the first collection that matches both page and bus; main puts one HID device on each
    // bus, so the bus type tells the two apart.
    auto vendor = std::find_if(devices.begin(), devices.end(), [&](const platform::HidDeviceInfo& info) {
        return info.usagePage == kVendorPage && info.busType == busType;
    });
    if (vendor == devices.end()) Fail("no vendor collection on the bench");
    // A short-lived connection supplies the report lengths and target type that the factory and
    // the device's Open need; it is closed before the device opens the same path.
    CHIDConnection probe;
    if (probe.Open(vendor->path, true, kTimeoutMs) != EHidStatus::kSuccess) Fail("probe open failed");
    record->devicePath = vendor->path;
    record->inputReportLength = probe.InputReportByteLength();
    record->outputReportLength = probe.OutputReportByteLength();
    record->featureReportLength = probe.FeatureReportByteLength();
    record->targetType = probe.TargetType();
    probe.Close();
    IRMIDevice* device = nullptr;
    if (CreateRMIDevice(record->targetType, &device) != EHidStatus::kSuccess) Fail("factory refused");
    if (device->Open(record, kTimeoutMs) != EHidStatus::kSuccess) Fail("open failed");
    return device;
}

// The time spans the whole loop, clock reads included; the warm-up transfer is in neither field.
struct Result {
    double seconds = 0;
    uint64_t transfers = 0;
};

// Repeats one transfer until the measuring time is spent (at least three times).
template <typename Transfer>
Result Measure(double seconds, Transfer transfer) {
    transfer();  // warm-up
    Result result;
    const auto start = Clock::now();
    // The clock is read after each transfer, so the total covers whole transfers only. With 0.3 s
    // asked and 0.2 s a transfer, two already take 0.4 s, but the minimum of three makes it 0.6 s.
    do {
        transfer();
        ++result.transfers;
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (result.seconds < seconds || result.transfers < 3);
    return result;
}

// For 256 bytes in 6 reports, 100 transfers in 0.3 s give 3000 us a transfer, about 85333 bytes/s
// and 500 us a report. The column widths match the header line main prints.
void Print(const char* dialect, const char* direction, uint32_t count, uint32_t reports,
           const Result& result) {
    const double perTransfer = result.seconds / static_cast<double>(result.transfers);
    std::printf("%-4s %-5s %6u %8u %14.0f %14.1f %12.1f\n", dialect, direction, count, reports,
                static_cast<double>(count) / perTransfer, perTransfer * 1e6, perTransfer * 1e6 / reports);
}

// Opens one device for all sizes and, per size, times the writes before the reads. The caller must
// pair the bus type with its dialect, since the dialect only affects the write report count.
void RunDialect(const char* name, uint32_t busType, RmiDialect dialect, const Options& options) {
    CHIDDeviceRecord record;
    IRMIDevice* device = OpenDevice(busType, &record);
    const uint32_t c = record.inputReportLength - 2u;
    // The set sorts the sizes and drops duplicates. Input length 64 gives C = 62 and adds 61, 62
    // and 63; input length 256 gives C = 254, whose neighbours partly coincide with the fixed
    // sizes.
    const std::set<uint32_t> sizes = {1, c - 1, c, c + 1, 254, 255, 256, 4096};
    for (uint32_t count : sizes) {
        std::vector<uint8_t> data(count);
        for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 7);
        EHidStatus writeReportsStatus = EHidStatus::kSuccess;
        // Built outside the timed loop just to count the reports; the device's own WriteRegister
        // does the measured transfer.
        const auto writeReports = static_cast<uint32_t>(
            BuildWriteReports(dialect, record.outputReportLength, kAddress, data, &writeReportsStatus)
                .size());
        if (writeReportsStatus != EHidStatus::kSuccess) Fail("write reports");
        Result write = Measure(options.seconds, [&] {
            uint32_t done = 0;
            EHidStatus status = device->WriteRegister(kAddress, data.data(), count, &done, kTimeoutMs);
            // A failed or short transfer ends the program, so no row averages in incomplete work.
            if (status != EHidStatus::kSuccess || done != count)
                Fail("write of " + std::to_string(count) + ": " +
                     std::to_string(static_cast<uint32_t>(status)));
        });
        Print(name, "write", count, writeReports, write);

        // One request plus the data reports, rounded up: with C = 62, 62 bytes take 1 + 1 = 2
        // reports and 63 bytes take 1 + 2 = 3.
        const uint32_t readReports = 1 + (count + c - 1) / c;
        std::vector<uint8_t> read(count);
        Result result = Measure(options.seconds, [&] {
            uint32_t done = 0;
            EHidStatus status = device->ReadRegister(kAddress, read.data(), count, &done, kTimeoutMs);
            if (status != EHidStatus::kSuccess || done != count)
                Fail("read of " + std::to_string(count) + ": " +
                     std::to_string(static_cast<uint32_t>(status)));
        });
        Print(name, "read", count, readReports, result);
    }
    // Pairs with the CreateRMIDevice call in OpenDevice, whose caller owns the device.
    ReleaseRMIDevice(device);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    orvane::test::VbenchScenario scenario;
    // Drops the scenario's default bridges, leaving just the two HID devices added below.
    scenario.bridges.clear();
    for (const char* bus : {"usb", "i2c"}) {
        orvane::test::VbenchHid hid;
        hid.bus = bus;
        hid.input_length = options.inputLength;
        hid.output_length = options.outputLength;
        orvane::test::VbenchModule module;
        module.reset_interrupt = false;
        hid.module = module;
        scenario.hid_devices.push_back(hid);
    }
    orvane::test::VbenchProcess bench;
    if (!bench.Start(scenario)) Fail("bench: " + bench.error());
    // Must come after Start, which the path depends on, and before RunDialect, because OpenDevice
    // enumerates through the current backend.
    SetHidBackendForTesting(platform::MakeVirtualHidBackend(bench.virtual_hw_path()));

    std::printf("input length %u (C = %u), output length %u (M = %u), %.2f s per row\n", options.inputLength,
                options.inputLength - 2u, options.outputLength, options.outputLength - 4u, options.seconds);
    std::printf("%-4s %-5s %6s %8s %14s %14s %12s\n", "form", "dir", "bytes", "reports", "bytes/s",
                "us/transfer", "us/report");
    RunDialect("rmi", platform::kHidBusUsb, RmiDialect::kRmi, options);
    RunDialect("spb", platform::kHidBusI2c, RmiDialect::kSpb, options);
    // Replaces the backend while the bench process object is still alive; that object is destroyed
    // when main returns.
    SetHidBackendForTesting(nullptr);
    return 0;
}
