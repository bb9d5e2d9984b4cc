// The platform's virtual USB backend against a small bench of the test's own, written
// from the protocol document: the cases a real bench does not easily produce (an answer
// longer than asked, a lost connection, a cancel racing a read).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/threads/poll_event.h"
#include "platform/usb/device.h"
#include "platform/virtual_hw/protocol.h"
#include "tests/platform/fake_vhw_server.h"

namespace platform {
namespace usb_virtual_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Besides being used by the tests, these addresses go into the records that the fake bench hands
// out, so both sides name the same endpoints.
constexpr uint8_t kBulkOut = 0x01;
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kInterruptIn = 0x82;

// Polls `done` until it holds or five seconds pass.
template <typename Predicate>
bool Eventually(Predicate done) {
    const auto deadline = Clock::now() + 5s;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Builds the record of one fake device. The serial number follows from the id, so id 7 gives
// "1007" and a test can tell which device it has. The manufacturer is left unset, which lets a
// test check that an absent string stays absent.
vhw::UsbDeviceRecord Bridge(uint32_t id, const std::string& location, uint16_t vendor = 0x1209,
                            uint16_t product = 0x0001) {
    vhw::UsbDeviceRecord r;
    r.deviceId = id;
    r.vendorId = vendor;
    r.productId = product;
    r.bcdDevice = 0x0125;
    r.location = location;
    r.product = "Hbx bridge";
    r.serialNumber = std::to_string(1000 + id);
    // Each entry is address, transfer type (2 is bulk, 3 is interrupt) and largest packet size.
    // Tests index the list, with bulk IN at 1 and interrupt IN at 2, so the order matters.
    r.endpoints = {{kBulkOut, 2, 64}, {kBulkIn, 2, 64}, {kInterruptIn, 3, 64}};
    return r;
}

// A USB bench from the document alone. Transfers wait in a queue per connection and are
// answered by the connection's thread as data comes, time runs out, or a cancel or the
// removal of the device ends them.
class FakeUsbBench {
  public:
    const std::string& Path() const { return server_.Path(); }

    // Tells each watching connection about the device whatever its ids are, so leaving out devices
    // nobody asked for is the backend's work. Adding an id that is already present replaces its
    // record but keeps its queued data.
    void AddDevice(const vhw::UsbDeviceRecord& record) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_[record.deviceId].record = record;
        for (auto& [fd, conn] : conns_)
            if (conn.watching) SendEvent(fd, vhw::Type::kArrivalEvent, vhw::EncodeUsbDeviceRecord(record));
    }

    // Leaves conn.opened as it is on purpose for later requests: a transfer on that connection
    // then finds no device and is answered as disconnected. A new device at the same location has
    // another id, for example 9 after 7, and so does not revive the old connection.
    void RemoveDevice(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.erase(id);
        vhw::Writer w;
        w.U32(id);
        for (auto& [fd, conn] : conns_) {
            // The event carries only the id. The path and serial number that a hotplug callback
            // sees on a removal must therefore come from what the backend learned earlier.
            if (conn.watching || conn.opened == id) SendEvent(fd, vhw::Type::kRemovalEvent, w.Bytes());
            if (conn.opened == id) {
                // Transfers waiting without a deadline would otherwise stay blocked, since no more
                // data can come for them.
                for (const InTransfer& p : conn.pending)
                    Answer(fd, p.requestId, vhw::Status::kDisconnected, {});
                conn.pending.clear();
            }
        }
    }

    // One piece the device has ready on an IN endpoint (empty: a zero-length packet).
    void QueueIn(uint32_t id, uint8_t endpoint, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_[id].in[endpoint].emplace_back(bytes.begin(), bytes.end());
    }

    // The answer the bridge gives on bulk IN to a command line.
    void Reply(const std::string& line, const std::string& reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_[line] = reply;
    }

    std::string Written(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        return devices_[id].written;
    }

    // Counts over all connections. Tests wait on this number to know that a read has really
    // reached the bench before they cancel it, remove the device or cut the connection.
    size_t Pending(uint8_t endpoint) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (auto& [fd, conn] : conns_)
            for (const auto& p : conn.pending) n += p.endpoint == endpoint;
        return n;
    }

    size_t Cancels() {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancels_;
    }

