// The bridges as USB devices on the bench's virtual-hardware socket, checked with a client written
// from the protocol document: enumeration, the device record, command lines on bulk OUT and replies
// on bulk IN, unsolicited lines on the interrupt endpoint, time-outs, cancels, plugging and faults.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/bench_suite.h"
#include "sim/vhw_client.h"

namespace usb_front_test {

using orvane::test::BenchSuite;
using orvane::test::GetU32;
using orvane::test::PutU16;
using orvane::test::PutU32;
using orvane::test::U32;
using orvane::test::VhwClient;
using orvane::test::VhwMessage;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUsb = 2;
constexpr uint16_t kList = 1, kDescribe = 2, kOpen = 3, kClose = 4, kWatch = 8, kOut = 0x10, kIn = 0x11,
                   kCancel = 0x12;
constexpr uint16_t kArrival = 0x4002, kRemoval = 0x4003;
constexpr uint32_t kOk = 0, kNotFound = 1, kDenied = 2, kBusy = 3, kDisconnected = 4, kInvalid = 5,
                   kNotSupported = 7, kTimedOut = 8, kCancelled = 9;
constexpr uint8_t kBulkOut = 0x01, kBulkIn = 0x81, kInterrupt = 0x82;
constexpr uint32_t kForever = 0xFFFFFFFF;

// 0: a type-18 bridge at 1-1. 1: an old type-16 bridge (firmware 0.19, NUL-terminated lines) at 2-3
// without a manufacturer string. 2: another board for port 1-1, not plugged. 3: no USB front.
const char* kScenario = R"(
[bridge]
serial_number = 1234
build = 7
[bridge]
serial_number = 777
bridge_type = 16
firmware = 0.19
tcp = off
usb_location = 2-3
usb_manufacturer =
usb_product_id = 0x0042
[bridge]
serial_number = 555
tcp = off
usb_location = 1-1
usb_plugged = off
[bridge]
serial_number = 999
tcp = off
usb = off
)";

const std::string kIdentify1234 =
    "<identify id=\"12\" version=\"1.25.7\" tplx=\"1.15\" info=\"Hbx virtual bridge\" boardRevision=\"3\" "
    "serialNumber=\"1234\"/>\n";
const std::string kIdentify777 =
    "<identify id=\"10\" version=\"0.19\" tplx=\"1.15\" info=\"Hbx virtual bridge\" boardRevision=\"3\" "
    "serialNumber=\"777\"/>\n";
const std::string kAttnLow = "<line name=\"attn\" state=\"low\"/>";

void PutString(Bytes& out, const std::optional<std::string>& text) {
    if (!text) {
        PutU16(out, 0xFFFF);
        return;
    }
    PutU16(out, static_cast<uint16_t>(text->size()));
    out.insert(out.end(), text->begin(), text->end());
}

