/*
 * Builds and reads the packets of a local socket protocol in which every message has a 12-byte
 * header and an optional payload, with numbers stored low byte first. A caller connects, then uses
 * Request for exchanges and Event for messages the other side sends unasked. Both read the same
 * socket through Receive and put what they weren't waiting for in one queue, so nothing is lost
 * when an event overtakes a reply. There is no locking, so a client belongs to one thread at a
 * time.
 */
#pragma once

// A small client of the virtual-hardware protocol, written from docs/virtual-hw.md for the bench's
// tests: one SOCK_SEQPACKET connection, requests with replies, and the events that came in between.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// The header's offsets are version 0, kind 1, type 2, request_id 4 and status 8, with the payload
// from 12. The struct is filled field by field and not copied as memory, so its own layout doesn't
// matter.
struct VhwMessage {
    uint8_t version = 1;
    uint8_t kind = 1;
    uint16_t type = 0;
    uint32_t request_id = 0;
    uint32_t status = 0;
    std::vector<uint8_t> payload;
};

inline void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
// Shifting byte by byte makes the result independent of the host's byte order: 1234 (0x4D2) is
// appended as D2 04 00 00.
inline void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline std::vector<uint8_t> U32(uint32_t value) {
    std::vector<uint8_t> out;
    PutU32(out, value);
    return out;
}
// Neither reader checks bounds, so the caller must first make sure that 2 or 4 bytes are present
// from `at`.
inline uint16_t GetU16(const std::vector<uint8_t>& in, size_t at) {
    return static_cast<uint16_t>(in[at] | in[at + 1] << 8);
}
inline uint32_t GetU32(const std::vector<uint8_t>& in, size_t at) {
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return static_cast<uint32_t>(in[at] | in[at + 1] << 8 | in[at + 2] << 16 | uint32_t(in[at + 3]) << 24);
}

// A device record as the bench sends it.
struct VhwDeviceRecord {
    uint32_t id = 0;
    uint16_t vendor_id = 0, product_id = 0, version = 0;
    uint32_t bus = 0;
    std::string location;
    // An empty optional means the string is absent, which differs from a string that is present
    // with length 0.
    std::optional<std::string> manufacturer, product, serial_number;
    std::vector<uint8_t> descriptor;
};

// Reads 14 fixed bytes, four length-prefixed strings and a length-prefixed descriptor. The
// shortest accepted input is 14 + 4 * 2 + 2 = 24 bytes. A field that runs past the end gives
// nullopt; bytes after the descriptor are ignored.
inline std::optional<VhwDeviceRecord> ParseDeviceRecord(const std::vector<uint8_t>& in) {
    VhwDeviceRecord record;
    size_t at = 0;
    auto need = [&](size_t n) { return at + n <= in.size(); };
    if (!need(14)) return std::nullopt;
    record.id = GetU32(in, 0);
    record.vendor_id = GetU16(in, 4);
    record.product_id = GetU16(in, 6);
    record.version = GetU16(in, 8);
    record.bus = GetU32(in, 10);
    at = 14;
    // Reads one string and moves `at` past it. Length 0xFFFF means absent and has no bytes after
    // it; false means the input ended too early.
    auto text = [&](std::optional<std::string>* out) {
        if (!need(2)) return false;
        uint16_t length = GetU16(in, at);
        at += 2;
        if (length == 0xFFFF) {
            out->reset();
            return true;
        }
        if (!need(length)) return false;
        *out = std::string(in.begin() + at, in.begin() + at + length);
        at += length;
        return true;
    };
    std::optional<std::string> location;
    // The || chain runs left to right, so this order is the order on the wire, and swapping calls
    // would put strings in the wrong fields. The location is the one string that must be present.
    if (!text(&location) || !location || !text(&record.manufacturer) || !text(&record.product) ||
        !text(&record.serial_number) || !need(2)) {
        return std::nullopt;
    }
    record.location = *location;
    uint16_t length = GetU16(in, at);
    at += 2;
    if (!need(length)) return std::nullopt;
    record.descriptor.assign(in.begin() + at, in.begin() + at + length);
    return record;
}