    // Every client connection ends, as when the bench dies.
    void DropConnections() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [fd, conn] : conns_) ::shutdown(fd, SHUT_RDWR);
    }

    // Both switches are atomic because the test sets them without the mutex while a connection's
    // thread may be reading them.
    std::atomic<vhw::Status> openAnswer{vhw::Status::kOk};
    std::atomic<bool> overlong{false};  // a faulty bench: one byte more than asked

  private:
    // An IN request that has no answer yet. The request id is kept because the answer goes out
    // long after the request was handled and has to name it. No deadline means that the transfer
    // waits until data, a cancel or a removal ends it.
    struct InTransfer {
        uint32_t requestId;
        uint8_t endpoint;
        uint32_t length;
        std::optional<Clock::time_point> deadline;
    };
    struct Conn {
        // Zero means that no device is open, so a device id of 0 cannot be used with this bench.
        uint32_t opened = 0;
        bool watching = false;
        std::deque<InTransfer> pending;
    };
    struct Device {
        vhw::UsbDeviceRecord record;
        // Pieces per endpoint, oldest first. The limits between pieces are kept: one transfer
        // never gets bytes of two pieces.
        std::map<uint8_t, std::deque<std::vector<uint8_t>>> in;
        // `written` gathers all bytes ever sent to the device, for the tests to compare; `line`
        // holds just the part of a command whose newline has not come yet.
        std::string written;
        std::string line;
    };

    void SendEvent(int fd, vhw::Type type, const std::vector<uint8_t>& payload) {
        vhw_test::SendEvent(fd, vhw::Kind::kUsb, type, payload);
    }

    // Builds the late answer to an IN transfer by hand, as the request itself is gone by then: the
    // type is the transfer type with the reply bit set, and the id ties it to the waiting read.
    // Callers hold the mutex.
    void Answer(int fd, uint32_t requestId, vhw::Status status, std::vector<uint8_t> data) {
        vhw::Message m;
        m.kind = vhw::Kind::kUsb;
        m.type = static_cast<uint16_t>(vhw::Type::kTransferIn) | vhw::kReplyBit;
        m.requestId = requestId;
        m.status = static_cast<uint32_t>(status);
        m.payload = std::move(data);
        vhw_test::SendMessage(fd, m);
    }

    // The loop of one connection. Each pass waits briefly, handles at most one request and then
    // looks at the waiting transfers, so data, time-outs and requests are all served by this one
    // thread.
    void Serve(int fd) {
        std::vector<uint8_t> buffer(vhw::kMaxMessageBytes);
        for (;;) {
            // The second descriptor lets the server end the thread. The poll's limit of 2 ms is
            // what makes queued data and expired deadlines noticed, since neither of them makes a
            // descriptor readable.
            pollfd fds[2] = {{fd, POLLIN, 0}, {server_.StopFd(), POLLIN, 0}};
            ::poll(fds, 2, 2);
            if (fds[1].revents) return;
            // Taken after the poll, not across it, so that the test's thread can queue data or
            // remove a device while this one waits.
            std::lock_guard<std::mutex> lock(mutex_);
            Conn& conn = conns_[fd];
            if (fds[0].revents) {
                // Must not block, because the mutex is held here and every call from the test
                // would then wait with it.
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n <= 0) {
                    // Clears the entry when the client has gone, so that its transfers no longer
                    // count as pending and no more events are sent to it.
                    conn = Conn{};
                    return;
                }
                vhw::Message request;
                if (!vhw::DecodeMessage({buffer.data(), static_cast<size_t>(n)}, request)) return;
                // Comes before the pending transfers are served. A cancel read in this pass
                // therefore wins over data that is ready, and a new transfer can be answered in
                // the same pass it arrived in.
                Handle(fd, conn, request);
            }
            ServePending(fd, conn);
        }
    }

    // Data first, in the order the transfers came per endpoint; then expired time-outs.
    void ServePending(int fd, Conn& conn) {
        // Endpoints on which an older transfer still waits. A younger one on the same endpoint may
        // not take data ahead of it, while other endpoints are not held up.
        std::set<uint8_t> waiting;
        auto device = devices_.find(conn.opened);
        for (auto it = conn.pending.begin(); it != conn.pending.end();) {
            // When no device is open or it has been removed, an empty queue takes its place, so
            // the deadlines below are still looked at.
            auto& queue = device != devices_.end() ? device->second.in[it->endpoint] : emptyQueue_;
            // Data is tried before the deadline: a transfer whose time has just run out still
            // succeeds if a piece is ready for it.
            if (!waiting.count(it->endpoint) && !queue.empty()) {
                std::vector<uint8_t>& chunk = queue.front();
                // Cuts the piece to the length asked for. A reply of 150 bytes read 64 at a time
                // goes out as 64, 64 and 22. With `overlong` set, a piece of 100 bytes gives 65
                // for a request of 64.
                const size_t n = std::min<size_t>(chunk.size(), it->length + (overlong ? 1 : 0));
                std::vector<uint8_t> data(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
                chunk.erase(chunk.begin(), chunk.begin() + static_cast<ptrdiff_t>(n));
                // What was not sent stays at the front for the next transfer. An empty piece gives
                // n = 0, is answered as a success without data and is dropped here; that is the
                // zero-length packet.
                if (chunk.empty()) queue.pop_front();
                Answer(fd, it->requestId, vhw::Status::kOk, std::move(data));
                it = conn.pending.erase(it);
            } else if (it->deadline && Clock::now() >= *it->deadline) {
                Answer(fd, it->requestId, vhw::Status::kTimedOut, {});
                it = conn.pending.erase(it);
            } else {
                waiting.insert(it->endpoint);
                ++it;
            }
        }
    }

    // The pointer goes into the device's own record, so it holds only while the mutex is held and
    // the device is there. Null means that the address is not in the record.
    const vhw::UsbEndpointRecord* Endpoint(const Device& device, uint8_t address) {
        for (const auto& e : device.record.endpoints)
            if (e.address == address) return &e;
        return nullptr;
    }

    // Gives the reply the kind, type and id of the request and lets Serve fill in the status and
    // payload.
    void Handle(int fd, Conn& conn, const vhw::Message& request) {
        vhw::Message reply;
        reply.kind = request.kind;
        reply.type = request.type | vhw::kReplyBit;
        reply.requestId = request.requestId;
        reply.status = static_cast<uint32_t>(Serve(fd, conn, request, reply.payload));
        // A queued IN transfer gets its one reply later, through Answer. Sending this one too
        // would answer the same request twice.
        if (reply.status != kDeferred) vhw_test::SendMessage(fd, reply);
    }

    // A mark between Serve and Handle that is never sent. It has the same value as the endless
    // time-out in a transfer request but is unrelated to it.
    static constexpr uint32_t kDeferred = 0xFFFFFFFF;

    // Carries out one request with the mutex held. It returns a plain number instead of a
    // vhw::Status so that kDeferred fits in the same result.
    uint32_t Serve(int fd, Conn& conn, const vhw::Message& request, std::vector<uint8_t>& out) {
        vhw::Reader r(request.payload);
        uint32_t id = 0;
        uint8_t endpoint = 0;
        auto status = [](vhw::Status s) { return static_cast<uint32_t>(s); };
        if (request.kind != vhw::Kind::kUsb) return status(vhw::Status::kNotSupported);
        switch (static_cast<vhw::Type>(request.type)) {
            case vhw::Type::kList: {
                std::vector<uint32_t> ids;
                for (auto& [deviceId, device] : devices_) ids.push_back(deviceId);
                out = vhw::EncodeDeviceList(ids);
                return status(vhw::Status::kOk);
            }
            case vhw::Type::kDescribe:
                if (!r.U32(id)) return status(vhw::Status::kInvalid);
                if (!devices_.count(id)) return status(vhw::Status::kNotFound);
                out = vhw::EncodeUsbDeviceRecord(devices_[id].record);
                return status(vhw::Status::kOk);
            case vhw::Type::kOpen: {
                uint8_t interface = 0xFF;
                // Only interface 0 is accepted, and a connection can have one device open at a
                // time; a second open needs a close first or another connection.
                if (!r.U32(id) || !r.U8(interface) || interface != 0 || conn.opened)
                    return status(vhw::Status::kInvalid);
                if (!devices_.count(id)) return status(vhw::Status::kNotFound);
                // Checked after the lookup, so an unknown id is still answered as not found while
                // a test has set, say, kBusy. `opened` stays 0 on a refusal, and the same
                // connection may try again.
                if (openAnswer != vhw::Status::kOk) return status(openAnswer);
                conn.opened = id;
                return status(vhw::Status::kOk);
            }
            case vhw::Type::kClose:
                // Transfers that are still waiting are not answered here. A client that wants them
                // ended has to cancel them.
                conn.opened = 0;
                return status(vhw::Status::kOk);
            case vhw::Type::kWatch:
                conn.watching = true;
                return status(vhw::Status::kOk);
            case vhw::Type::kCancel:
                if (!r.U8(endpoint)) return status(vhw::Status::kInvalid);
                ++cancels_;
                // Ends all transfers on this endpoint, but only those of the asking connection.
                // Their answers go out before the reply to the cancel itself, which Handle sends
                // after this returns. With nothing waiting the cancel still succeeds.
                for (auto it = conn.pending.begin(); it != conn.pending.end();) {
                    if (it->endpoint != endpoint) {
                        ++it;
                        continue;
                    }
                    Answer(fd, it->requestId, vhw::Status::kCancelled, {});
                    it = conn.pending.erase(it);
                }
                return status(vhw::Status::kOk);
            case vhw::Type::kTransferIn:
            case vhw::Type::kTransferOut: {
                // The two refusals differ: without an open the request is invalid, while an opened
                // device that has since been removed gives disconnected.
                if (!conn.opened) return status(vhw::Status::kInvalid);
                auto device = devices_.find(conn.opened);
                if (device == devices_.end()) return status(vhw::Status::kDisconnected);
                uint32_t length = 0, timeout = 0;
                const bool in = request.type == static_cast<uint16_t>(vhw::Type::kTransferIn);
                // An IN request holds endpoint, length and time-out. An OUT request has no length
                // field: it holds endpoint and time-out, and what remains is the data.
                if (!r.U8(endpoint) || (in && !r.U32(length)) || !r.U32(timeout))
                    return status(vhw::Status::kInvalid);
                const vhw::UsbEndpointRecord* e = Endpoint(device->second, endpoint);
                // The direction bit of the address must fit the request, so an IN transfer on 0x01
                // is refused even though that endpoint exists.
                if (e == nullptr || ((endpoint & 0x80) != 0) != in) return status(vhw::Status::kInvalid);
                if (in) {
                    InTransfer p{request.requestId, endpoint, length, std::nullopt};
                    // With 0xFFFFFFFF no deadline is set. Any other value counts from the arrival
                    // of the request at the bench, not from the client's call.
                    if (timeout != 0xFFFFFFFF) p.deadline = Clock::now() + std::chrono::milliseconds(timeout);
                    // Queued even when data is ready; ServePending runs right after this in the
                    // same pass and keeps the order among the transfers.
                    conn.pending.push_back(p);
                    return kDeferred;
                }
                const auto data = r.Rest();
                Device& d = device->second;
                d.written.append(data.begin(), data.end());
                d.line.append(data.begin(), data.end());
                // A write may hold part of a line or several lines, so bytes gather until a
                // newline comes. For "identify\n" the newline is at 8, the key is the first 9
                // characters, and those 9 are then removed. A rest without a newline waits for the
                // next write.
                for (size_t nl; (nl = d.line.find('\n')) != std::string::npos;) {
                    auto reply = replies_.find(d.line.substr(0, nl + 1));
                    if (reply != replies_.end())
                        d.in[kBulkIn].emplace_back(reply->second.begin(), reply->second.end());
                    d.line.erase(0, nl + 1);
                }
                vhw::Writer w;
                // The whole payload is always accepted, so the count equals the size of the data
                // and this bench never makes a short write.
                w.U32(static_cast<uint32_t>(data.size()));
                out = w.Bytes();
                return status(vhw::Status::kOk);
            }
            default:
                return status(vhw::Status::kNotSupported);
        }
    }

    // Guards all the members below it up to the server. The test's thread and the connection
    // threads share them.
    std::mutex mutex_;
    std::map<int, Conn> conns_;
    std::map<uint32_t, Device> devices_;
    std::map<std::string, std::string> replies_;
    // Stays empty; it is there so that ServePending has a queue to refer to when there is no
    // device.
    std::deque<std::vector<uint8_t>> emptyQueue_;
    size_t cancels_ = 0;
    // Last: its threads end before the state they serve goes.
    vhw_test::FakeVhwServer server_{[this](int fd) {
                                        std::lock_guard<std::mutex> lock(mutex_);
                                        // Starts from a blank state, because the system hands out
                                        // descriptor numbers again and an entry of an earlier
                                        // connection may still be in the map.
                                        conns_[fd] = Conn{};
                                    },
                                    [this](int fd) { Serve(fd); }};
};

