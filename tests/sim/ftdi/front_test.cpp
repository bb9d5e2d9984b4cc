// The FTDI converters on the bench's virtual-hardware socket, checked with a client written from the
// protocol document: the device list and record, bytes both ways at the bridge's line settings,
// XON/XOFF, one user per converter, per-call failures and unplugging.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/bench_suite.h"
#include "sim/vhw_client.h"

namespace ftdi_front_test {

using orvane::test::BenchSuite;
using orvane::test::GetU32;
using orvane::test::PutU16;
using orvane::test::PutU32;
using orvane::test::U32;
using orvane::test::VhwClient;
using orvane::test::VhwMessage;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Talks to the bench's FTDI converters in raw protocol messages, while the control channel looks
// up device ids, injects faults and plugs or unplugs. A test opens a converter by id, sets its
// line, writes bytes, and gathers the bridge's answer from DATA events, which arrive apart from
// the replies. Order matters: writes need an open device, and the bridge answers only once baud
// rate and line format match its own. The bench is started once for the suite, while SetUp
// connects the client for each test.
constexpr uint8_t kFtdi = 3;
constexpr uint16_t kList = 1, kDescribe = 2, kOpen = 3, kWrite = 0x10, kSet = 0x11, kStatus = 0x12;
// These two arrive as events, not as replies to a request, and are awaited with Event.
constexpr uint16_t kData = 0x4001, kRemoval = 0x4003;
constexpr uint32_t kOk = 0, kDenied = 2, kBusy = 3, kDisconnected = 4, kInvalid = 5, kIoError = 6, kTimedOut = 8;
// Settings 4 (timeouts) and 6 (purge) are used as plain numbers in the fault test.
constexpr uint8_t kBaud = 1, kLine = 2, kFlow = 3, kLatency = 5;

// 0: the bridge 1234 behind a "Vexlo" converter; 1: a converter with nothing behind it and no
// description.
const char* kScenario = R"(
[bridge]
serial_number = 1234
build = 7
[ftdi]
bridge = 0
serial_number = FTVX01
location_id = 0x1100
[ftdi]
bridge = none
description =
product_id = 0x6015
)";

// Ends in a newline because it is compared with raw received bytes, not with a line already split
// off.
const std::string kIdentify1234 =
    "<identify id=\"12\" version=\"1.25.7\" tplx=\"1.15\" info=\"Hbx virtual bridge\" boardRevision=\"3\" "
    "serialNumber=\"1234\"/>\n";

// Writes a 16-bit length and then the bytes: "Vexlo" gives 5 and five bytes. A missing string is
// the length 0xFFFF alone, which differs from an empty one with length 0, so a real text must stay
// shorter than 65535 bytes.
void PutString(Bytes& out, const std::optional<std::string>& text) {
    if (!text) {
        PutU16(out, 0xFFFF);
        return;
    }
    PutU16(out, static_cast<uint16_t>(text->size()));
    out.insert(out.end(), text->begin(), text->end());
}

class FtdiTest : public BenchSuite<FtdiTest> {
  protected:
    static void SetUpTestSuite() { StartBenchWithText(kScenario); }
    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function; the wrapper stops
        // here too, before bench_ is used.
        ASSERT_NO_FATAL_FAILURE(BenchSuite::SetUp());
        ASSERT_TRUE(client_.Connect(bench_->virtual_hw_path()));
    }

    // Asks the bench on each call instead of keeping the id, since a converter gets a new one when
    // plugged in again. The index follows the order of the [ftdi] sections, from 0.
    static uint32_t DeviceId(size_t index) { return ControlDeviceId("ftdi " + std::to_string(index)); }
    // A missing reply becomes 0xFFFFFFFF, which matches none of the status constants, so a
    // comparison fails without touching an empty optional.
    static uint32_t Status(const std::optional<VhwMessage>& reply) { return reply ? reply->status : 0xFFFFFFFF; }

    uint32_t Open(VhwClient& client, size_t index) {
        Bytes payload = U32(DeviceId(index));
        payload.push_back(0);
        return Status(client.Request(kOpen, payload, kFtdi));
    }
    // The payload is nine bytes: the setting, its value and a second 32-bit value that is zero for
    // all settings used here.
    uint32_t Set(VhwClient& client, uint8_t setting, uint32_t value) {
        Bytes payload = {setting};
        PutU32(payload, value);
        PutU32(payload, 0);
        return Status(client.Request(kSet, payload, kFtdi));
    }
    // The bridge's line settings: 921600 baud, 8N1.
    void SetLine(VhwClient& client) {
        ASSERT_EQ(Set(client, kBaud, 921600), kOk);
        // The value is 0x0108: 8 data bits in the low byte and 1 in the next. The control channel
        // shows it as 8N1.
        ASSERT_EQ(Set(client, kLine, 8 | (1 << 8)), kOk);
    }
    // WRITE: the status and the count taken.
    std::pair<uint32_t, uint32_t> Write(VhwClient& client, const std::string& data, uint32_t timeout = 1000) {
        Bytes payload = U32(timeout);
        payload.insert(payload.end(), data.begin(), data.end());
        // The client waits five seconds longer than the converter, so a write that times out there
        // comes back as kTimedOut instead of as no reply.
        auto reply = client.Request(kWrite, payload, kFtdi, milliseconds(timeout + 5000));
        if (!reply) return {0xFFFFFFFF, 0};
        // A payload that is not four bytes long gives the count 0xFFFFFFFF, so it can't pass for
        // "0 bytes taken".
        return {reply->status, reply->payload.size() == 4 ? GetU32(reply->payload, 0) : 0xFFFFFFFF};
    }
    // DATA events until `count` bytes came or none within the time.
    std::string Received(VhwClient& client, size_t count, milliseconds wait = milliseconds(2000)) {
        std::string data;
        // Whole events are appended, so the result may exceed count. The wait starts anew for each
        // event; on silence, whatever came so far is returned, possibly nothing.
        while (data.size() < count) {
            auto event = client.Event(kData, wait);
            if (!event) break;
            data.append(event->payload.begin(), event->payload.end());
        }
        return data;
    }

    VhwClient client_;
};

