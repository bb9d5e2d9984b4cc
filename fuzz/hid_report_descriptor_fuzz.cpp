/*
 * Parses the input as a HID report descriptor and, if that succeeds, shapes the input's own first
 * bytes as an incoming and an outgoing report for each collection.
 */
#include <cstddef>
#include <cstdint>

#include "platform/hid/report_descriptor.h"
#include "platform/hid/report_shaping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::HidReportDescriptor descriptor;
    if (!platform::ParseHidReportDescriptor({data, size}, descriptor)) return 0;
    // Every collection view must cope with any report the device sends.
    std::vector<uint8_t> out;
    for (const auto& c : descriptor.collections) {
        // Sized and zeroed anew, so nothing carries over from the previous collection.
        out.assign(c.InputReportByteLength(), 0);
        platform::ShapeInputReport(c, descriptor.usesReportIds, {data, size < 64 ? size : 64}, out);
        std::vector<uint8_t> wire;
        // A 20-byte input passes 8 bytes here, a 5-byte one all 5.
        platform::ShapeOutgoingReport(c, descriptor.usesReportIds, platform::HidReportKind::kOutput,
                                      {data, size < 8 ? size : 8}, wire);
    }
    return 0;
}