class UsbVirtual : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests count on this one device: id 7 at "1-1", and so the path "vhw-usb:1-1" and the
        // serial number "1007".
        bench_.AddDevice(Bridge(7, "1-1"));
        backend_ = MakeVirtualUsbBackend(bench_.Path());
    }

    std::unique_ptr<UsbDevice> OpenBridge(const std::string& path = "vhw-usb:1-1") {
        std::unique_ptr<UsbDevice> device;
        const UsbResult r = backend_->Open(path, device);
        EXPECT_TRUE(r.Ok()) << UsbStatusName(r.status);
        return device;
    }

    // Destroyed after the backend declared below it, so the bench still answers while the backend
    // goes away.
    FakeUsbBench bench_;
    std::unique_ptr<UsbBackend> backend_;
};

TEST_F(UsbVirtual, EnumeratesTheDevicesOfTheGivenIds) {
    // Differs from the first device in both vendor and product, so each of the filters below can
    // pick out one of the two.
    vhw::UsbDeviceRecord other = Bridge(8, "1-2", 0x0483, 0x5740);
    other.manufacturer = "Else";
    other.serialNumber.reset();
    bench_.AddDevice(other);

    std::vector<UsbDeviceInfo> devices;
    ASSERT_TRUE(backend_->Enumerate({{0x1209, UsbDeviceId::kAnyProduct}}, devices).Ok());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "vhw-usb:1-1");
    EXPECT_EQ(devices[0].vendorId, 0x1209);
    EXPECT_EQ(devices[0].productId, 0x0001);
    EXPECT_EQ(devices[0].bcdDevice, 0x0125);
    EXPECT_FALSE(devices[0].manufacturer.has_value());
    EXPECT_EQ(devices[0].product, "Hbx bridge");
    EXPECT_EQ(devices[0].serialNumber, "1007");

    // A device is listed when any one pair matches in full. The second pair has the vendor of the
    // bridge but another product, so only the device at 1-2 is left.
    ASSERT_TRUE(backend_->Enumerate({{0x0483, 0x5740}, {0x1209, 0x0002}}, devices).Ok());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "vhw-usb:1-2");
    EXPECT_FALSE(devices[0].serialNumber.has_value());

    // An empty list of ids is no filter at all, not a filter that matches nothing.
    ASSERT_TRUE(backend_->Enumerate({}, devices).Ok());
    EXPECT_EQ(devices.size(), 2u);
}