// The record the document lays out, with the bench's three 64-byte endpoints.
Bytes Record(uint32_t id, uint16_t product, uint16_t bcd, const std::string& location,
             const std::optional<std::string>& manufacturer, const std::string& serial) {
    Bytes out = U32(id);
    PutU16(out, 0x1209);
    PutU16(out, product);
    PutU16(out, bcd);
    PutString(out, location);
    PutString(out, manufacturer);
    PutString(out, std::string("Vbench Hbx bridge"));
    PutString(out, serial);
    out.push_back(3);
    for (auto [address, type] : {std::pair<uint8_t, uint8_t>{kBulkOut, 2}, {kBulkIn, 2}, {kInterrupt, 3}}) {
        out.push_back(address);
        out.push_back(type);
        PutU16(out, 64);
    }
    return out;
}

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class UsbTest : public BenchSuite<UsbTest> {
  protected:
    static void SetUpTestSuite() { StartBenchWithText(kScenario); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BenchSuite::SetUp());
        ASSERT_TRUE(bench_->SetFault("none"));
        ASSERT_TRUE(client_.Connect(bench_->virtual_hw_path()));
    }

    // The device ID of bridge `bridge` (0 when it has none).
    static uint32_t DeviceId(size_t bridge) { return ControlDeviceId("usb " + std::to_string(bridge)); }
    static uint32_t Status(const std::optional<VhwMessage>& reply) {
        return reply ? reply->status : 0xFFFFFFFF;
    }

    std::optional<VhwMessage> Request(VhwClient& client, uint16_t type, const Bytes& payload = {}) {
        return client.Request(type, payload, kUsb);
    }
    uint32_t Open(VhwClient& client, uint32_t id, uint8_t interface = 0) {
        Bytes payload = U32(id);
        payload.push_back(interface);
        return Status(Request(client, kOpen, payload));
    }
    // TRANSFER_OUT; answers the status and the count taken.
    std::pair<uint32_t, uint32_t> Out(VhwClient& client, const std::string& data, uint32_t timeout = 1000,
                                      uint8_t endpoint = kBulkOut) {
        Bytes payload = {endpoint};
        PutU32(payload, timeout);
        payload.insert(payload.end(), data.begin(), data.end());
        auto reply = Request(client, kOut, payload);
        if (!reply) return {0xFFFFFFFF, 0};
        return {reply->status, reply->payload.size() == 4 ? GetU32(reply->payload, 0) : 0xFFFFFFFF};
    }
    static Bytes InPayload(uint8_t endpoint, uint32_t length, uint32_t timeout) {
        Bytes payload = {endpoint};
        PutU32(payload, length);
        PutU32(payload, timeout);
        return payload;
    }
    std::optional<VhwMessage> In(VhwClient& client, uint8_t endpoint, uint32_t length,
                                 uint32_t timeout = 2000) {
        return Request(client, kIn, InPayload(endpoint, length, timeout));
    }
    // Bulk IN transfers of `length` until `count` bytes came (or one fails).
    std::string ReadBulk(VhwClient& client, size_t count, uint32_t length = 1024) {
        std::string data;
        while (data.size() < count) {
            auto reply = In(client, kBulkIn, length);
            if (Status(reply) != kOk) {
                ADD_FAILURE() << "bulk IN status " << Status(reply) << " after " << data.size() << " bytes";
                break;
            }
            EXPECT_LE(reply->payload.size(), length);
            data += Text(reply->payload);
        }
        return data;
    }
    // Interrupt transfers until `count` bytes came; every chunk is checked to be at most `max` bytes.
    std::string ReadInterrupt(VhwClient& client, size_t count, size_t max = 64,
                              std::vector<size_t>* sizes = nullptr) {
        std::string data;
        while (data.size() < count) {
            auto reply = In(client, kInterrupt, 64);
            if (Status(reply) != kOk) {
                ADD_FAILURE() << "interrupt IN status " << Status(reply) << " after " << data.size()
                              << " bytes";
                break;
            }
            EXPECT_GE(reply->payload.size(), 1u);
            EXPECT_LE(reply->payload.size(), max);
            if (sizes) sizes->push_back(reply->payload.size());
            data += Text(reply->payload);
        }
        return data;
    }
    // Sends `line` and reads as many reply bytes as `expected` has.
    std::string Ask(VhwClient& client, const std::string& line, const std::string& expected) {
        EXPECT_EQ(Out(client, line), std::make_pair(kOk, static_cast<uint32_t>(line.size())));
        return ReadBulk(client, expected.size());
    }

    VhwClient client_;
};

TEST_F(UsbTest, ListsPluggedBridgesAndDescribesThemExactly) {
    const uint32_t first = DeviceId(0), old = DeviceId(1);
    auto list = Request(client_, kList);
    ASSERT_EQ(Status(list), kOk);
    EXPECT_EQ(list->type, 0x8001);
    EXPECT_EQ(list->kind, kUsb);
    ASSERT_EQ(list->payload.size(), 12u);
    EXPECT_EQ(GetU32(list->payload, 0), 2u);
    EXPECT_EQ(GetU32(list->payload, 4), first);
    EXPECT_EQ(GetU32(list->payload, 8), old);

    auto reply = Request(client_, kDescribe, U32(first));
    ASSERT_EQ(Status(reply), kOk);
    EXPECT_EQ(reply->payload, Record(first, 0x0001, 0x0125, "1-1", "Vbench", "1234"));
    reply = Request(client_, kDescribe, U32(old));
    ASSERT_EQ(Status(reply), kOk);
    EXPECT_EQ(reply->payload, Record(old, 0x0042, 0x0019, "2-3", std::nullopt, "777"));

    EXPECT_EQ(Status(Request(client_, kDescribe, U32(0x7FFFFFFF))), kNotFound);
    // Bridges are not HID devices, and an unknown USB request is not supported.
    auto hid = client_.Request(kList, {}, 1);
    ASSERT_EQ(Status(hid), kOk);
    EXPECT_EQ(GetU32(hid->payload, 0), 0u);
    EXPECT_EQ(Status(Request(client_, 0x0005, {})), kNotSupported);
    EXPECT_EQ(bench_->Control("usb 3"), "error bridge 3 is not a usb device");
}

