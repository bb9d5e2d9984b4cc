/*
 * Collects device records by asking for the ids, then describing them one request at a time, and
 * reads the id out of a removal event.
 */
#include "platform/virtual_hw/listing.h"

namespace platform::vhw {

Status ListDeviceRecords(Client& client, Kind kind, uint32_t timeoutMs,
                         std::vector<std::vector<uint8_t>>& out) {
    Message reply;
    Status st = client.Request(kind, Type::kList, {}, timeoutMs, reply);
    if (st != Status::kOk) return st;
    std::vector<uint32_t> ids;
    if (!DecodeDeviceList(reply.payload, ids)) return Status::kIoError;
    for (uint32_t id : ids) {
        Writer w;
        w.U32(id);
        st = client.Request(kind, Type::kDescribe, std::move(w.Bytes()), timeoutMs, reply);
        // The device left after the list was taken, so the rest still count. Other failures end
        // the walk, with earlier records left in `out`.
        if (st == Status::kNotFound) continue;
        if (st != Status::kOk) return st;
        out.push_back(std::move(reply.payload));
    }
    return Status::kOk;
}

}  // namespace platform::vhw

namespace platform::vhw {

bool DecodeRemovedDevice(std::span<const uint8_t> payload, uint32_t& deviceId) {
    Reader r(payload);
    return r.U32(deviceId);
}

}  // namespace platform::vhw
