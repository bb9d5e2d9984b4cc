// The requests of the virtual-hardware protocol: checking each payload, answering from the devices.

#include "virtual_hw/server.h"

#include "module/writers.h"

namespace vbench {
namespace {

// A full list takes 4 + 4 * 4096 = 16388 bytes, well within kVhwMaxMessage.
constexpr uint16_t kMaxRequestListed = 4096;

// Copies the unread bytes without advancing the reader; with nothing left the result is empty.
std::vector<uint8_t> Rest(VhwReader& reader) {
    return std::vector<uint8_t>(reader.here(), reader.here() + reader.left());
}

}  // namespace

// Returning false makes the server loop close the connection, so it is kept for payloads that
// cannot be parsed. A refusal the client should hear about travels as a status in the reply
// instead.
bool VirtualHwServer::HandleRequest(Connection& connection, const VhwHeader& header, const uint8_t* payload,
                                    size_t size) {
    // Events or replies sent by a client mean nothing to the bench.
    if (header.type >= 0x4000) return true;
    // The modules record which process their writes came from.
    const WriterScope writer(PeerProcess(connection.fd));
    // Without a USB front, these kinds fall through to the code below and are answered with
    // kVhwNotSupported.
    if ((header.kind == kVhwKindUsb || header.kind == kVhwKindKernelDriver) && usb_) {
        UsbFront::Outbox messages;
        if (!usb_->HandleRequest(connection.fd, connection.opened.has_value(), header, payload, size,
                                 &messages)) {
            return false;
        }
        Deliver(messages);
        return true;
    }
    if (header.kind == kVhwKindFtdi && ftdi_) {
        FtdiFront::Outbox messages;
        const bool holds_other = connection.opened.has_value() || (usb_ && usb_->HoldsOpen(connection.fd)) || (ftdi_ && ftdi_->HoldsOpen(connection.fd));
        if (!ftdi_->HandleRequest(connection.fd, holds_other, header, payload, size, &messages)) return false;
        Deliver(messages);
        return true;
    }
    VhwReader reader(payload, size);
    HidAnswer answer;
    answer.status = kVhwNotSupported;
    if (header.kind == kVhwKindHid && header.type != 0) {
        if (!HandleHid(connection, header.type, reader, &answer)) return false;
    }
    // Copying the request's header keeps its id and kind, so the client can match the reply. Type
    // 0x0003 comes back as 0x8003.
    VhwHeader reply_header = header;
    reply_header.type = static_cast<uint16_t>(header.type | kVhwReplyBit);
    reply_header.status = answer.status;
    // A failed request carries only its status, even if the handler had already written reply
    // bytes.
    if (answer.status != kVhwOk) answer.reply.bytes.clear();
    // The reply goes out before the input reports the request caused.
    Queue(connection, VhwMessage(reply_header, answer.reply.bytes));
    // The slot is set only when an output or feature report reached the device, and the outcome is
    // then applied whatever its status.
    if (answer.slot) AfterOutcome(*answer.slot, answer.outcome);
    return true;
}

// Returns false only when a payload is too short for its fields. The switch answers requests that
// need no open device, and those that break out of it share the checks below.
bool VirtualHwServer::HandleHid(Connection& connection, uint16_t type, VhwReader& reader, HidAnswer* answer) {
    auto& status = answer->status;
    status = kVhwOk;
    switch (type) {
        case kVhwList: {
            std::vector<uint32_t> ids;
            // The ids are collected first because the reply starts with their count. Unplugged
            // slots are left out.
            for (const auto& slot : slots_) {
                if (slot.plugged && ids.size() < kMaxRequestListed) ids.push_back(slot.id);
            }
            answer->reply.U32(static_cast<uint32_t>(ids.size()));
            for (uint32_t id : ids) answer->reply.U32(id);
            return true;
        }
        case kVhwDescribe: {
            uint32_t id = 0;
            if (!reader.U32(&id)) return false;
            Slot* slot = SlotById(id);
            if (!slot) {
                status = kVhwNotFound;
                return true;
            }
            answer->reply.Raw(DeviceRecord(*slot));
            return true;
        }
        case kVhwOpen: {
            uint32_t id = 0;
            uint8_t mode = 0;
            if (!reader.U32(&id) || !reader.U8(&mode)) return false;
            Slot* slot = SlotById(id);
            // These checks come before the lookup, so a connection that already has a HID device
            // open gets kVhwInvalid even for an unknown id. The last branch stores the device's
            // own answer as the status, and the connection changes only if that is kVhwOk.
            if (connection.opened || mode > 1 || (usb_ && usb_->HoldsOpen(connection.fd))) {
                status = kVhwInvalid;
            } else if (!slot) {
                status = kVhwNotFound;
            } else if ((status = slot->device->OpenStatus()) == kVhwOk) {
                connection.opened = id;
                connection.query_only = mode == 1;
                connection.device_gone = false;
            }
            return true;
        }
        case kVhwWatch:
            // From now on the connection is told of arrivals and removals, with or without an open
            // device.
            connection.watching = true;
            return true;
        case kVhwClose:
        case kVhwWriteOutput:
        case kVhwGetFeature:
        case kVhwSetFeature:
            break;
        default:
            status = kVhwNotSupported;
            return true;
    }

    // The transfers need an opened device that is still there.
    Slot* slot = connection.opened ? SlotById(*connection.opened) : nullptr;
    // The payload is parsed before the open state is checked, so a short request ends the
    // connection even when nothing is open.
    if (type == kVhwGetFeature) {
        uint8_t id = 0;
        uint16_t length = 0;
        if (!reader.U8(&id) || !reader.U16(&length)) return false;
        if (!connection.opened) {
            status = kVhwInvalid;
        } else if (connection.device_gone || !slot) {
            status = kVhwDisconnected;
        } else {
            HidOutcome outcome = slot->device->GetFeature(id, length);
            status = outcome.status;
            answer->reply.Raw(outcome.reply);
        }
        return true;
    }
    if (!connection.opened) {
        status = kVhwInvalid;
        return true;
    }
    if (type == kVhwClose) {
        // Closing frees the connection in either case; the status only tells whether the device
        // was still there. Until this runs, a connection whose device went away cannot open
        // another one.
        status = connection.device_gone || !slot ? kVhwDisconnected : kVhwOk;
        connection.opened.reset();
        connection.device_gone = false;
        connection.query_only = false;
        return true;
    }
    if (connection.device_gone || !slot) {
        status = kVhwDisconnected;
        return true;
    }
    // Query-only opens are refused output reports, but can still get and set features.
    if (type == kVhwWriteOutput && connection.query_only) {
        status = kVhwDenied;
        return true;
    }
    std::vector<uint8_t> report = Rest(reader);
    HidOutcome outcome =
        type == kVhwWriteOutput ? slot->device->WriteOutput(report) : slot->device->SetFeature(report);
    status = outcome.status;
    if (type == kVhwWriteOutput && status == kVhwOk) answer->reply.U32(outcome.taken);
    // Handed back rather than applied here, so that HandleRequest can queue the reply first. The
    // pointer stays valid because slots are added only in the constructor.
    answer->slot = slot;
    answer->outcome = std::move(outcome);
    return true;
}

}  // namespace vbench