TEST_F(UsbVirtual, OpensByPathWithTheEndpointsOfTheRecord) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Info().path, "vhw-usb:1-1");
    EXPECT_EQ(device->Info().serialNumber, "1007");
    const auto& endpoints = device->Endpoints();
    ASSERT_EQ(endpoints.size(), 3u);
    EXPECT_EQ(endpoints[1].address, kBulkIn);
    EXPECT_TRUE(endpoints[1].IsIn());
    EXPECT_EQ(endpoints[2].type, UsbTransferType::kInterrupt);
    EXPECT_EQ(endpoints[0].maxPacketSize, 64);

    std::unique_ptr<UsbDevice> none;
    // An unknown location, a missing location, three wrong or absent prefixes: all give the same
    // status, and none of them reaches for a device by a partial match.
    for (const char* path : {"vhw-usb:1-9", "vhw-usb:", "usb:1-1", "vhw:1-1&col01", ""})
        EXPECT_EQ(backend_->Open(path, none).status, UsbStatus::kNotFound) << path;
    bench_.openAnswer = vhw::Status::kBusy;
    EXPECT_EQ(backend_->Open("vhw-usb:1-1", none).status, UsbStatus::kBusy);
    bench_.openAnswer = vhw::Status::kAccessDenied;
    EXPECT_EQ(backend_->Open("vhw-usb:1-1", none).status, UsbStatus::kAccessDenied);
    // None of the failed opens may leave a device behind in the output pointer.
    EXPECT_EQ(none, nullptr);
}

TEST_F(UsbVirtual, WritesACommandLineAndReadsTheReplyInPackets) {
    const std::string reply =
        "<identify serial=\"1007\" type=\"18\" firmware=\"1.25\" build=\"7\" protocol=\"1.15\" "
        "info=\"Hbx virtual bridge\" revision=\"3\" targets=\"4\" name=\"Hbx\"/>\n";
    // Guards the purpose of the test: above 128 bytes the reply cannot fit two 64-byte packets, so
    // at least three reads are needed.
    ASSERT_GT(reply.size(), 128u);
    bench_.Reply("identify\n", reply);
    auto device = OpenBridge();
    ASSERT_TRUE(device);

    const std::string line = "identify\n";
    const UsbResult w =
        device->Write(kBulkOut, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), 1000);
    ASSERT_TRUE(w.Ok()) << UsbStatusName(w.status);
    EXPECT_EQ(w.length, line.size());
    EXPECT_EQ(bench_.Written(7), line);

    std::string got;
    std::array<uint8_t, 64> packet{};
    while (got.find('\n') == std::string::npos) {
        const UsbResult r = device->Read(kBulkIn, packet, 1000);
        ASSERT_TRUE(r.Ok()) << UsbStatusName(r.status);
        // Has to hold before the append below, which would run past the end of the array with a
        // longer length.
        ASSERT_LE(r.length, packet.size());
        got.append(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(r.length));
    }
    EXPECT_EQ(got, reply);
}