TEST_F(UsbTest, OpenAndTransferRequestsAreChecked) {
    const uint32_t id = DeviceId(0);
    // Nothing opened yet.
    EXPECT_EQ(Out(client_, "identify\n").first, kInvalid);
    EXPECT_EQ(Status(In(client_, kBulkIn, 64)), kInvalid);
    EXPECT_EQ(Status(Request(client_, kClose)), kInvalid);

    EXPECT_EQ(Open(client_, id, 1), kInvalid);
    EXPECT_EQ(Open(client_, 0x7FFFFFFF), kNotFound);
    ASSERT_EQ(Open(client_, id), kOk);
    EXPECT_EQ(Open(client_, id), kInvalid);

    EXPECT_EQ(Out(client_, "identify\n", 1000, 0x02).first, kInvalid);
    EXPECT_EQ(Out(client_, "identify\n", 1000, kBulkIn).first, kInvalid);
    EXPECT_EQ(Status(In(client_, kBulkOut, 64)), kInvalid);
    EXPECT_EQ(Status(In(client_, 0x83, 64)), kInvalid);
    EXPECT_EQ(Status(In(client_, kBulkIn, 0)), kInvalid);
    EXPECT_EQ(Status(In(client_, kBulkIn, 65001)), kInvalid);
    EXPECT_EQ(Status(Request(client_, kCancel, {0x05})), kInvalid);

    EXPECT_EQ(Status(Request(client_, kClose)), kOk);
    EXPECT_EQ(Status(In(client_, kBulkIn, 64)), kInvalid);
    // A short payload closes the connection.
    ASSERT_TRUE(client_.Send(kOpen, {1, 2}, 99, kUsb));
    auto closed = client_.Receive(milliseconds(2000));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type, 0xFFFF);
}

// Opening claims the interface: a second opener is refused as busy until the
// first closes the device or its connection ends (a process that dies).
TEST_F(UsbTest, AnOpenDeviceIsRefusedToAnotherOpenerUntilItIsLetGo) {
    const uint32_t id = DeviceId(0);
    ASSERT_EQ(Open(client_, id), kOk);
    VhwClient second;
    ASSERT_TRUE(second.Connect(bench_->virtual_hw_path()));
    EXPECT_EQ(Open(second, id), kBusy);
    EXPECT_EQ(Ask(client_, "identify\n", kIdentify1234), kIdentify1234) << "the first opener lost the device";
    EXPECT_EQ(Status(Request(client_, kClose)), kOk);
    ASSERT_EQ(Open(second, id), kOk);
    EXPECT_EQ(Ask(second, "identify\n", kIdentify1234), kIdentify1234);
    // A connection that ends gives the device up with it.
    second.Close();
    EXPECT_EQ(Open(client_, id), kOk);
}

