#include <cstddef>
#include <cstdint>

#include "tplxapi/model/hid/report_table.h"

// The bridge library's report-descriptor table: any bytes a device sends parse without fault, and
// every lookup and size works on what came out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto table = ParseHidReportDescriptor(data, size);
    if (!table) return 0;
    uint64_t bits = 0;
    for (const HidReport& report : table->Reports()) bits += report.SizeInBits();
    for (int32_t id : {-1, 0x09, 0x0A, 0x0B, 0x0C, 0x0F})
        if (const HidReport* report = table->FindReportById(id)) bits += report->SizeInBits();
    for (int usage : {0x55, 0xC5, 0x00})
        if (const HidReport* report = table->FindReportByUsage(static_cast<uint8_t>(usage))) bits += report->Id();
    return bits == 1 ? 1 : 0;
}