TEST_F(UsbVirtual, ZeroLengthPacketsAndTheBenchsTimeOut) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    bench_.QueueIn(7, kBulkIn, "");
    std::array<uint8_t, 64> packet{};
    UsbResult r = device->Read(kBulkIn, packet, 1000);
    // An empty packet is a success of length 0. It must not be taken for a time-out, nor be
    // skipped in favour of a further wait.
    EXPECT_TRUE(r.Ok()) << UsbStatusName(r.status);
    EXPECT_EQ(r.length, 0u);

    const auto start = Clock::now();
    r = device->Read(kBulkIn, packet, 30);
    EXPECT_EQ(r.status, UsbStatus::kTimedOut);
    EXPECT_EQ(r.systemError, 8);
    EXPECT_EQ(r.length, 0u);
    // The bench sets its deadline when the request arrives, which is after `start`, so the full 30
    // ms must have passed. There is no upper bound, as that would depend on the load of the
    // machine.
    EXPECT_GE(Clock::now() - start, 30ms);
    // Data that comes after a time-out is not lost: the next read has it.
    bench_.QueueIn(7, kBulkIn, "<ok/>\n");
    r = device->Read(kBulkIn, packet, 1000);
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(std::string(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(r.length)), "<ok/>\n");
}

TEST_F(UsbVirtual, RefusesBadTransfersWithoutAsking) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::array<uint8_t, 64> packet{};
    // The cases in turn: a read on an OUT endpoint, an address that the record does not have, an
    // empty buffer, then the same kinds of mistake for writing and streaming.
    EXPECT_EQ(device->Read(kBulkOut, packet, 10).status, UsbStatus::kInvalidArgument);
    EXPECT_EQ(device->Read(0x83, packet, 10).status, UsbStatus::kInvalidArgument);
    EXPECT_EQ(device->Read(kBulkIn, std::span<uint8_t>(), 10).status, UsbStatus::kInvalidArgument);
    EXPECT_EQ(device->Write(kBulkIn, packet, 10).status, UsbStatus::kInvalidArgument);
    EXPECT_EQ(device->Write(kBulkOut, std::span<const uint8_t>(), 10).status, UsbStatus::kInvalidArgument);
    EXPECT_EQ(
        device->StartInputStream(kBulkOut, 64, [](const UsbResult&, std::span<const uint8_t>) {}).status,
        UsbStatus::kInvalidArgument);
    EXPECT_EQ(device->StartInputStream(kInterruptIn, 64, nullptr).status, UsbStatus::kInvalidArgument);
    device->Close();
    // Closing twice is allowed. Afterwards transfers are refused as invalid arguments and not as
    // disconnected, since here the caller ended the device.
    device->Close();
    EXPECT_EQ(device->Read(kBulkIn, packet, 10).status, UsbStatus::kInvalidArgument);
    EXPECT_EQ(device->Write(kBulkOut, packet, 10).status, UsbStatus::kInvalidArgument);
}

TEST_F(UsbVirtual, AWriteLongerThanOneMessageGoesInPieces) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    // Three full messages and five bytes more. Since a message also has to carry the request's own
    // fields, at least four writes are needed.
    std::string data(3 * vhw::kMaxMessageBytes + 5, 'a');
    // A running alphabet makes a lost or misplaced piece show up in the comparison, which one
    // repeated letter would hide when the length is right.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    const UsbResult r =
        device->Write(kBulkOut, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 2000);
    ASSERT_TRUE(r.Ok()) << UsbStatusName(r.status);
    // The result reports the sum over all pieces, not the length of the last one.
    EXPECT_EQ(r.length, data.size());
    EXPECT_EQ(bench_.Written(7), data);
}

TEST_F(UsbVirtual, AnAnswerLongerThanAskedIsRefused) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    bench_.overlong = true;
    // More bytes than the read asks for, so that the bench has a 65th to send. The backend must
    // report an error and not write past the 64-byte buffer or cut the answer silently.
    bench_.QueueIn(7, kBulkIn, std::string(100, 'x'));
    std::array<uint8_t, 64> packet{};
    EXPECT_EQ(device->Read(kBulkIn, packet, 1000).status, UsbStatus::kIoError);
}

TEST_F(UsbVirtual, CancelFromAnotherThreadEndsABlockedRead) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::atomic<bool> finished{false};
    UsbResult result;
    std::thread reader([&] {
        std::array<uint8_t, 64> packet{};
        result = device->Read(kBulkIn, packet, 0xFFFFFFFF);
        finished = true;
    });
    // Once the transfer waits at the bench, a single cancel is sure to find it, so no repeated
    // cancels are needed here.
    ASSERT_TRUE(Eventually([&] { return bench_.Pending(kBulkIn) == 1; }));
    device->CancelEndpoint(kBulkIn);
    reader.join();
    EXPECT_EQ(result.status, UsbStatus::kCancelled);
    EXPECT_EQ(bench_.Pending(kBulkIn), 0u);

    // The endpoint stays usable, and a cancel with nothing in flight returns at once.
    device->CancelEndpoint(kBulkIn);
    bench_.QueueIn(7, kBulkIn, "<ok/>\n");
    std::array<uint8_t, 64> packet{};
    EXPECT_TRUE(device->Read(kBulkIn, packet, 1000).Ok());
}

