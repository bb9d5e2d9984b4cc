// The USB requests of the virtual-hardware socket: checking each payload, answering from the bridge
// devices, and the transfers that wait for data or for their time-out.

#include <poll.h>

#include <algorithm>

#include "module/writers.h"
#include "usb/front.h"

namespace vbench {
namespace {

constexpr uint16_t kMaxUsbListed = 4096;
constexpr uint32_t kMaxInLength = 65000;
constexpr uint32_t kUsbNoTimeout = 0xFFFFFFFF;

// Turns a relative time-out into a point in time; no value means the transfer may wait without
// end. A time-out of 0 is due at once, but the transfer still gets one try at the data, since
// Serve runs before Collect expires anything.
std::optional<UsbFront::Clock::time_point> Deadline(uint32_t timeout_ms) {
    if (timeout_ms == kUsbNoTimeout) return std::nullopt;
    return UsbFront::Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// A connection whose client has closed its end (or died) but whose end of
// file this thread has not read yet: as a process that ends gives up its
// claim with its descriptors, its open no longer holds the device.
bool PeerHungUp(int fd) {
    pollfd peer{fd, POLLRDHUP, 0};
    // The zero time-out keeps poll from blocking while the caller holds the lock. POLLHUP, POLLERR
    // and POLLNVAL are reported without being asked for. If poll itself fails, the peer counts as
    // still there, so its open keeps the device.
    return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

// Also true for an open whose device is gone: the entry stays until the client closes it or the
// connection ends.
bool UsbFront::HoldsOpen(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_.count(fd) != 0;
}

void UsbFront::ConnectionClosed(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    opens_.erase(fd);
    watchers_.erase(fd);
    // The system can give the same descriptor number to the next connection, which would then
    // receive messages meant for this one.
    std::erase_if(outbox_, [fd](const auto& message) { return message.first == fd; });
}

// Runs one request from start to end under the lock. Each case sets a status and fills the reply,
// which is sent after the switch unless the case marked it deferred. Returning false leaves early,
// with no reply and without draining the outbox; what was queued stays there for the next drain,
// or goes with ConnectionClosed if it was for this connection.
bool UsbFront::HandleRequest(int fd, bool holds_hid, const VhwHeader& header, const uint8_t* payload,
                             size_t size, Outbox* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    VhwReader reader(payload, size);
    VhwWriter reply;
    uint32_t status = kVhwOk;
    const uint16_t reply_type = static_cast<uint16_t>(header.type | kVhwReplyBit);
    auto it = opens_.find(fd);
    Open* open = it == opens_.end() ? nullptr : &it->second;
    // Set when the request is answered later (a transfer that waits) or already answered.
    bool deferred = false;

    switch (header.type) {
        case kVhwList: {
            std::vector<uint32_t> ids;
            for (const auto& slot : slots_) {
                // The limit applies while collecting, so the count written ahead of the IDs always
                // matches the number that follow.
                if (slot->plugged && KindOf(*slot) == header.kind && ids.size() < kMaxUsbListed)
                    ids.push_back(slot->id);
            }
            reply.U32(static_cast<uint32_t>(ids.size()));
            for (uint32_t id : ids) reply.U32(id);
            break;
        }
        case kVhwDescribe: {
            uint32_t id = 0;
            if (!reader.U32(&id)) return false;
            Slot* slot = SlotById(id);
            // A device of the other kind is reported as not found, so a client sees only devices
            // of the kind it asks with.
            if (slot && KindOf(*slot) == header.kind) {
                reply.Raw(DeviceRecord(*slot));
            } else {
                status = kVhwNotFound;
            }
            break;
        }
        case kVhwWatch:
            watchers_.insert(fd);
            break;
        case kVhwOpen: {
            uint32_t id = 0;
            uint8_t interface = 0;
            const bool kernel_driver = header.kind == kVhwKindKernelDriver;
            // Only a plain USB open carries an interface byte. For the kernel driver the value
            // stays 0 and passes the check below.
            if (!reader.U32(&id) || (!kernel_driver && !reader.U8(&interface))) return false;
            Slot* slot = SlotById(id);
            if (slot && KindOf(*slot) != header.kind) slot = nullptr;
            // Opens marked gone do not count, nor do those whose peer has hung up, so a device can
            // be opened again before the old entry has been erased.
            auto held_elsewhere = [&] {
                return std::any_of(opens_.begin(), opens_.end(), [&](const auto& o) {
                    return o.second.slot == slot && !o.second.gone && !PeerHungUp(o.first);
                });
            };
            // The order matters: real refusals come first, so the fault checks at the end of the
            // chain are reached only by an open that would otherwise succeed.
            if (open || holds_hid || interface != 0) {
                status = kVhwInvalid;
            } else if (!slot) {
                status = kVhwNotFound;
            } else if (held_elsewhere()) {
                // A claimed interface (and the driver's device) is had by one opener at a time.
                status = kVhwBusy;
            } else if (slot->faults.Take(UsbFaultKind::kOpenBusy)) {
                status = kVhwBusy;
            } else if (slot->faults.Take(UsbFaultKind::kOpenDenied)) {
                status = kVhwDenied;
            } else {
                // This connection had no entry, so the open starts with default state. The fresh
                // token tells it apart from an earlier open on the same descriptor, whose lines
                // may still be in the work queue.
                Open& opened = opens_[fd];
                opened.token = next_token_++;
                opened.fd = fd;
                opened.slot = slot;
                opened.device_id = id;
                opened.kind = header.kind;
                opened.lines = UsbLineAssembler(slot->nul_terminator);
            }
            break;
        }
        case kVhwClose:
            if (!open) {
                status = kVhwInvalid;
                break;
            }
            // Read before the entry is erased. A close after the device went away still removes
            // the open, but reports kVhwDisconnected.
            status = open->gone ? kVhwDisconnected : kVhwOk;
            // Transfers still waiting end as cancelled, before the close's own reply.
            EndTransfers(*open, kVhwCancelled, std::nullopt);
            opens_.erase(it);
            open = nullptr;
            break;
        case kVhwTransferOut: {
            uint8_t endpoint = 0;
            uint32_t timeout = 0;
            if (!reader.U8(&endpoint) || !reader.U32(&timeout)) return false;
            if (!open) {
                status = kVhwInvalid;
            } else if (open->gone) {
                status = kVhwDisconnected;
            } else if (!OpenHasEndpoint(*open, endpoint, false)) {
                status = kVhwInvalid;
            } else if (!open->outs.empty() || open->slot->faults.Take(UsbFaultKind::kStallOut)) {
                // The device does not take the data; later transfers queue behind the stalled one.
                open->outs.push_back({endpoint, header.request_id, Deadline(timeout)});
                // The entry keeps no data, so these bytes never reach the line assembler. The
                // transfer is answered by a cancel, a close or its time-out.
                deferred = true;
            } else {
                std::string_view data(reinterpret_cast<const char*>(reader.here()), reader.left());
                std::vector<UsbCommandLine> lines;
                // Lines need not match transfers: "AB" followed by "C\n" queues nothing at first
                // and then the single line "ABC". The rest stays in the assembler of this open.
                open->lines.Feed(data, &lines);
                Slot* slot = open->slot;
                // The line carries the token and not a pointer to the open, because the open may
                // be closed before the worker gets to it. The writer is noted here, as the worker
                // runs the line later on its own thread.
                for (auto& line : lines) slot->work.push_back({open->token, std::move(line), CurrentWriter()});
                if (!lines.empty()) slot->work_ready.notify_one();
                // The reply confirms that the bytes were taken, not that any command has run.
                reply.U32(static_cast<uint32_t>(data.size()));
            }
            break;
        }
        case kVhwTransferIn: {
            uint8_t endpoint = 0;
            uint32_t length = 0, timeout = 0;
            if (!reader.U8(&endpoint) || !reader.U32(&length) || !reader.U32(&timeout)) return false;
            if (!open) {
                status = kVhwInvalid;
            } else if (open->gone) {
                status = kVhwDisconnected;
            } else if (!OpenHasEndpoint(*open, endpoint, true) || length == 0 || length > kMaxInLength) {
                status = kVhwInvalid;
            } else {
                // Joins the end of the list even if data is ready, so it cannot overtake an
                // earlier transfer on the same endpoint. Serve sends the answer itself, now or
                // later, which is why the common reply is always suppressed.
                open->ins.push_back({endpoint, header.request_id, length, Deadline(timeout)});
                Serve(*open, Clock::now());
                deferred = true;
            }
            break;
        }
        case kVhwCancel: {
            uint8_t endpoint = 0;
            if (!reader.U8(&endpoint)) return false;
            if (!open) {
                status = kVhwInvalid;
            } else if (open->gone) {
                status = kVhwDisconnected;
            } else if (!OpenHasEndpoint(*open, endpoint, true) && !OpenHasEndpoint(*open, endpoint, false)) {
                status = kVhwInvalid;
            } else {
                // The ended transfers are answered before the cancel request itself. It succeeds
                // even when nothing was waiting, and unread data stays queued for the next
                // transfer.
                EndTransfers(*open, kVhwCancelled, endpoint);
            }
            break;
        }
        case kVhwOpenPipe:
        case kVhwIoctl:
            if (header.kind != kVhwKindKernelDriver) {
                status = kVhwNotSupported;
            } else if (!open) {
                status = kVhwInvalid;
            } else if (open->gone) {
                status = kVhwDisconnected;
            } else {
                status = HandleKernelDriverRequest(*open, header.type, reader, &reply);
                if (status == kVhwMalformed) return false;
            }
            break;
        default:
            status = kVhwNotSupported;
            break;
    }
    if (!deferred) Send(fd, header.kind, reply_type, header.request_id, status, reply.bytes);
    // Hands over the messages of all connections, not only those for this one, so the caller must
    // send each to the descriptor paired with it.
    out->insert(out->end(), std::make_move_iterator(outbox_.begin()), std::make_move_iterator(outbox_.end()));
    outbox_.clear();
    return true;
}

// Completes waiting transfers one by one until an endpoint has no transfer or no data left. With
// 100 bytes ready and two bulk transfers of 64, the first gets 64 and the second 36; a transfer is
// not held back to be filled. Needs the lock held.
void UsbFront::Serve(Open& open, Clock::time_point now) {
    if (open.gone) return;
    Slot& slot = *open.slot;
    const char terminator = slot.nul_terminator ? '\0' : '\n';
    // Per endpoint the transfers are served in the order they came.
    for (uint8_t endpoint : {kBulkIn, kInterruptIn}) {
        for (;;) {
            auto it = std::find_if(open.ins.begin(), open.ins.end(),
                                   [&](const PendingIn& in) { return in.endpoint == endpoint; });
            if (it == open.ins.end()) break;
            std::vector<uint8_t> data;
            if (endpoint == kBulkIn) {
                // With this fault the transfer completes empty and the queued reply bytes stay for
                // a later one.
                if (!slot.faults.Take(UsbFaultKind::kZeroLength)) {
                    size_t replies = 0;
                    auto taken = open.bulk_in.Take(now, it->length, &replies);
                    if (!taken) break;
                    // Counted when the first byte of a reply leaves, so a reply spread over
                    // several transfers counts once.
                    counters_.replies.fetch_add(replies);
                    data.assign(taken->begin(), taken->end());
                }
            } else {
                if (open.interrupt.empty()) break;
                size_t max = std::min<size_t>(kUsbPacketSize, it->length);
                if (auto fault = slot.faults.Take(UsbFaultKind::kInterruptChunk)) {
                    max = std::min<size_t>(max, fault->arg);
                }
                std::string chunk = TakeInterruptChunk(&open.interrupt, max, slot.nul_terminator, terminator);
                data.assign(chunk.begin(), chunk.end());
            }
            Send(open.fd, open.kind, kVhwTransferIn | kVhwReplyBit, it->request_id, kVhwOk, data);
            // Erasing invalidates the iterator, so the next round searches again from the front
            // and finds the oldest transfer left on this endpoint.
            open.ins.erase(it);
        }
    }
}

// Without an endpoint, both directions are ended completely. All answers go out before the entries
// are erased, since their request IDs are needed for them. Reply bytes and interrupt text that
// wait in the open are left alone.
void UsbFront::EndTransfers(Open& open, uint32_t status, std::optional<uint8_t> endpoint) {
    auto matches = [&](uint8_t e) { return !endpoint || *endpoint == e; };
    for (const auto& in : open.ins) {
        if (matches(in.endpoint)) Send(open.fd, open.kind, kVhwTransferIn | kVhwReplyBit, in.request_id, status, {});
    }
    for (const auto& out : open.outs) {
        if (matches(out.endpoint)) Send(open.fd, open.kind, kVhwTransferOut | kVhwReplyBit, out.request_id, status, {});
    }
    std::erase_if(open.ins, [&](const PendingIn& in) { return matches(in.endpoint); });
    std::erase_if(open.outs, [&](const PendingOut& out) { return matches(out.endpoint); });
}

void UsbFront::Collect(Outbox* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    for (auto& [fd, open] : opens_) {
        // Serving comes before the time-out check, so a transfer whose data and deadline arrive
        // together gets the data. For a device that is gone Serve does nothing, but its transfers
        // still time out below.
        Serve(open, now);
        auto expired = [&](const std::optional<Clock::time_point>& deadline) {
            return deadline && *deadline <= now;
        };
        for (const auto& in : open.ins) {
            if (expired(in.deadline))
                Send(fd, open.kind, kVhwTransferIn | kVhwReplyBit, in.request_id, kVhwTimedOut, {});
        }
        for (const auto& pending : open.outs) {
            if (expired(pending.deadline)) {
                Send(fd, open.kind, kVhwTransferOut | kVhwReplyBit, pending.request_id, kVhwTimedOut, {});
            }
        }
        // Uses the same fixed time as the loops above, so exactly the transfers just answered are
        // erased. With a fresh clock reading, one could be dropped without an answer.
        std::erase_if(open.ins, [&](const PendingIn& in) { return expired(in.deadline); });
        std::erase_if(open.outs, [&](const PendingOut& pending) { return expired(pending.deadline); });
    }
    out->insert(out->end(), std::make_move_iterator(outbox_.begin()), std::make_move_iterator(outbox_.end()));
    outbox_.clear();
}

// Gives the earliest time at which waiting transfers need attention, or nothing when none has a
// limit or data on its way. Transfers without a time-out add no deadline.
std::optional<UsbFront::Clock::time_point> UsbFront::NextDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    auto consider = [&](const std::optional<Clock::time_point>& when) {
        if (when && (!next || *when < *next)) next = when;
    };
    // Messages posted since the last drain are due at once.
    if (!outbox_.empty()) return now;
    for (auto& [fd, open] : opens_) {
        for (const auto& in : open.ins) consider(in.deadline);
        for (const auto& pending : open.outs) consider(pending.deadline);
        // Delayed reply bytes matter only while some transfer waits; otherwise the next
        // transfer-in request calls Serve itself.
        if (!open.ins.empty()) consider(open.bulk_in.NextDue(now));
    }
    return next;
}

}  // namespace vbench
