/*
 * Packs an FTDI device record into bytes and back. The fields carry no tags, so both functions
 * must keep the same order and widths.
 */
#include "platform/virtual_hw/ftdi_record.h"

#include "platform/virtual_hw/protocol.h"

namespace platform::vhw {

std::vector<uint8_t> EncodeFtdiDeviceRecord(const FtdiDeviceRecord& record) {
    Writer w;
    w.U32(record.deviceId);
    w.U16(record.vendorId);
    w.U16(record.productId);
    w.U32(record.locationId);
    w.String(record.location);
    w.String(record.description);
    w.String(record.serialNumber);
    return std::move(w.Bytes());
}

bool DecodeFtdiDeviceRecord(std::span<const uint8_t> payload, FtdiDeviceRecord& out) {
    Reader r(payload);
    std::optional<std::string> location;
    if (!r.U32(out.deviceId) || !r.U16(out.vendorId) || !r.U16(out.productId) || !r.U32(out.locationId) ||
        !r.String(location) || !r.String(out.description) || !r.String(out.serialNumber))
        return false;
    // Description and serial number may be absent, but the location may not. On failure `out` can
    // already hold the fields read before it.
    if (!location || location->empty() || location->find('\0') != std::string::npos) return false;
    out.location = *location;
    return true;
}

}  // namespace platform::vhw