TEST_F(UsbVirtual, InputStreamDeliversEachPieceAndStopsCleanly) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::mutex lock;
    std::vector<std::string> pieces;
    const auto callback = [&](const UsbResult& r, std::span<const uint8_t> data) {
        std::lock_guard<std::mutex> guard(lock);
        // Errors are kept as pieces too. An unwanted report, such as one for the cancel that a
        // stop causes, would then change the count that is checked below.
        pieces.push_back(r.Ok() ? std::string(data.begin(), data.end()) : UsbStatusName(r.status));
    };
    ASSERT_TRUE(device->StartInputStream(kInterruptIn, 64, callback).Ok());
    // An endpoint carries one stream at a time; the second start is refused and the first goes on.
    EXPECT_EQ(device->StartInputStream(kInterruptIn, 64, callback).status, UsbStatus::kBusy);
    // The line break falls inside this piece and the second line runs over into the next one. The
    // stream has to hand the pieces on as they came, without joining or splitting them at line
    // ends.
    bench_.QueueIn(7, kInterruptIn, "<trace msg=\"a\"/>\n<tra");
    bench_.QueueIn(7, kInterruptIn, "ce msg=\"b\"/>\n");
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return pieces.size() == 2;
    }));
    EXPECT_EQ(pieces[0], "<trace msg=\"a\"/>\n<tra");
    EXPECT_EQ(pieces[1], "ce msg=\"b\"/>\n");

    // A bulk read beside the stream is not disturbed by it.
    bench_.QueueIn(7, kBulkIn, "<ok/>\n");
    std::array<uint8_t, 64> packet{};
    EXPECT_TRUE(device->Read(kBulkIn, packet, 1000).Ok());

    device->StopInputStream(kInterruptIn);
    EXPECT_EQ(bench_.Pending(kInterruptIn), 0u);  // nothing left asking
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(pieces.size(), 2u);  // the stop's own cancel is not reported
    }
    device->StopInputStream(kInterruptIn);  // a second stop is harmless

    // The endpoint can stream again.
    ASSERT_TRUE(device->StartInputStream(kInterruptIn, 64, callback).Ok());
    bench_.QueueIn(7, kInterruptIn, "x");
    EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return pieces.size() == 3;
    }));
}

TEST_F(UsbVirtual, StopFromInsideTheCallbackEndsTheStream) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::atomic<int> calls{0};
    ASSERT_TRUE(device
                    ->StartInputStream(kInterruptIn, 64,
                                       [&](const UsbResult&, std::span<const uint8_t>) {
                                           ++calls;
                                           // Runs on the stream's own thread, so the stop cannot
                                           // wait for that thread to end as it could when called
                                           // from outside.
                                           device->StopInputStream(kInterruptIn);
                                       })
                    .Ok());
    bench_.QueueIn(7, kInterruptIn, "one");
    bench_.QueueIn(7, kInterruptIn, "two");
    ASSERT_TRUE(Eventually([&] { return calls == 1; }));
    // It does not ask again: with "two" ready a new read would be answered at once.
    EXPECT_EQ(bench_.Pending(kInterruptIn), 0u);
    // A new stream takes over once the old one has ended.
    std::atomic<int> second{0};
    // Retried because the count goes up before the callback has returned: the old stream may still
    // be ending, and a start is refused until it has.
    ASSERT_TRUE(Eventually([&] {
        return device
            ->StartInputStream(kInterruptIn, 64,
                               [&](const UsbResult&, std::span<const uint8_t>) { ++second; })
            .Ok();
    }));
    // The piece "two" was never asked for by the first stream, so it is still queued at the bench
    // and goes to the second one.
    EXPECT_TRUE(Eventually([&] { return second == 1; }));
    EXPECT_EQ(calls, 1);
}

TEST_F(UsbVirtual, CloseFromInsideTheCallbackDoesNotWaitForItself) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::atomic<bool> closed{false};
    ASSERT_TRUE(device
                    ->StartInputStream(kInterruptIn, 64,
                                       [&](const UsbResult&, std::span<const uint8_t>) {
                                           // Close ends the streams, and this call comes from the
                                           // thread of one of them. Waiting for all of them to
                                           // finish would never return.
                                           device->Close();
                                           closed = true;
                                       })
                    .Ok());
    bench_.QueueIn(7, kInterruptIn, "bye");
    ASSERT_TRUE(Eventually([&] { return closed.load(); }));
    device.reset();  // the stream's thread ends on its own
}

TEST_F(UsbVirtual, RemovalDuringBlockedTransfersEndsThemDisconnected) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::mutex lock;
    std::vector<UsbStatus> streamResults;
    ASSERT_TRUE(device
                    ->StartInputStream(kInterruptIn, 64,
                                       [&](const UsbResult& r, std::span<const uint8_t>) {
                                           std::lock_guard<std::mutex> guard(lock);
                                           streamResults.push_back(r.status);
                                       })
                    .Ok());
    UsbResult result;
    std::thread reader([&] {
        std::array<uint8_t, 64> packet{};
        result = device->Read(kBulkIn, packet, 0xFFFFFFFF);
    });
    // Both transfers have to wait at the bench before the removal, so that it is the removal that
    // ends them and not a refusal of a late request.
    ASSERT_TRUE(
        Eventually([&] { return bench_.Pending(kBulkIn) == 1 && bench_.Pending(kInterruptIn) == 1; }));
    bench_.RemoveDevice(7);
    reader.join();
    EXPECT_EQ(result.status, UsbStatus::kDisconnected);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !streamResults.empty();
    }));
    // Exactly one report: the stream ends after the error and does not ask again and repeat it.
    EXPECT_EQ(streamResults, std::vector<UsbStatus>{UsbStatus::kDisconnected});

    // Gone for good, even when the same place gets a device again.
    bench_.AddDevice(Bridge(9, "1-1"));
    const std::string line = "\n";
    EXPECT_EQ(
        device->Write(kBulkOut, std::span(reinterpret_cast<const uint8_t*>(line.data()), 1), 100).status,
        UsbStatus::kDisconnected);
    // Uses the bulk endpoint, which never had a stream, so the refusal comes from the state of the
    // device and not from the stream that ended.
    EXPECT_EQ(device->StartInputStream(kBulkIn, 64, [](const UsbResult&, std::span<const uint8_t>) {}).status,
              UsbStatus::kDisconnected);
    device->Close();
    // Opening the path anew finds the device with id 9, although the old handle stayed
    // disconnected.
    EXPECT_TRUE(OpenBridge());
}