TEST_F(FtdiTest, ListAndRecordsCarryDescriptionSerialAndLocation) {
    auto list = client_.Request(kList, {}, kFtdi);
    ASSERT_EQ(Status(list), kOk);
    // Twelve bytes hold the count and two four-byte device ids.
    ASSERT_EQ(list->payload.size(), 12u);
    EXPECT_EQ(GetU32(list->payload, 0), 2u);

    Bytes expected = U32(DeviceId(0));
    PutU16(expected, 0x0403);
    PutU16(expected, 0x6001);
    PutU32(expected, 0x1100);
    PutString(expected, std::string("ftdi-0"));
    PutString(expected, std::string("Vexlo"));
    PutString(expected, std::string("FTVX01"));
    auto record = client_.Request(kDescribe, U32(DeviceId(0)), kFtdi);
    ASSERT_EQ(Status(record), kOk);
    EXPECT_EQ(record->payload, expected);

    // The scenario gives this converter no serial number or location, so FT1 and 0x101 are the
    // bench's defaults. Its empty description must arrive as a missing string, not as one of
    // length 0.
    expected = U32(DeviceId(1));
    PutU16(expected, 0x0403);
    PutU16(expected, 0x6015);
    PutU32(expected, 0x101);
    PutString(expected, std::string("ftdi-1"));
    PutString(expected, std::nullopt);
    PutString(expected, std::string("FT1"));
    record = client_.Request(kDescribe, U32(DeviceId(1)), kFtdi);
    ASSERT_EQ(Status(record), kOk);
    EXPECT_EQ(record->payload, expected);
}

TEST_F(FtdiTest, BytesPassBothWaysOnlyAtTheBridgesLineSettings) {
    ASSERT_EQ(Open(client_, 0), kOk);
    // At the chip's power-up 9600 baud the bridge sees noise and answers nothing.
    EXPECT_EQ(Write(client_, "identify\n"), std::make_pair(kOk, 9u));
    // The write above reported all 9 bytes taken, so only this silence shows that the bridge could
    // not read them.
    EXPECT_EQ(Received(client_, 1, milliseconds(300)), "");
    ASSERT_NO_FATAL_FAILURE(SetLine(client_));
    // One line over two writes, a second in the same write as the first's end.
    EXPECT_EQ(Write(client_, "ident"), std::make_pair(kOk, 5u));
    // The first newline completes "identify"; the second is an empty line, answered with the six
    // bytes "<ok/>\n" that are added to the expected size below.
    EXPECT_EQ(Write(client_, "ify\n\n"), std::make_pair(kOk, 5u));
    EXPECT_EQ(Received(client_, kIdentify1234.size() + 6), kIdentify1234 + "<ok/>\n");
    EXPECT_NE(bench_->Control("ftdi 0").find("baud=921600 line=8N1 flow=none"), std::string::npos);
}

