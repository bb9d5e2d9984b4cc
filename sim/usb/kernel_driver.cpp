// The bridges bound to the maker's kernel driver (kind 4): pipes opened on the device, the driver's
// control requests (identify record, interrupt data) and its events.

#include <algorithm>
#include <cstring>

#include "bridge/state.h"
#include "usb/front.h"

namespace vbench {
namespace {

// Request codes that Ioctl answers; a code outside this set gets kVhwNotSupported.
constexpr uint32_t kIoctlIdentify = 0x22000C;
constexpr uint32_t kIoctlInterruptConnect = 0x220010;
constexpr uint32_t kIoctlInterruptDisconnect = 0x220014;
constexpr uint32_t kIoctlInterruptRead = 0x224018;
constexpr uint32_t kIoctlDeviceQuery = 0x224020;
constexpr size_t kIdentifyBytes = 132;
constexpr size_t kInfoBytes = 100;

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Builds the fixed 132-byte record that Ioctl hands out, whole or cut short. The bridge type takes
// bytes 0-1, low byte first, with two zero bytes after it; firmware and protocol versions fill
// bytes 4-19, the info text bytes 20-119, and board revision, serial number and build the last
// twelve. New fields may not be put in between, since a shorter request gets a plain prefix of
// this layout.
std::vector<uint8_t> UsbFront::IdentifyRecord(const BridgeConfig& config) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(config.bridge_type));
    out.push_back(static_cast<uint8_t>(config.bridge_type >> 8));
    out.push_back(0);
    out.push_back(0);
    const FirmwareVersion firmware = ParseFirmware(config.firmware);
    const FirmwareVersion protocol = ParseFirmware(config.protocol);
    PutU32(out, firmware.major);
    PutU32(out, firmware.minor);
    PutU32(out, protocol.major);
    PutU32(out, protocol.minor);
    // At most 99 characters are kept, so the 100-byte field always ends in at least one zero byte.
    std::string info = config.info.substr(0, kInfoBytes - 1);
    info.resize(kInfoBytes, '\0');
    out.insert(out.end(), info.begin(), info.end());
    PutU32(out, config.board_revision);
    PutU32(out, config.serial_number);
    PutU32(out, config.build.value_or(0));
    return out;
}

// A kernel-driver open can use a bulk endpoint only after its OPEN_PIPE request has set the
// matching flag. The interrupt endpoint is refused for it in both directions, because such an open
// fetches that data through kIoctlInterruptRead.
bool UsbFront::OpenHasEndpoint(const Open& open, uint8_t endpoint, bool in) const {
    if (open.kind != kVhwKindKernelDriver) return HasEndpoint(*open.slot, endpoint, in);
    return in ? endpoint == kBulkIn && open.pipe_in : endpoint == kBulkOut && open.pipe_out;
}

// The caller has already checked that the open exists and is not gone. A payload too short for its
// fixed fields gives kVhwMalformed, which HandleRequest turns into a closed connection instead of
// a reply.
uint32_t UsbFront::HandleKernelDriverRequest(Open& open, uint16_t type, VhwReader& reader, VhwWriter* reply) {
    if (type == kVhwOpenPipe) {
        uint8_t pipe = 0;
        if (!reader.U8(&pipe)) return kVhwMalformed;
        if (pipe != kBulkOut && pipe != kBulkIn) return kVhwNotFound;
        if (open.slot->faults.Take(UsbFaultKind::kPipeOpenFail)) return kVhwNotFound;
        (pipe == kBulkIn ? open.pipe_in : open.pipe_out) = true;
        return kVhwOk;
    }
    uint32_t code = 0, out_length = 0;
    if (!reader.U32(&code) || !reader.U32(&out_length)) return kVhwMalformed;
    // The reader now stands behind the two fixed fields, so what is left of the payload is the
    // input of the control request.
    return Ioctl(open, code, out_length, reader, reply);
}