TEST_F(UsbVirtual, LostBenchEndsTransfersDisconnected) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    UsbResult result;
    std::thread reader([&] {
        std::array<uint8_t, 64> packet{};
        result = device->Read(kBulkIn, packet, 0xFFFFFFFF);
    });
    ASSERT_TRUE(Eventually([&] { return bench_.Pending(kBulkIn) == 1; }));
    // Cuts the connection without any answer or removal event, so the backend has to end the read
    // from the loss of the socket alone.
    bench_.DropConnections();
    reader.join();
    EXPECT_EQ(result.status, UsbStatus::kDisconnected);
    std::array<uint8_t, 64> packet{};
    // A read begun after the loss must report it as well, instead of waiting for an answer that
    // cannot come.
    EXPECT_EQ(device->Read(kBulkIn, packet, 10).status, UsbStatus::kDisconnected);
}

TEST_F(UsbVirtual, CloseEndsEveryTransferAndStreamThenReturns) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::atomic<int> streamCalls{0};
    ASSERT_TRUE(device
                    ->StartInputStream(kInterruptIn, 64,
                                       [&](const UsbResult&, std::span<const uint8_t>) { ++streamCalls; })
                    .Ok());
    // Sized before the threads start and never resized, so each thread can write its own element
    // without a lock.
    std::vector<UsbResult> results(3);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < results.size(); ++i) {
        // `i` is captured by value because the loop goes on, and may have ended, before the thread
        // uses it.
        readers.emplace_back([&, i] {
            std::array<uint8_t, 64> packet{};
            results[i] = device->Read(kBulkIn, packet, 0xFFFFFFFF);
        });
    }
    ASSERT_TRUE(
        Eventually([&] { return bench_.Pending(kBulkIn) == 3 && bench_.Pending(kInterruptIn) == 1; }));
    device->Close();
    for (auto& t : readers) t.join();
    // The join above shows that Close ended all three reads, not just the oldest on the endpoint.
    for (const UsbResult& r : results) EXPECT_EQ(r.status, UsbStatus::kCancelled);
    EXPECT_EQ(bench_.Pending(kBulkIn) + bench_.Pending(kInterruptIn), 0u);
    // The stream is ended by its owner's close, so its callback gets no report of a cancelled
    // transfer.
    EXPECT_EQ(streamCalls, 0);
}

TEST_F(UsbVirtual, ConcurrentCancelsAndReadsSettle) {
    auto device = OpenBridge();
    ASSERT_TRUE(device);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        std::array<uint8_t, 64> packet{};
        while (!stop) {
            // The limit lets the reader go on by itself when a cancel falls between two reads and
            // has nothing to end.
            const UsbResult r = device->Read(kBulkIn, packet, 200);
            // A race may end either way, by cancel or by time-out, but it must not turn into
            // another error such as a disconnect.
            EXPECT_TRUE(r.status == UsbStatus::kCancelled || r.status == UsbStatus::kTimedOut || r.Ok())
                << UsbStatusName(r.status);
            ++reads;
        }
    });
    // From then on each cancel races the reader's next read.
    ASSERT_TRUE(Eventually([&] { return bench_.Pending(kBulkIn) == 1; }));
    for (int i = 0; i < 20; ++i) {
        const int before = reads;
        device->CancelEndpoint(kBulkIn);
        // Waits until one more read has ended before the next cancel, so the rounds do not pile up
        // and a read that hangs is noticed.
        ASSERT_TRUE(Eventually([&] { return reads > before; }));
    }
    // Set before the cancel, so that the reader sees it after the read the cancel ends and does
    // not begin another.
    stop = true;
    device->CancelEndpoint(kBulkIn);
    reader.join();
}