TEST_F(FtdiTest, XoffHoldsWritesOnlyWithXonXoffFlowControl) {
    ASSERT_EQ(Open(client_, 0), kOk);
    ASSERT_NO_FATAL_FAILURE(SetLine(client_));
    ASSERT_EQ(bench_->Control("ftdi-xoff 0"), "ok");
    // Without flow control the chip does not listen to XOFF.
    EXPECT_EQ(Write(client_, "\n"), std::make_pair(kOk, 1u));
    EXPECT_EQ(Received(client_, 6), "<ok/>\n");

    // Packs mode 3 with the XON character 0x11 and the XOFF character 0x13 into 0x131103. The XOFF
    // sent earlier counts from here on: the next write is held without a new one.
    ASSERT_EQ(Set(client_, kFlow, 3 | (0x11 << 8) | (0x13 << 16)), kOk);
    EXPECT_EQ(Write(client_, "\n", 150), std::make_pair(kTimedOut, 0u));
    // A held write goes on at XON.
    Bytes payload = U32(5000);
    payload.push_back('\n');
    // Sent without waiting, because the reply comes only after XON; id 900 ties the later reply to
    // this write. The 5000 ms timeout must outlast the 200 ms check that nothing arrives.
    ASSERT_TRUE(client_.Send(kWrite, payload, 900, kFtdi));
    EXPECT_FALSE(client_.Receive(milliseconds(200)));
    ASSERT_EQ(bench_->Control("ftdi-xon 0"), "ok");
    auto reply = client_.Receive(milliseconds(2000));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->request_id, 900u);
    EXPECT_EQ(reply->status, kOk);
    EXPECT_EQ(Received(client_, 6), "<ok/>\n");
}

TEST_F(FtdiTest, OneUserPerConverterAndPerCallFailures) {
    VhwClient other;
    ASSERT_TRUE(other.Connect(bench_->virtual_hw_path()));
    ASSERT_EQ(bench_->Control("ftdi-fault 0 once open-denied"), "ok");
    EXPECT_EQ(Open(client_, 0), kDenied);
    ASSERT_EQ(bench_->Control("ftdi-fault 0 once open-busy"), "ok");
    EXPECT_EQ(Open(client_, 0), kBusy);
    // The two injected refusals left the converter free, so this open succeeds; the busy answer to
    // the second client is then a real one.
    ASSERT_EQ(Open(client_, 0), kOk);
    EXPECT_EQ(Open(other, 0), kBusy);

    for (const auto& [name, setting] : {std::pair<const char*, uint8_t>{"baud", kBaud}, {"line", kLine},
                                        {"flow", kFlow}, {"timeouts", 4}, {"latency", kLatency}, {"purge", 6}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(bench_->Control(std::string("ftdi-fault 0 once fail ") + name), "ok");
        // The first call uses up the one-time fault and the second must succeed, so the value has
        // to be valid for each setting: 2 for latency, 1 for the others.
        EXPECT_EQ(Set(client_, setting, setting == kLatency ? 2 : 1), kIoError);
        EXPECT_EQ(Set(client_, setting, setting == kLatency ? 2 : 1), kOk);
    }
    EXPECT_EQ(Set(client_, 9, 1), kInvalid);
    ASSERT_EQ(bench_->Control("ftdi-fault 0 once list-fail"), "ok");
    // Listing needs no open device, so the client that was refused can do it.
    EXPECT_EQ(Status(other.Request(kList, {}, kFtdi)), kIoError);
    EXPECT_EQ(Status(other.Request(kList, {}, kFtdi)), kOk);
}

// STATUS tells the bytes still in the converter's transmit queue: none once a WRITE was
// taken by a converter that sends on; it needs the device open.
TEST_F(FtdiTest, StatusTellsTheTransmitQueue) {
    // Nothing is open on this connection yet, so the request is refused as invalid.
    EXPECT_EQ(Status(client_.Request(kStatus, {}, kFtdi)), kInvalid);
    ASSERT_EQ(Open(client_, 0), kOk);
    ASSERT_NO_FATAL_FAILURE(SetLine(client_));
    EXPECT_EQ(Write(client_, "\n"), std::make_pair(kOk, 1u));
    auto reply = client_.Request(kStatus, {}, kFtdi);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, kOk);
    ASSERT_EQ(reply->payload.size(), 4u);
    EXPECT_EQ(GetU32(reply->payload, 0), 0u);
}

TEST_F(FtdiTest, UnpluggingEndsTheOpenDevice) {
    ASSERT_EQ(Open(client_, 0), kOk);
    // Taken before unplugging, since the removal event carries the old id.
    const uint32_t id = DeviceId(0);
    ASSERT_EQ(bench_->Control("ftdi-unplug 0"), "ok");
    auto removal = client_.Event(kRemoval);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->payload, U32(id));
    // The socket stays up after the removal; only calls on the lost device fail.
    EXPECT_EQ(Write(client_, "\n").first, kDisconnected);
    ASSERT_EQ(bench_->Control("ftdi-plug 0"), "ok");
    // The same converter returns under a new id, so an id kept from before can't be used to open
    // it again.
    EXPECT_NE(DeviceId(0), id);
}

}  // namespace