class VhwClient {
  public:
    VhwClient() = default;
    ~VhwClient() { Close(); }
    // A copy would hold the same descriptor and close it a second time.
    VhwClient(const VhwClient&) = delete;
    VhwClient& operator=(const VhwClient&) = delete;

    bool Connect(const std::string& path) {
        Close();
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short of the array, so the path
        // stays zero-terminated; a longer path is cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Queued events belong to the old connection and go with it. Resetting fd_ makes a repeated
    // call harmless, while next_id_ runs on across reconnects.
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        events_.clear();
    }

    bool SendRaw(const std::vector<uint8_t>& bytes) {
        // On this socket type one send is one packet. MSG_NOSIGNAL turns a closed peer into a
        // false result instead of a SIGPIPE that would end the test process.
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool Send(uint16_t type, const std::vector<uint8_t>& payload, uint32_t request_id, uint8_t kind = 1) {
        std::vector<uint8_t> bytes = {1, kind};
        PutU16(bytes, type);
        PutU32(bytes, request_id);
        PutU32(bytes, 0);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return SendRaw(bytes);
    }

    // One packet; nullopt on time-out; a message with type 0xFFFF when the bench closed.
    std::optional<VhwMessage> Receive(std::chrono::milliseconds timeout) {
        pollfd fds = {fd_, POLLIN, 0};
        // A poll error counts as a time-out. Without a connection fd_ is -1, which poll ignores,
        // so the call waits out its time and returns nullopt.
        if (poll(&fds, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        // The buffer has to hold a whole packet, because recv discards whatever doesn't fit.
        std::vector<uint8_t> buffer(70000);
        ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
        VhwMessage message;
        if (got <= 0) {
            message.type = 0xFFFF;
            return message;
        }
        if (got < 12) return std::nullopt;
        buffer.resize(static_cast<size_t>(got));
        message.version = buffer[0];
        message.kind = buffer[1];
        message.type = GetU16(buffer, 2);
        message.request_id = GetU32(buffer, 4);
        message.status = GetU32(buffer, 8);
        message.payload.assign(buffer.begin() + 12, buffer.end());
        return message;
    }

    // Sends a request and waits for its reply; events that arrive first are kept for Event().
    std::optional<VhwMessage> Request(uint16_t type, const std::vector<uint8_t>& payload = {},
                                      uint8_t kind = 1,
                                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        uint32_t id = ++next_id_;
        if (!Send(type, payload, id, kind)) return std::nullopt;
        auto until = std::chrono::steady_clock::now() + timeout;
        // The remaining time is recomputed on each pass, so a stream of events can't extend the
        // wait past the deadline.
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto message = Receive(left);
            if (!message || message->type == 0xFFFF) return message;
            // Replies have the top bit of the type set; event types such as 0x4003 don't.
            // Everything else is queued, including a reply with another id.
            if (message->type & 0x8000 && message->request_id == id) return message;
            events_.push_back(*message);
        }
    }

    // The next event of `type` (0: any), queued or arriving within the time-out.
    std::optional<VhwMessage> Event(uint16_t type = 0,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        // The queue is searched oldest first and before the clock is looked at, so a time-out of 0
        // still returns a queued event but doesn't read the socket.
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (type == 0 || it->type == type) {
                // The message is copied out first because erasing invalidates the iterator.
                VhwMessage message = *it;
                events_.erase(it);
                return message;
            }
        }
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto message = Receive(left);
            if (!message) return std::nullopt;
            // The closing message is returned whatever type was asked for, so a caller that needs
            // to tell it apart must check for 0xFFFF.
            if (message->type == 0xFFFF || type == 0 || message->type == type) return message;
            events_.push_back(*message);
        }
    }

    size_t queued_events() const { return events_.size(); }

  private:
    int fd_ = -1;
    uint32_t next_id_ = 0;
    std::deque<VhwMessage> events_;
};

}  // namespace orvane::test