TEST_F(UsbVirtual, HotplugReportsArrivalAndRemovalOfWatchedIds) {
    std::mutex lock;
    std::vector<std::pair<UsbHotplugEvent, UsbDeviceInfo>> events;
    UsbResult r;
    auto watch = backend_->WatchHotplug(
        {{0x1209, UsbDeviceId::kAnyProduct}},
        [&](UsbHotplugEvent event, const UsbDeviceInfo& info) {
            std::lock_guard<std::mutex> guard(lock);
            events.emplace_back(event, info);
        },
        &r);
    ASSERT_NE(watch, nullptr) << UsbStatusName(r.status);
    ASSERT_TRUE(r.Ok());
    auto count = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    };

    bench_.AddDevice(Bridge(20, "2-1", 0x0483, 0x5740));  // not watched
    bench_.AddDevice(Bridge(21, "2-2"));
    // Waiting here fixes the order of the events and shows that the unwatched device, added first,
    // was not reported.
    ASSERT_TRUE(Eventually([&] { return count() == 1; }));
    bench_.RemoveDevice(20);
    // This device never had an arrival event in this watch. Its removal must still come with path
    // and serial number, so the backend has to know the devices that were there at the start.
    bench_.RemoveDevice(7);  // present before the watch began
    bench_.RemoveDevice(21);
    // Three in all: the arrival of 21 and the removals of 7 and 21. The removal of 20 is left out
    // like its arrival.
    ASSERT_TRUE(Eventually([&] { return count() == 3; }));
    watch->Stop();
    // Comes after the stop and must not add a fourth event.
    bench_.AddDevice(Bridge(22, "2-3"));

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, UsbHotplugEvent::kArrival);
    EXPECT_EQ(events[0].second.path, "vhw-usb:2-2");
    EXPECT_EQ(events[0].second.serialNumber, "1021");
    EXPECT_EQ(events[1].first, UsbHotplugEvent::kRemoval);
    EXPECT_EQ(events[1].second.path, "vhw-usb:1-1");
    EXPECT_EQ(events[1].second.serialNumber, "1007");
    EXPECT_EQ(events[2].first, UsbHotplugEvent::kRemoval);
    EXPECT_EQ(events[2].second.path, "vhw-usb:2-2");
}

TEST_F(UsbVirtual, HotplugWatchStoppedFromItsCallback) {
    std::atomic<int> calls{0};
    std::unique_ptr<UsbHotplugWatch> watch;
    std::mutex lock;
    {
        // Held until `watch` is assigned. An event could come before WatchHotplug has returned,
        // and the callback takes the same lock before it uses the pointer, so it cannot find it
        // null.
        std::lock_guard<std::mutex> guard(lock);
        watch = backend_->WatchHotplug({}, [&](UsbHotplugEvent, const UsbDeviceInfo&) {
            ++calls;
            std::lock_guard<std::mutex> guard(lock);
            watch->Stop();
        });
    }
    ASSERT_NE(watch, nullptr);
    bench_.AddDevice(Bridge(30, "3-1"));
    ASSERT_TRUE(Eventually([&] { return calls == 1; }));
    bench_.AddDevice(Bridge(31, "3-2"));
    bench_.RemoveDevice(30);
    std::lock_guard<std::mutex> guard(lock);
    watch.reset();
    EXPECT_EQ(calls, 1);
}

TEST(UsbVirtualBackend, AMissingBenchIsAnErrorOfEveryCall) {
    // Making the backend reports no error even though nothing listens at the path; the failure
    // shows up in the calls that follow.
    auto backend = MakeVirtualUsbBackend("/nonexistent/vhw.sock");
    std::vector<UsbDeviceInfo> devices;
    EXPECT_EQ(backend->Enumerate({}, devices).status, UsbStatus::kIoError);
    std::unique_ptr<UsbDevice> device;
    EXPECT_EQ(backend->Open("vhw-usb:1-1", device).status, UsbStatus::kIoError);
    UsbResult r;
    EXPECT_EQ(backend->WatchHotplug(
                  {}, [](UsbHotplugEvent, const UsbDeviceInfo&) {}, &r),
              nullptr);
    // WatchHotplug returns only a pointer, so the reason for a null one comes through the optional
    // result argument.
    EXPECT_EQ(r.status, UsbStatus::kIoError);
}

TEST(UsbDeviceRecord, RoundTripsAndRefusesBadRecords) {
    vhw::UsbDeviceRecord record = Bridge(5, "1-4.2");
    record.manufacturer = "Orvane";
    vhw::UsbDeviceRecord back;
    ASSERT_TRUE(vhw::DecodeUsbDeviceRecord(vhw::EncodeUsbDeviceRecord(record), back));
    EXPECT_EQ(back.deviceId, 5u);
    EXPECT_EQ(back.location, "1-4.2");
    EXPECT_EQ(back.manufacturer, "Orvane");
    ASSERT_EQ(back.endpoints.size(), 3u);
    EXPECT_EQ(back.endpoints[2].address, kInterruptIn);
    EXPECT_EQ(back.endpoints[2].transferType, 3);
    EXPECT_EQ(back.endpoints[2].maxPacketSize, 64);

    const std::vector<uint8_t> bytes = vhw::EncodeUsbDeviceRecord(record);
    // Tries each length short of the whole record, from 0 up, so a cut inside any field must be
    // noticed and not read past the end.
    for (size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(vhw::DecodeUsbDeviceRecord(std::span(bytes.data(), n), back)) << n;
    }
    // A record without a location is refused even though it is complete, as the path of a device
    // is formed from it.
    record.location.clear();
    EXPECT_FALSE(vhw::DecodeUsbDeviceRecord(vhw::EncodeUsbDeviceRecord(record), back));
    // More endpoints than the protocol allows.
    record.location = "1-1";
    std::vector<uint8_t> tooMany = vhw::EncodeUsbDeviceRecord(record);
    // The endpoints stand at the end of the record: one count byte and then 4 bytes for each of
    // the three. The count is therefore 13 bytes before the end.
    const size_t countAt = tooMany.size() - 1 - 3 * 4;
    tooMany[countAt] = 31;
    // Makes room for all 31 entries, 124 bytes after the count. The refusal then has to come from
    // the count itself and not from data that runs out.
    tooMany.resize(countAt + 1 + 31 * 4, 0);
    EXPECT_FALSE(vhw::DecodeUsbDeviceRecord(tooMany, back));
    // Bytes past the known fields are room for later ones.
    std::vector<uint8_t> longer = vhw::EncodeUsbDeviceRecord(record);
    longer.push_back(0xAA);
    EXPECT_TRUE(vhw::DecodeUsbDeviceRecord(longer, back));
}

}  // namespace
}  // namespace platform