uint32_t UsbFront::Ioctl(Open& open, uint32_t code, uint32_t out_length, VhwReader& input, VhwWriter* reply) {
    Slot& slot = *open.slot;
    switch (code) {
        case kIoctlIdentify: {
            // The three lengths match field ends in IdentifyRecord: 120 stops after the info text,
            // 128 adds board revision and serial number, 132 adds the build.
            if (out_length != 132 && out_length != 128 && out_length != 120) return kVhwInvalid;
            // An older driver gives only the shorter records.
            if (auto fault = slot.faults.Peek(UsbFaultKind::kIdentifyMax); fault && out_length > fault->arg)
                return kVhwInvalid;
            const size_t n = std::min<size_t>(out_length, kIdentifyBytes);
            reply->Raw(std::vector<uint8_t>(slot.identify.begin(), slot.identify.begin() + n));
            return kVhwOk;
        }
        case kIoctlInterruptConnect: {
            uint32_t token = 0;
            // Only the presence of four input bytes is checked. Short input here is an ordinary
            // refusal and leaves the connection open, unlike a short request header.
            if (!input.U32(&token)) return kVhwInvalid;
            if (slot.faults.Take(UsbFaultKind::kInterruptConnectRefused)) return kVhwIoError;
            open.interrupt_connected = true;
            // Text that arrived before the host connected would otherwise wait without any event,
            // so it is signalled at once.
            SignalInterrupt(open);
            return kVhwOk;
        }
        case kIoctlInterruptDisconnect:
            open.interrupt_connected = false;
            return kVhwOk;
        case kIoctlInterruptRead: {
            size_t max = std::min<size_t>(kUsbPacketSize, out_length);
            if (auto fault = slot.faults.Take(UsbFaultKind::kInterruptChunk)) max = std::min<size_t>(max, fault->arg);
            const char terminator = slot.nul_terminator ? '\0' : '\n';
            const std::string chunk = TakeInterruptChunk(&open.interrupt, max, slot.nul_terminator, terminator);
            reply->Raw(std::vector<uint8_t>(chunk.begin(), chunk.end()));
            // Each read that leaves text behind raises the next event. With 150 bytes pending and
            // no whole-line rule, reads of 64 return 64, 64 and 22 bytes, and events follow the
            // first two.
            SignalInterrupt(open);
            return kVhwOk;
        }
        case kIoctlDeviceQuery:
            if (out_length < 1) return kVhwInvalid;
            reply->U8(1);
            return kVhwOk;
        default:
            return kVhwNotSupported;
    }
}

// Needs the lock held and only queues the event, which carries no data; the host fetches the text
// with kIoctlInterruptRead.
void UsbFront::SignalInterrupt(Open& open) {
    if (open.kind != kVhwKindKernelDriver || !open.interrupt_connected || open.gone || open.interrupt.empty())
        return;
    VhwHeader header;
    header.kind = kVhwKindKernelDriver;
    header.type = kVhwInterrupt;
    outbox_.emplace_back(open.fd, VhwMessage(header, {}));
}

std::string UsbFront::RaiseCustomEvent(size_t bridge, const uint8_t (&guid)[16], const std::string& data) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = SlotOfBridge(bridge);
        if (!slot || !slot->config.kernel_driver) return "bridge " + std::to_string(bridge) + " is not a kernel-driver device";
        if (!slot->plugged) return "usb device not plugged";
        // The payload is the 16 GUID bytes, the data length as a 32-bit number, then the data
        // itself.
        VhwWriter w;
        w.Raw(std::vector<uint8_t>(guid, guid + 16));
        w.U32(static_cast<uint32_t>(data.size()));
        w.Raw(std::vector<uint8_t>(data.begin(), data.end()));
        VhwHeader header;
        header.kind = kVhwKindKernelDriver;
        header.type = kVhwCustomEvent;
        const auto message = VhwMessage(header, w.bytes);
        bool told = false;
        for (auto& [fd, open] : opens_) {
            if (open.slot != slot || open.gone) continue;
            outbox_.emplace_back(fd, message);
            told = true;
        }
        if (!told) return "kernel-driver device not open";
    }
    // The wake-up comes after the block has released the lock, because the thread it wakes needs
    // the same lock to drain the outbox.
    if (wake_) wake_();
    return {};
}

}  // namespace vbench