TEST_F(UsbTest, CommandLinesOnBulkOutAreAnsweredOnBulkInInWholePackets) {
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    ASSERT_GT(kIdentify1234.size(), 64u);
    ASSERT_EQ(Out(client_, "identify\n"), std::make_pair(kOk, 9u));
    // 100 asked: one whole packet; the rest, a short packet, comes with the next transfer.
    auto first = In(client_, kBulkIn, 100);
    ASSERT_EQ(Status(first), kOk);
    EXPECT_EQ(Text(first->payload), kIdentify1234.substr(0, 64));
    auto rest = In(client_, kBulkIn, 1024);
    ASSERT_EQ(Status(rest), kOk);
    EXPECT_EQ(Text(rest->payload), kIdentify1234.substr(64));

    // The empty line, a line over two writes, "\r\n", and two lines in one write.
    EXPECT_EQ(Ask(client_, "\n", "<ok/>\n"), "<ok/>\n");
    ASSERT_EQ(Out(client_, "iden").first, kOk);
    EXPECT_EQ(Ask(client_, "tify\r\n", kIdentify1234), kIdentify1234);
    const std::string two = "<error err=\"410\" err_msg=\"unknown command\"/>\n<ok/>\n";
    EXPECT_EQ(Ask(client_, "bogus\n\n", two), two);
    // Everything ready and more than asked: whole packets only. The first reply is held back until
    // the second is surely behind it.
    ASSERT_TRUE(bench_->SetFault("once late 200"));
    ASSERT_EQ(Out(client_, "identify\nidentify\n").first, kOk);
    std::string both = kIdentify1234 + kIdentify1234;
    auto packets = In(client_, kBulkIn, 150);
    ASSERT_EQ(Status(packets), kOk);
    EXPECT_EQ(Text(packets->payload), both.substr(0, 128));
    EXPECT_EQ(ReadBulk(client_, both.size() - 128), both.substr(128));
    EXPECT_EQ(bench_->Control("last-line"), "ok identify");
}

// A line past 64 KiB is skipped up to its end and refused, as on the TCP front.
TEST_F(UsbTest, OversizedLineIsRefusedAndTheNextOneAnswered) {
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    const std::string piece(60000, 'x');
    for (int i = 0; i < 2; ++i) ASSERT_EQ(Out(client_, piece), std::make_pair(kOk, 60000u));
    const std::string refused = "<error err=\"401\" err_msg=\"line too long\"/>\n";
    EXPECT_EQ(Ask(client_, "xx\n", refused), refused);
    EXPECT_EQ(Ask(client_, "\n", "<ok/>\n"), "<ok/>\n");
}

