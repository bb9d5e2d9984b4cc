// The HID library's input and feature reports as a device sends them: a register
// read put back together from any reports, the attention, mode and bridge-lite
// configuration reports, all without fault and within what arrived.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/hid/report.h"
#include "kelvo/hid/report_transfer.h"

namespace {

using namespace kelvo;

// The input is [dialect and count trust, input length, bytes asked (2), report size (2)]
// and then the reports, each of the report size (the last maybe shorter).
void CheckRead(std::span<const uint8_t> input) {
    if (input.size() < 6) return;
    const RmiDialect dialect = (input[0] & 1) ? RmiDialect::kSpb : RmiDialect::kRmi;
    const bool countTrust = (input[0] & 2) != 0;
    const uint32_t inputLength = input[1];
    const size_t asked = static_cast<size_t>(input[2] | input[3] << 8);
    const size_t reportSize = 1 + static_cast<size_t>(input[4] | input[5] << 8) % 300;
    std::span<const uint8_t> reports = input.subspan(6);

    std::vector<uint8_t> destination(asked, 0xEE);
    ReadAssembler assembler(dialect, inputLength, destination, countTrust);
    size_t before = 0;
    while (!reports.empty() && Succeeded(assembler.Status()) && !assembler.Complete()) {
        const size_t chunk = assembler.ExpectedChunk();
        // An exact-size copy, so a read past the report is outside the allocation.
        const size_t take = reportSize < reports.size() ? reportSize : reports.size();
        const std::vector<uint8_t> report(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(take));
        reports = reports.subspan(take);
        if (!Succeeded(assembler.Accept(report))) break;
        const size_t got = assembler.Received() - before;
        // Never more than the report carries, never more than expected, copied as it came.
        if (got > chunk || got + 2 > report.size() || assembler.Received() > asked) __builtin_trap();
        for (size_t i = 0; i < got; ++i)
            if (destination[before + i] != report[2 + i]) __builtin_trap();
        before = assembler.Received();
    }
}

void CheckSmallReports(std::span<const uint8_t> report) {
    bool asserted = false;
    if (Succeeded(ParseAttentionReport(report, &asserted)) && (report.size() < 2 || report[0] != kAttentionReportId))
        __builtin_trap();

    CRMIModeFeatureReport mode;
    if (Succeeded(mode.Unpack(report))) {
        if (mode.Mode() > 3) __builtin_trap();
        if (!mode.ExtendedFeature() && (mode.ProductType() || mode.PhysicalProtocol() || mode.FirmwareState()))
            __builtin_trap();
    }
    CRMIPowerConfigReport power;
    if (Succeeded(power.Unpack(report)) && power.State() != kPowerStateOn && power.State() != kPowerStateOff)
        __builtin_trap();
    CRMIAttentionConfigReport attention;
    (void)attention.Unpack(report);

    for (RmiDialect dialect : {RmiDialect::kRmi, RmiDialect::kSpb}) {
        CReadInputReport read(dialect);
        read.Expect(report.size() > 1 ? report[1] : 0, true);
        if (Succeeded(read.Unpack(report)) && read.Data().size() + 2 > report.size()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    CheckRead(bytes);
    CheckSmallReports(bytes);
    return 0;
}
