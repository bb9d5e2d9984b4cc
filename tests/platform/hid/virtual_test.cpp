/*
 * Runs the virtual HID backend against a fake bench inside the test process. FakeBench keeps its
 * devices and the state of each connection under one mutex: Serve reads a request, Handle changes
 * the state and fills the reply, and the test thread pushes arrivals, removals and input reports
 * to the connections concerned. The fixture puts device 7 at port1 before it makes the backend. An
 * input report reaches just the connections that have the device open, so the tests wait for the
 * bench to see an open before they send. The last two tests need no bench and check lock names and
 * the choice by environment.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/hid/device.h"
#include "platform/threads/poll_event.h"
#include "platform/virtual_hw/protocol.h"
#include "tests/platform/fake_vhw_server.h"
#include "tests/platform/hid/test_descriptors.h"

namespace platform {
namespace hid_virtual_test {

using namespace std::chrono_literals;

// A bench speaking the documented protocol, from the document alone.
class FakeBench {
  public:
    const std::string& Path() const { return server_.Path(); }

    // Stores the record, replacing one with the same id, and announces it to the connections that
    // watch. A device added before a watch begins is found through kList and kDescribe, as no
    // event is sent for it later.
    void AddDevice(vhw::HidDeviceRecord record) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_[record.deviceId] = record;
        for (auto& [fd, conn] : conns_)
            if (conn.watching) SendEvent(fd, vhw::Type::kArrivalEvent, vhw::EncodeHidDeviceRecord(record));
    }

    // Tells watchers and openers alike, since a node with a pending read must learn of the loss
    // without a watch. A connection that is both gets one event.
    void RemoveDevice(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.erase(id);
        vhw::Writer w;
        w.U32(id);
        for (auto& [fd, conn] : conns_)
            if (conn.watching || conn.opened == id) SendEvent(fd, vhw::Type::kRemovalEvent, w.Bytes());
    }

    // Sends the report, its id in the first byte, to each connection that has the device open,
    // whichever collection the test meant. Sorting reports by collection is thus left to the
    // backend.
    void SendInput(uint32_t id, std::vector<uint8_t> report) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [fd, conn] : conns_)
            if (conn.opened == id) SendEvent(fd, vhw::Type::kInputEvent, report);
    }

    // Goes around the message encoder, so the five bytes arrive as they are. MSG_NOSIGNAL makes a
    // send to a closed peer return an error where SIGPIPE would end the test process.
    void SendGarbageToOpeners(uint32_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint8_t junk[5] = {1, 1, 0, 0, 0};
        for (auto& [fd, conn] : conns_)
            if (conn.opened == id) ::send(fd, junk, sizeof junk, MSG_NOSIGNAL);
    }

    // Polls once a millisecond for up to five seconds. The lock is let go before each sleep,
    // because Serve needs it to handle the very open awaited here.
    bool WaitForOpen(uint32_t id) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto& [fd, conn] : conns_)
                    if (conn.opened == id) return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Returns a copy made under the lock, as a serving thread may replace the stored write at any
    // time.
    std::vector<uint8_t> LastWrite() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastWrite_;
    }

    // Atomic because a test sets it without the mutex while the serving threads run. A value other
    // than kOk makes Handle refuse the open of a device that exists.
    std::atomic<vhw::Status> openAnswer{vhw::Status::kOk};
    std::atomic<size_t> featureExtra{0};  // bytes beyond the length asked (a faulty bench)
    // The first byte is the report id that kGetFeature compares with the one asked for, so this
    // must not be empty; kSetFeature refuses an empty payload for that reason too.
    std::vector<uint8_t> feature = {0x0F, 0x04, 0xE0, 0x00, 0x00};

  private:
    struct Conn {
        // Zero means nothing is open, so devices need ids other than zero: RemoveDevice(0) or
        // SendInput(0, ...) would match the connections without an open device.
        uint32_t opened = 0;
        bool watching = false;
        bool queryOnly = false;
    };

    // Called with mutex_ held. Serve sends its replies under the same lock, so events and replies
    // leave one at a time.
    void SendEvent(int fd, vhw::Type type, const std::vector<uint8_t>& payload) {
        vhw_test::SendEvent(fd, vhw::Kind::kHid, type, payload);
    }

    // Serves one connection until the peer goes, a message can't be decoded or the server stops.
    // Each request is answered before the next is read.
    void Serve(int fd) {
        // What one recv returns is decoded as one whole message, so the buffer has room for the
        // largest.
        std::vector<uint8_t> buffer(vhw::kMaxMessageBytes);
        for (;;) {
            // The poll has no timeout, so the stop descriptor is what wakes an idle connection
            // when the server shuts down.
            pollfd fds[2] = {{fd, POLLIN, 0}, {server_.StopFd(), POLLIN, 0}};
            // A failed poll, for instance one interrupted by a signal, is tried again; the revents
            // are not looked at in that case.
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            // Taken after recv, so a connection waiting for data doesn't block the others, and
            // held until the reply is sent, so a test sees a request's effect whole or not at all.
            std::lock_guard<std::mutex> lock(mutex_);
            Conn& conn = conns_[fd];
            // Zero is a closed peer and a negative value an error. The entry stays in the map, so
            // its flags are cleared to keep later events away from a dead descriptor.
            if (n <= 0) {
                conn.opened = 0;
                conn.watching = false;
                return;
            }
            vhw::Message request;
            if (!vhw::DecodeMessage({buffer.data(), static_cast<size_t>(n)}, request)) return;
            vhw::Message reply;
            reply.kind = request.kind;
            // The reply repeats the request's type with the reply bit set, and its id, so that the
            // client can match the two.
            reply.type = request.type | vhw::kReplyBit;
            reply.requestId = request.requestId;
            // Handle fills the payload just before it returns kOk, so a refusal goes out with an
            // empty one.
            reply.status = static_cast<uint32_t>(Handle(conn, request, reply.payload));
            vhw_test::SendMessage(fd, reply);
        }
    }

    // Runs with mutex_ held by Serve. The reader takes the fields in wire order, and a payload too
    // short for them is answered with kInvalid, not read past its end.
    vhw::Status Handle(Conn& conn, const vhw::Message& request, std::vector<uint8_t>& out) {
        vhw::Reader r(request.payload);
        uint32_t id = 0;
        switch (static_cast<vhw::Type>(request.type)) {
            case vhw::Type::kList: {
                std::vector<uint32_t> ids;
                for (auto& [deviceId, record] : devices_) ids.push_back(deviceId);
                out = vhw::EncodeDeviceList(ids);
                return vhw::Status::kOk;
            }
            case vhw::Type::kDescribe:
                if (!r.U32(id)) return vhw::Status::kInvalid;
                if (!devices_.count(id)) return vhw::Status::kNotFound;
                out = vhw::EncodeHidDeviceRecord(devices_[id]);
                return vhw::Status::kOk;
            case vhw::Type::kOpen: {
                uint8_t mode = 0;
                // A second open on a connection that already has a device is refused as invalid.
                // The device is looked up before openAnswer is used, so a forced kBusy is seen for
                // existing devices and an unknown id still gives kNotFound.
                if (!r.U32(id) || !r.U8(mode) || conn.opened) return vhw::Status::kInvalid;
                if (!devices_.count(id)) return vhw::Status::kNotFound;
                if (openAnswer != vhw::Status::kOk) return openAnswer;
                conn.opened = id;
                conn.queryOnly = mode == 1;
                return vhw::Status::kOk;
            }
            case vhw::Type::kClose:
                conn.opened = 0;
                return vhw::Status::kOk;
            case vhw::Type::kWriteOutput: {
                if (!conn.opened) return vhw::Status::kInvalid;
                // Only writing output looks at this flag; the feature requests below work on a
                // query-only connection too.
                if (conn.queryOnly) return vhw::Status::kAccessDenied;
                lastWrite_ = request.payload;
                vhw::Writer w;
                // The answer is the number of bytes taken, id byte included.
                w.U32(static_cast<uint32_t>(request.payload.size()));
                out = w.Bytes();
                return vhw::Status::kOk;
            }
            case vhw::Type::kGetFeature: {
                uint8_t reportId = 0;
                uint16_t length = 0;
                if (!conn.opened || !r.U8(reportId) || !r.U16(length)) return vhw::Status::kInvalid;
                if (reportId != feature[0]) return vhw::Status::kInvalid;
                out = feature;
                // Cuts the feature to the length asked, then adds the surplus as zero bytes. With
                // 5 bytes stored, a length of 5 or more and featureExtra at 3, the answer has 8
                // bytes.
                out.resize(std::min<size_t>(out.size(), length) + featureExtra);
                return vhw::Status::kOk;
            }
            case vhw::Type::kSetFeature:
                if (!conn.opened || request.payload.empty()) return vhw::Status::kInvalid;
                feature = request.payload;
                return vhw::Status::kOk;
            case vhw::Type::kWatch:
                // Turns on later events without replaying the devices already present; a client
                // has to list those itself.
                conn.watching = true;
                return vhw::Status::kOk;
            default:
                return vhw::Status::kNotSupported;
        }
    }

    // Guards the connections, the devices, the last write and, while serving, the feature bytes.
    std::mutex mutex_;
    std::map<int, Conn> conns_;
    // Ordered by id, so kList gives the ids in ascending order.
    std::map<uint32_t, vhw::HidDeviceRecord> devices_;
    std::vector<uint8_t> lastWrite_;
    // Last: its threads end before the state they serve goes.
    vhw_test::FakeVhwServer server_{[this](int fd) {
                                        std::lock_guard<std::mutex> lock(mutex_);
                                        // The system reuses descriptor numbers, and an ended
                                        // connection leaves its entry behind, so a new one starts
                                        // from a fresh Conn.
                                        conns_[fd] = Conn{};
                                    },
                                    [this](int fd) { Serve(fd); }};
};

// The location becomes the device part of the path: "port1" gives "vhw:port1&col01" for the first
// collection. The serial number is the same for each id, so it can't tell two of these apart.
vhw::HidDeviceRecord TouchModule(uint32_t id, const std::string& location) {
    vhw::HidDeviceRecord r;
    r.deviceId = id;
    r.vendorId = 0x1209;
    r.productId = 0x7E01;
    r.version = 0x0105;
    r.busType = kHidBusI2c;
    r.location = location;
    r.product = "Orvane Touch";
    r.serialNumber = "SN-1";
    r.reportDescriptor = hid_test::TouchModule();
    return r;
}

// Gives each test a fake bench of its own, with one device of three collections already plugged
// in.
class HidVirtual : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_.AddDevice(TouchModule(7, "port1"));
        backend_ = MakeVirtualHidBackend(bench_.Path());
    }

    // Waits until the bench has recorded the open, since SendInput passes over a connection that
    // has none. Failures are noted without ending the test, so callers assert the node before
    // using it.
    std::unique_ptr<HidNode> OpenCollection(int number, HidOpenMode mode = HidOpenMode::kReadWrite) {
        std::unique_ptr<HidNode> node;
        const HidResult r =
            backend_->Open(HidCollectionPath("vhw:port1", static_cast<uint16_t>(number)), mode, node);
        EXPECT_TRUE(r.Ok()) << HidStatusName(r.status);
        EXPECT_TRUE(bench_.WaitForOpen(7));
        return node;
    }

    FakeBench bench_;
    std::unique_ptr<HidBackend> backend_;
};

TEST_F(HidVirtual, EnumeratesOneEntryPerCollection) {
    std::vector<HidDeviceInfo> infos;
    ASSERT_TRUE(backend_->Enumerate(infos).Ok());
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].path, "vhw:port1&col01");
    EXPECT_EQ(infos[2].path, "vhw:port1&col03");
    EXPECT_EQ(infos[0].usagePage, 0xFF00);
    EXPECT_EQ(infos[1].usage, 0x04);
    EXPECT_EQ(infos[0].caps.OutputReportByteLength(), 64);
    EXPECT_EQ(infos[0].caps.FeatureReportByteLength(), 5);
    EXPECT_EQ(infos[1].vendorId, 0x1209);
    EXPECT_EQ(infos[1].version, 0x0105);
    EXPECT_EQ(infos[1].busType, kHidBusI2c);
    // TouchModule sets no manufacturer, and that must arrive as an absent value, not as an empty
    // string.
    EXPECT_FALSE(infos[1].manufacturer.has_value());
    EXPECT_EQ(infos[1].product, "Orvane Touch");
}

TEST_F(HidVirtual, EachViewReadsOnlyItsOwnReportsAndTellsCutOnes) {
    auto finger = OpenCollection(2);
    ASSERT_TRUE(finger);
    // A vendor report goes first on purpose: the finger view must pass over id 0x0B and return the
    // 0x01 report sent after it.
    bench_.SendInput(7, {0x0B, 0x01, 0x55});
    bench_.SendInput(7, {0x01, 0x03, 0x09, 0x10, 0x00, 0x20, 0x00, 0x01});
    std::vector<uint8_t> buffer(8, 0xEE);
    const HidResult r = finger->ReadInput(buffer, 2000);
    ASSERT_TRUE(r.Ok()) << HidStatusName(r.status);
    EXPECT_EQ(r.length, 8u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x01, 0x03, 0x09, 0x10, 0x00, 0x20, 0x00, 0x01}));
    // A report cut on the way is told as such, with what came of it.
    bench_.SendInput(7, {0x01, 0x03, 0x09});
    const HidResult cut = finger->ReadInput(buffer, 2000);
    EXPECT_EQ(cut.status, HidStatus::kShortReport);
    EXPECT_EQ(cut.length, 3u);
    // The buffer still held the full report from before, so the zeros show that the unused tail is
    // cleared and no old bytes can pass for new ones.
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x01, 0x03, 0x09, 0, 0, 0, 0, 0}));
    // A timeout here also proves that the skipped vendor report isn't left waiting in this view.
    EXPECT_EQ(finger->ReadInput(buffer, 30).status, HidStatus::kTimedOut);
    // One byte less than the 8-byte input report. With a timeout of 0 and nothing queued, the
    // answer shows that the size is judged before the queue.
    std::vector<uint8_t> small(7);
    EXPECT_EQ(finger->ReadInput(small, 0).status, HidStatus::kInvalidArgument);
    // Nine bytes for an 8-byte report: too long is a bad report, while too short was told as
    // kShortReport with its data.
    bench_.SendInput(7, std::vector<uint8_t>(9, 0x01));
    EXPECT_EQ(finger->ReadInput(buffer, 2000).status, HidStatus::kBadReport);
}

TEST_F(HidVirtual, WritesArePaddedToTheOutputLength) {
    auto vendor = OpenCollection(1);
    ASSERT_TRUE(vendor);
    const std::vector<uint8_t> report = {0x09, 0x02, 0x00, 0x12, 0x34};
    const HidResult r = vendor->WriteOutput(report, 1000);
    ASSERT_TRUE(r.Ok()) << HidStatusName(r.status);
    // The result counts the 64 bytes sent after padding, not the 5 the caller gave.
    EXPECT_EQ(r.length, 64u);
    std::vector<uint8_t> expected(64, 0);
    std::copy(report.begin(), report.end(), expected.begin());
    EXPECT_EQ(bench_.LastWrite(), expected);
    // 0x0B names an input report of this collection, and an id that isn't an output report is
    // refused.
    const std::vector<uint8_t> inputId = {0x0B, 0x00};
    EXPECT_EQ(vendor->WriteOutput(inputId, 1000).status, HidStatus::kInvalidArgument);
}

TEST_F(HidVirtual, QueryOnlyViewsReadButDoNotWrite) {
    auto vendor = OpenCollection(1, HidOpenMode::kQueryOnly);
    ASSERT_TRUE(vendor);
    const std::vector<uint8_t> report = {0x09, 0x01};
    EXPECT_EQ(vendor->WriteOutput(report, 1000).status, HidStatus::kAccessDenied);
    std::vector<uint8_t> feature(5, 0);
    // The caller names the feature report it wants in the first byte of the buffer.
    feature[0] = 0x0F;
    EXPECT_TRUE(vendor->GetFeature(feature).Ok());
}

TEST_F(HidVirtual, FeatureReportsRoundTripAndOverlongAnswersAreRefused) {
    auto vendor = OpenCollection(1);
    ASSERT_TRUE(vendor);
    // Two bytes are set, yet five come back below: the report was padded to the 5-byte feature
    // length on its way to the bench, which stores what it receives.
    const std::vector<uint8_t> set = {0x0F, 0x01};
    ASSERT_TRUE(vendor->SetFeature(set).Ok());
    std::vector<uint8_t> buffer(8, 0xEE);
    buffer[0] = 0x0F;
    const HidResult r = vendor->GetFeature(buffer);
    ASSERT_TRUE(r.Ok()) << HidStatusName(r.status);
    EXPECT_EQ(r.length, 5u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{0x0F, 0x01, 0, 0, 0, 0, 0, 0}));
    // The answer grows to 5 + 3 = 8 bytes. It would fit the caller's 8-byte buffer, so the refusal
    // comes from the report's own length of 5.
    bench_.featureExtra = 3;
    EXPECT_EQ(vendor->GetFeature(buffer).status, HidStatus::kBadReport);
    buffer[0] = 0x0E;
    EXPECT_EQ(vendor->GetFeature(buffer).status, HidStatus::kInvalidArgument);
}

TEST_F(HidVirtual, OpenFailuresAreReported) {
    std::unique_ptr<HidNode> node;
    // Three ways to miss: a location with no device, a collection past the third, and a path that
    // isn't of the virtual form.
    EXPECT_EQ(backend_->Open("vhw:port9&col01", HidOpenMode::kReadWrite, node).status, HidStatus::kNotFound);
    EXPECT_EQ(backend_->Open("vhw:port1&col04", HidOpenMode::kReadWrite, node).status, HidStatus::kNotFound);
    EXPECT_EQ(backend_->Open("/dev/hidraw0", HidOpenMode::kReadWrite, node).status, HidStatus::kNotFound);
    bench_.openAnswer = vhw::Status::kBusy;
    EXPECT_EQ(backend_->Open("vhw:port1&col01", HidOpenMode::kReadWrite, node).status, HidStatus::kBusy);
    EXPECT_FALSE(node);
    // Making the backend succeeds even with no socket there; the failure shows at the first call
    // that needs the bench.
    auto missing = MakeVirtualHidBackend("/nonexistent/dir/bench.sock");
    std::vector<HidDeviceInfo> infos;
    EXPECT_EQ(missing->Enumerate(infos).status, HidStatus::kIoError);
}

TEST_F(HidVirtual, UnplugEndsReadsAtOnceAndForGood) {
    auto finger = OpenCollection(2);
    ASSERT_TRUE(finger);
    std::vector<uint8_t> buffer(8);
    // The pause lets the read below start waiting first. The checks up to the join are EXPECTs: a
    // fatal one would leave with the thread unjoined, which ends the process.
    std::thread unplug([&] {
        std::this_thread::sleep_for(20ms);
        bench_.RemoveDevice(7);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(finger->ReadInput(buffer, 5000).status, HidStatus::kDisconnected);
    // Well under the 5-second read timeout, so it was the unplug that ended the read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    unplug.join();
    // With a timeout of 0, a node that had forgotten the loss would answer kTimedOut.
    EXPECT_EQ(finger->ReadInput(buffer, 0).status, HidStatus::kDisconnected);
}

TEST_F(HidVirtual, APeerOffProtocolLosesTheConnection) {
    auto vendor = OpenCollection(1);
    ASSERT_TRUE(vendor);
    bench_.SendGarbageToOpeners(7);
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(vendor->ReadInput(buffer, 5000).status, HidStatus::kDisconnected);
    const std::vector<uint8_t> report = {0x09, 0x01};
    // The write fails too, so the junk cost the whole connection and not just the message it came
    // in.
    EXPECT_EQ(vendor->WriteOutput(report, 1000).status, HidStatus::kDisconnected);
}

TEST_F(HidVirtual, ClosedNodesRefuseTransfers) {
    auto vendor = OpenCollection(1);
    ASSERT_TRUE(vendor);
    vendor->Close();
    // Closing twice is allowed, and the read below tells a node closed by its owner
    // (kInvalidArgument) from a lost device (kDisconnected).
    vendor->Close();
    std::vector<uint8_t> buffer(64);
    EXPECT_EQ(vendor->ReadInput(buffer, 0).status, HidStatus::kInvalidArgument);
}

TEST_F(HidVirtual, HotplugReportsEveryCollectionAndStopsCleanly) {
    std::mutex mutex;
    std::vector<std::pair<HidHotplugEvent, std::string>> events;
    HidResult result;
    auto watch = backend_->WatchHotplug(
        [&](HidHotplugEvent e, const HidDeviceInfo& info) {
            std::lock_guard<std::mutex> lock(mutex);
            events.emplace_back(e, info.path);
        },
        &result);
    ASSERT_TRUE(watch) << HidStatusName(result.status);
    bench_.AddDevice(TouchModule(8, "port2"));
    bench_.RemoveDevice(7);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Three arrivals for port2 and three removals for port1 make six. Past the deadline
            // the loop ends as well, and the size check reports what is lacking.
            if (events.size() >= 6 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Ended before the lock is taken, because a callback still running needs this mutex to finish.
    watch.reset();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], std::make_pair(HidHotplugEvent::kArrival, std::string("vhw:port2&col01")));
    EXPECT_EQ(events[2].second, "vhw:port2&col03");
    // The removal names the collections known from before the watch began.
    EXPECT_EQ(events[3], std::make_pair(HidHotplugEvent::kRemoval, std::string("vhw:port1&col01")));
}

TEST_F(HidVirtual, AWatchMayBeStoppedFromItsOwnCallback) {
    std::atomic<int> calls{0};
    std::unique_ptr<HidHotplugWatch> watch;
    std::mutex mutex;
    // Held while watch is assigned: a callback that came early waits at its own lock and can't
    // read the pointer half set.
    std::unique_lock<std::mutex> hold(mutex);
    watch = backend_->WatchHotplug([&](HidHotplugEvent, const HidDeviceInfo&) {
        // Counted before the lock, so a callback that is still waiting for the mutex shows up in
        // the count too.
        ++calls;
        std::lock_guard<std::mutex> lock(mutex);
        // This runs inside the callback, so Stop must not wait for the current callback to return.
        if (watch) watch->Stop();
    });
    ASSERT_TRUE(watch);
    hold.unlock();
    bench_.AddDevice(TouchModule(9, "port3"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(calls, 1);  // stopped inside the first of three collection callbacks
    std::lock_guard<std::mutex> lock(mutex);
    watch.reset();
}

// Every bench numbers its devices alike: processes agree on a device's lock per bench.
TEST(HidBackendLockName, NamesADeviceOnItsOwnBench) {
    const std::string path = "vhw:hid-0&col01";
    auto one = MakeVirtualHidBackend("/run/one/bench.sock");
    // Two backends made apart for the same socket path must agree, as two processes would; another
    // socket or another device must give a different name.
    EXPECT_EQ(one->LockName(path), MakeVirtualHidBackend("/run/one/bench.sock")->LockName(path));
    EXPECT_NE(one->LockName(path), MakeVirtualHidBackend("/run/two/bench.sock")->LockName(path));
    EXPECT_NE(one->LockName(path), one->LockName("vhw:hid-1&col01"));
}

// The variable has to be set before MakeHidBackend is called, since the call makes its choice from
// it.
TEST(HidBackendSelection, FollowsTheEnvironment) {
    ::setenv("ORVANE_VIRTUAL_HW", "/nonexistent/bench.sock", 1);
    std::vector<HidDeviceInfo> infos;
    EXPECT_EQ(MakeHidBackend()->Enumerate(infos).status, HidStatus::kIoError);  // went to the socket
    ::unsetenv("ORVANE_VIRTUAL_HW");
}

}  // namespace
}  // namespace platform