// Old type-16 bridges take NUL as the end of a line (and "\n" followed by NUL as one end); other
// bridges take NUL as a character of the line.
TEST_F(UsbTest, LineTerminatorFollowsTheBridgeFirmware) {
    struct Case {
        size_t bridge;
        std::string sent;
        std::string reply;
    };
    const std::string illegal = "<error err=\"402\" err_msg=\"illegal character in command\"/>\n";
    const Case cases[] = {
        {1, std::string("identify\0", 9), kIdentify777},
        {1, std::string("identify\n\0", 10), kIdentify777},
        {1, "identify\n", kIdentify777},
        {0, std::string("identify\0\n", 10), illegal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bridge " << c.bridge << " line of " << c.sent.size() << " bytes");
        VhwClient client;
        ASSERT_TRUE(client.Connect(bench_->virtual_hw_path()));
        ASSERT_EQ(Open(client, DeviceId(c.bridge)), kOk);
        EXPECT_EQ(Ask(client, c.sent, c.reply), c.reply);
        // Nothing more: no second reply for the NUL after a line feed.
        EXPECT_EQ(Status(In(client, kBulkIn, 64, 150)), kTimedOut);
    }
    // A modern bridge waits for its line feed.
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    ASSERT_EQ(Out(client_, std::string("identify\0", 9)).first, kOk);
    EXPECT_EQ(Status(In(client_, kBulkIn, 64, 150)), kTimedOut);
}

TEST_F(UsbTest, AttentionLinesComeOnTheInterruptEndpoint) {
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    const std::string config_ok = "<config status=\"ok\"/>\n", power_ok = "<power status=\"ok\"/>\n";
    EXPECT_EQ(Ask(client_, "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low\n", config_ok),
              config_ok);
    // Power-up raises the module's reset interrupt: the line goes low, reported after the reply.
    EXPECT_EQ(Ask(client_, "target=0 power on\n", power_ok), power_ok);
    EXPECT_EQ(ReadInterrupt(client_, kAttnLow.size() + 1), kAttnLow + "\n");
    // Nothing on bulk IN for it, nothing more on the interrupt endpoint.
    EXPECT_EQ(Status(In(client_, kBulkIn, 64, 100)), kTimedOut);
    EXPECT_EQ(Status(In(client_, kInterrupt, 64, 100)), kTimedOut);

    // The old bridge ends its own lines with NUL.
    VhwClient old;
    ASSERT_TRUE(old.Connect(bench_->virtual_hw_path()));
    ASSERT_EQ(Open(old, DeviceId(1)), kOk);
    ASSERT_EQ(bench_->Control("send-to 1 <trace msg=\"old\"/>"), "ok");
    EXPECT_EQ(ReadInterrupt(old, 19), std::string("<trace msg=\"old\"/>\0", 19));
}

TEST_F(UsbTest, InterruptChunksSplitLongLinesAndPackShortOnes) {
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    const std::string long_line = "<trace msg=\"" + std::string(100, 'x') + "\"/>";
    const std::string a = "<trace msg=\"a\"/>", b = "<trace msg=\"b\"/>";
    ASSERT_TRUE(bench_->SendUnsolicited(long_line));
    ASSERT_TRUE(bench_->SendUnsolicited(a));
    ASSERT_TRUE(bench_->SendUnsolicited(b));
    const std::string all = long_line + "\n" + a + "\n" + b + "\n";
    std::vector<size_t> sizes;
    EXPECT_EQ(ReadInterrupt(client_, all.size(), 64, &sizes), all);
    // Packed: 64, then the rest of the long line with both short lines (151 bytes in 3 chunks).
    EXPECT_EQ(sizes, (std::vector<size_t>{64, 64, all.size() - 128}));

    // Smaller chunks on request.
    ASSERT_EQ(bench_->Control("usb-fault 0 interrupt-chunk 10"), "ok");
    ASSERT_TRUE(bench_->SendUnsolicited(a));
    sizes.clear();
    EXPECT_EQ(ReadInterrupt(client_, a.size() + 1, 10, &sizes), a + "\n");
    EXPECT_EQ(sizes, (std::vector<size_t>{10, 7}));
    EXPECT_EQ(bench_->Control("usb-fault 0"), "ok interrupt-chunk 10");
}

TEST_F(UsbTest, TransfersTimeOutAtTheBench) {
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    for (uint8_t endpoint : {kBulkIn, kInterrupt}) {
        auto start = std::chrono::steady_clock::now();
        auto reply = In(client_, endpoint, 64, 120);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(Status(reply), kTimedOut);
        EXPECT_TRUE(reply && reply->payload.empty());
        EXPECT_GE(elapsed, milliseconds(110));
        EXPECT_LT(elapsed, milliseconds(2000));
    }
    // A held-back reply: the first transfer times out, the bytes wait for the next. Held back
    // 2 s, so the first transfer ends before them even when a loaded machine sends it late.
    ASSERT_TRUE(bench_->SetFault("once late 2000"));
    ASSERT_EQ(Out(client_, "\n").first, kOk);
    EXPECT_EQ(Status(In(client_, kBulkIn, 64, 100)), kTimedOut);
    auto late = In(client_, kBulkIn, 64, 5000);
    ASSERT_EQ(Status(late), kOk);
    EXPECT_EQ(Text(late->payload), "<ok/>\n");
}

TEST_F(UsbTest, CancelEndsTheWaitingTransfersOfItsEndpointFirst) {
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    ASSERT_TRUE(client_.Send(kIn, InPayload(kBulkIn, 64, kForever), 501, kUsb));
    ASSERT_TRUE(client_.Send(kIn, InPayload(kInterrupt, 64, kForever), 502, kUsb));
    ASSERT_TRUE(client_.Send(kIn, InPayload(kBulkIn, 512, kForever), 503, kUsb));
    ASSERT_TRUE(client_.Send(kCancel, {kBulkIn}, 504, kUsb));
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    for (int i = 0; i < 3; ++i) {
        auto message = client_.Receive(milliseconds(2000));
        ASSERT_TRUE(message);
        seen.emplace_back(message->request_id, message->status);
        if (message->request_id != 504) {
            EXPECT_EQ(message->type, kIn | 0x8000);
            EXPECT_TRUE(message->payload.empty());
        }
    }
    EXPECT_EQ(seen,
              (std::vector<std::pair<uint32_t, uint32_t>>{{501, kCancelled}, {503, kCancelled}, {504, kOk}}));
    // The interrupt transfer still waits and takes the next line.
    ASSERT_TRUE(bench_->SendUnsolicited("<trace msg=\"t\"/>"));
    auto chunk = client_.Receive(milliseconds(2000));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->request_id, 502u);
    EXPECT_EQ(Text(chunk->payload), "<trace msg=\"t\"/>\n");
}

TEST_F(UsbTest, UnplugEndsTransfersAndTellsWatchersThenPlugComesBackWithANewId) {
    const uint32_t id = DeviceId(0);
    VhwClient watcher;
    ASSERT_TRUE(watcher.Connect(bench_->virtual_hw_path()));
    ASSERT_EQ(Status(Request(watcher, kWatch)), kOk);
    ASSERT_EQ(Open(client_, id), kOk);
    ASSERT_TRUE(client_.Send(kIn, InPayload(kBulkIn, 64, kForever), 601, kUsb));
    ASSERT_TRUE(client_.Send(kIn, InPayload(kInterrupt, 64, kForever), 602, kUsb));
    ASSERT_EQ(bench_->Control("usb-fault 0 once stall-out"), "ok");
    Bytes stalled = {kBulkOut};
    PutU32(stalled, kForever);
    stalled.push_back('\n');
    ASSERT_TRUE(client_.Send(kOut, stalled, 603, kUsb));
    // The server has all three before the unplug when a later request is answered.
    ASSERT_EQ(Status(Request(client_, kList)), kOk);

    ASSERT_EQ(bench_->Control("usb-unplug 0"), "ok");
    std::vector<uint32_t> ended;
    for (int i = 0; i < 3; ++i) {
        auto reply = client_.Receive(milliseconds(2000));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, kDisconnected);
        ended.push_back(reply->request_id);
    }
    EXPECT_EQ(ended, (std::vector<uint32_t>{601, 602, 603}));
    for (VhwClient* client : {&client_, &watcher}) {
        auto removal = client->Event(kRemoval);
        ASSERT_TRUE(removal);
        EXPECT_EQ(removal->kind, kUsb);
        EXPECT_EQ(removal->payload, U32(id));
    }
    EXPECT_EQ(Out(client_, "\n").first, kDisconnected);
    EXPECT_EQ(Status(In(client_, kBulkIn, 64)), kDisconnected);
    EXPECT_EQ(Status(Request(client_, kDescribe, U32(id))), kNotFound);
    EXPECT_EQ(bench_->Control("usb-unplug 0"), "error usb device not plugged");
    EXPECT_EQ(Status(Request(client_, kClose)), kDisconnected);

    ASSERT_EQ(bench_->Control("usb-plug 0"), "ok");
    auto arrival = watcher.Event(kArrival);
    ASSERT_TRUE(arrival);
    const uint32_t again = DeviceId(0);
    EXPECT_NE(again, id);
    EXPECT_EQ(arrival->payload, Record(again, 0x0001, 0x0125, "1-1", "Vbench", "1234"));
    ASSERT_EQ(Open(client_, again), kOk);
    EXPECT_EQ(Ask(client_, "\n", "<ok/>\n"), "<ok/>\n");
}

TEST_F(UsbTest, AnotherBoardTakesTheSamePortOnlyWhenItIsFree) {
    VhwClient watcher;
    ASSERT_TRUE(watcher.Connect(bench_->virtual_hw_path()));
    ASSERT_EQ(Status(Request(watcher, kWatch)), kOk);
    EXPECT_EQ(bench_->Control("usb-plug 2"), "error usb location 1-1 is taken by bridge 0");
    ASSERT_EQ(bench_->Control("usb-unplug 0"), "ok");
    ASSERT_EQ(bench_->Control("usb-plug 2"), "ok");
    ASSERT_TRUE(watcher.Event(kRemoval));
    auto arrival = watcher.Event(kArrival);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->payload, Record(DeviceId(2), 0x0001, 0x0125, "1-1", "Vbench", "555"));
    ASSERT_EQ(Open(client_, DeviceId(2)), kOk);
    const std::string identify555 =
        "<identify id=\"12\" version=\"1.25\" tplx=\"1.15\" info=\"Hbx virtual bridge\" boardRevision=\"3\" "
        "serialNumber=\"555\"/>\n";
    EXPECT_EQ(Ask(client_, "identify\n", identify555), identify555);
    // Restore puts the scenario's board back.
    ASSERT_TRUE(bench_->Restore());
    EXPECT_EQ(bench_->Control("usb 2").substr(0, 13), "ok plugged=no");
    EXPECT_EQ(bench_->Control("usb 0").substr(0, 14), "ok plugged=yes");
}

TEST_F(UsbTest, DeviceFaults) {
    const uint32_t id = DeviceId(0);
    // Refused opens, once each.
    ASSERT_EQ(bench_->Control("usb-fault 0 once open-busy"), "ok");
    EXPECT_EQ(Open(client_, id), kBusy);
    ASSERT_EQ(bench_->Control("usb-fault 0 once open-denied"), "ok");
    EXPECT_EQ(Open(client_, id), kDenied);
    ASSERT_EQ(Open(client_, id), kOk);

    // A bulk OUT that never completes: its time-out ends it, or a cancel; the data is not taken.
    ASSERT_EQ(bench_->Control("usb-fault 0 count 2 stall-out"), "ok");
    EXPECT_EQ(Out(client_, "identify\n", 100).first, kTimedOut);
    ASSERT_TRUE(client_.Send(
        kOut,
        [] {
            Bytes payload = {kBulkOut};
            PutU32(payload, kForever);
            for (char c : std::string("identify\n")) payload.push_back(static_cast<uint8_t>(c));
            return payload;
        }(),
        701, kUsb));
    EXPECT_EQ(Status(client_.Receive(milliseconds(150))), 0xFFFFFFFF);
    ASSERT_TRUE(client_.Send(kCancel, {kBulkOut}, 702, kUsb));
    auto cancelled = client_.Receive(milliseconds(2000));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->request_id, 701u);
    EXPECT_EQ(cancelled->status, kCancelled);
    auto cancel = client_.Receive(milliseconds(2000));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->request_id, 702u);
    EXPECT_EQ(Status(In(client_, kBulkIn, 64, 100)), kTimedOut);

    // Zero-length packets before the data.
    ASSERT_EQ(bench_->Control("usb-fault 0 count 2 zero-length"), "ok");
    ASSERT_EQ(Out(client_, "\n").first, kOk);
    for (int i = 0; i < 2; ++i) {
        auto empty = In(client_, kBulkIn, 64);
        ASSERT_EQ(Status(empty), kOk);
        EXPECT_TRUE(empty->payload.empty());
    }
    EXPECT_EQ(ReadBulk(client_, 6), "<ok/>\n");

    // Without an interrupt endpoint.
    ASSERT_EQ(bench_->Control("usb-fault 0 no-interrupt"), "ok");
    auto record = Request(client_, kDescribe, U32(id));
    ASSERT_EQ(Status(record), kOk);
    ASSERT_EQ(record->payload.size(), Record(id, 1, 0x0125, "1-1", "Vbench", "1234").size() - 4);
    EXPECT_EQ(record->payload[record->payload.size() - 9], 2);
    EXPECT_EQ(Status(In(client_, kInterrupt, 64)), kInvalid);

    EXPECT_EQ(bench_->Control("usb-fault 0 bogus"), "error unknown usb fault bogus");
    EXPECT_EQ(bench_->Control("usb-fault 0 interrupt-chunk 65"), "error bad argument for interrupt-chunk");
}

// The bench's reply faults shape USB replies as they do TCP ones; "close" makes the bridge leave.
TEST_F(UsbTest, BridgeFaultsActOnUsbReplies) {
    ASSERT_EQ(Open(client_, DeviceId(0)), kOk);
    ASSERT_TRUE(bench_->SetFault("once malformed"));
    EXPECT_EQ(Ask(client_, "\n", "<ok\n"), "<ok\n");
    ASSERT_TRUE(bench_->SetFault("once split 3 30"));
    EXPECT_EQ(Ask(client_, "\n", "<ok/>\n"), "<ok/>\n");
    ASSERT_TRUE(bench_->SetFault("once close"));
    ASSERT_EQ(Out(client_, "\n").first, kOk);
    auto removal = client_.Event(kRemoval);
    ASSERT_TRUE(removal);
    EXPECT_EQ(bench_->Control("usb 0").substr(0, 13), "ok plugged=no");
}

}  // namespace
