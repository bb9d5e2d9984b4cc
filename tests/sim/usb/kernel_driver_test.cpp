// The bridges bound to the maker's kernel driver (kind 4) on the bench's virtual-hardware socket,
// checked with a client written from the protocol document: the device record, the exclusive open,
// pipes, the control codes with the identify record's exact bytes, interrupt data and its events,
// custom events and removal.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/bench_suite.h"
#include "sim/vhw_client.h"

namespace kernel_driver_test {

using orvane::test::BenchSuite;
using orvane::test::GetU32;
using orvane::test::PutU16;
using orvane::test::PutU32;
using orvane::test::U32;
using orvane::test::VhwClient;
using orvane::test::VhwMessage;
using Bytes = std::vector<uint8_t>;

// The kind is the second byte of each packet's header. Both kinds share one socket, so the same
// request type reaches different bridges depending on this byte.
constexpr uint8_t kKernelDriver = 4, kUsb = 2;
constexpr uint16_t kList = 1, kDescribe = 2, kOpen = 3, kOut = 0x10, kIn = 0x11, kOpenPipe = 0x20, kIoctl = 0x21;
constexpr uint16_t kRemoval = 0x4003, kInterrupt = 0x4004, kCustom = 0x4005;
// These codes are compared with the header's status field, so their values are part of the wire
// protocol and can't be renumbered here.
constexpr uint32_t kOk = 0, kNotFound = 1, kBusy = 3, kDisconnected = 4, kInvalid = 5, kIoError = 6,
                   kNotSupported = 7;
// The tests write to PIPE00 with kOut and read from PIPE01 with kIn; as in USB endpoint addresses,
// the set high bit marks the direction towards the host.
constexpr uint8_t kPipe00 = 0x01, kPipe01 = 0x81;

// 0: a kernel-driver bridge (serial 1234, build 7). 1: a WinUSB bridge.
const char* kScenario = R"(
[bridge]
serial_number = 1234
build = 7
usb_driver = kernel
[bridge]
serial_number = 42
tcp = off
)";

// One bench serves the whole suite, while gtest builds a new fixture for each test. So client_
// starts unconnected every time, and the previous test's connection was closed by its destructor.
// Tests send requests through Request and Ioctl, which fix the kind to the kernel driver, and set
// faults or raise events through bench_->Control.
class KernelDriverTest : public BenchSuite<KernelDriverTest> {
  protected:
    // The order of the [bridge] sections matters: the tests address the kernel-driver bridge as 0
    // and the WinUSB bridge as 1.
    static void SetUpTestSuite() { StartBenchWithText(kScenario); }
    void SetUp() override {
        // A fatal failure inside the base SetUp only returns from that function, so without this
        // wrapper the lines below would go on to use bench_.
        ASSERT_NO_FATAL_FAILURE(BenchSuite::SetUp());
        ASSERT_TRUE(bench_->SetFault("none"));
        ASSERT_TRUE(client_.Connect(bench_->virtual_hw_path()));
    }
    // A missing reply becomes 0xFFFFFFFF, which equals none of the status codes above. A time-out
    // therefore fails the comparison instead of dereferencing an empty optional.
    static uint32_t Status(const std::optional<VhwMessage>& reply) { return reply ? reply->status : 0xFFFFFFFF; }
    std::optional<VhwMessage> Request(VhwClient& client, uint16_t type, const Bytes& payload = {}) {
        return client.Request(type, payload, kKernelDriver);
    }
    // The payload is the control code, the output length and then the raw input. For example,
    // Ioctl(client, 0x220010, 0, U32(7)) sends 10 00 22 00, 00 00 00 00, 07 00 00 00.
    std::optional<VhwMessage> Ioctl(VhwClient& client, uint32_t code, uint32_t out_length, const Bytes& input = {}) {
        Bytes payload = U32(code);
        PutU32(payload, out_length);
        payload.insert(payload.end(), input.begin(), input.end());
        return Request(client, kIoctl, payload);
    }
    // Opens bridge 0's device and both pipes on `client`.
    void OpenAll(VhwClient& client) {
        // The device has to be opened before its pipes, because a pipe open on a connection
        // without the device is answered with kInvalid.
        ASSERT_EQ(Status(Request(client, kOpen, U32(ControlDeviceId("usb 0")))), kOk);
        ASSERT_EQ(Status(Request(client, kOpenPipe, {kPipe01})), kOk);
        ASSERT_EQ(Status(Request(client, kOpenPipe, {kPipe00})), kOk);
    }

    VhwClient client_;
};

TEST_F(KernelDriverTest, ListsOnlyDriverBridgesWithTheirRecord) {
    const uint32_t id = ControlDeviceId("usb 0");
    auto list = Request(client_, kList);
    ASSERT_EQ(Status(list), kOk);
    EXPECT_EQ(list->kind, kKernelDriver);
    // A list is a 4-byte count followed by one 4-byte id per device, so a single device gives 8
    // bytes.
    ASSERT_EQ(list->payload.size(), 8u);
    EXPECT_EQ(GetU32(list->payload, 0), 1u);
    EXPECT_EQ(GetU32(list->payload, 4), id);
    // The expected record is built field by field: id, three 16-bit numbers, then two strings that
    // each follow a 16-bit length. That makes 4 + 6 + 2 + 3 + 2 + 4 = 21 bytes. The layout has no
    // bus or descriptor field, so ParseDeviceRecord doesn't apply to it.
    Bytes record = U32(id);
    PutU16(record, 0x1209);
    PutU16(record, 0x0001);
    PutU16(record, 0x0125);
    PutU16(record, 3);
    record.insert(record.end(), {'1', '-', '1'});
    PutU16(record, 4);
    record.insert(record.end(), {'1', '2', '3', '4'});
    auto reply = Request(client_, kDescribe, U32(id));
    ASSERT_EQ(Status(reply), kOk);
    EXPECT_EQ(reply->payload, record);
    // The WinUSB bridge is kind 2 only.
    EXPECT_EQ(Status(Request(client_, kDescribe, U32(ControlDeviceId("usb 1")))), kNotFound);
    // This calls the client directly because the fixture's Request would send the kernel-driver
    // kind.
    auto usb = client_.Request(kList, {}, kUsb);
    ASSERT_EQ(Status(usb), kOk);
    EXPECT_EQ(GetU32(usb->payload, 0), 1u);
}

TEST_F(KernelDriverTest, IdentifyRecordAndItsSizes) {
    OpenAll(client_);
    // The full record is 4 leading bytes, four 32-bit numbers, 100 bytes of text and three more
    // 32-bit numbers: 4 + 16 + 100 + 12 = 132.
    Bytes expected = {18, 0, 0, 0};
    for (uint32_t v : {1u, 25u, 1u, 15u}) PutU32(expected, v);
    std::string info = "Hbx virtual bridge";
    // The text fills a fixed field: its 18 characters are followed by 82 zero bytes, so the
    // numbers after it start at offset 120.
    info.resize(100, '\0');
    expected.insert(expected.end(), info.begin(), info.end());
    // The last two numbers are the serial number and build from kScenario and must change along
    // with it.
    for (uint32_t v : {3u, 1234u, 7u}) PutU32(expected, v);
    ASSERT_EQ(expected.size(), 132u);
    auto reply = Ioctl(client_, 0x22000C, 132);
    ASSERT_EQ(Status(reply), kOk);
    EXPECT_EQ(reply->payload, expected);
    // A 120-byte request is answered with the start of the same record, cut just before the last
    // three numbers. A 100-byte request, which would end inside the text, is refused.
    reply = Ioctl(client_, 0x22000C, 120);
    ASSERT_EQ(Status(reply), kOk);
    EXPECT_EQ(reply->payload, Bytes(expected.begin(), expected.begin() + 120));
    EXPECT_EQ(Status(Ioctl(client_, 0x22000C, 100)), kInvalid);
    // An older driver refuses the full record, then also the 128-byte one.
    ASSERT_EQ(bench_->Control("usb-fault 0 identify-max 128"), "ok");
    // A length above the cap is refused outright, not shortened to fit, so a caller has to retry
    // with a smaller one: 132, then 128, then 120.
    EXPECT_EQ(Status(Ioctl(client_, 0x22000C, 132)), kInvalid);
    EXPECT_EQ(Status(Ioctl(client_, 0x22000C, 128)), kOk);
    ASSERT_EQ(bench_->Control("usb-fault 0 identify-max 120"), "ok");
    EXPECT_EQ(Status(Ioctl(client_, 0x22000C, 128)), kInvalid);
    EXPECT_EQ(Status(Ioctl(client_, 0x22000C, 120)), kOk);
    auto query = Ioctl(client_, 0x224020, 1);
    ASSERT_EQ(Status(query), kOk);
    EXPECT_EQ(query->payload, Bytes{1});
    // An unknown control code has its own status, distinct from the kInvalid given for a bad
    // length.
    EXPECT_EQ(Status(Ioctl(client_, 0x123456, 4)), kNotSupported);
}

TEST_F(KernelDriverTest, ExclusiveOpenPipesAndLines) {
    const uint32_t id = ControlDeviceId("usb 0");
    // Nothing before the device is open; pipes only once opened.
    EXPECT_EQ(Status(Request(client_, kOpenPipe, {kPipe01})), kInvalid);
    ASSERT_EQ(Status(Request(client_, kOpen, U32(id))), kOk);
    // The write payload is the pipe, a 32-bit 1000 and the data, here one newline. The same bytes
    // are refused now and accepted further down, which shows that the pipe's state decided and not
    // the payload.
    Bytes out = {kPipe00};
    PutU32(out, 1000);
    out.push_back('\n');
    EXPECT_EQ(Status(Request(client_, kOut, out)), kInvalid);  // PIPE00 not opened yet
    // The fault applies once: the first open of PIPE00 fails and the identical retry succeeds.
    ASSERT_EQ(bench_->Control("usb-fault 0 once pipe-open-fail"), "ok");
    EXPECT_EQ(Status(Request(client_, kOpenPipe, {kPipe00})), kNotFound);
    ASSERT_EQ(Status(Request(client_, kOpenPipe, {kPipe00})), kOk);
    ASSERT_EQ(Status(Request(client_, kOpenPipe, {kPipe01})), kOk);
    // With the device open, a pipe address it doesn't have gives kNotFound, while the same request
    // before the open gave kInvalid.
    EXPECT_EQ(Status(Request(client_, kOpenPipe, {0x82})), kNotFound);

    // A second open of the device is refused while this one holds it.
    VhwClient other;
    // The second open must come from another connection, since the test is about one client
    // holding the device against another.
    ASSERT_TRUE(other.Connect(bench_->virtual_hw_path()));
    EXPECT_EQ(Status(other.Request(kOpen, U32(id), kKernelDriver)), kBusy);

    auto taken = Request(client_, kOut, out);
    ASSERT_EQ(Status(taken), kOk);
    // The count covers the data alone: 1 for the newline, not 6 for the whole payload.
    EXPECT_EQ(GetU32(taken->payload, 0), 1u);
    Bytes in = {kPipe01};
    PutU32(in, 64);
    PutU32(in, 2000);
    auto reply = Request(client_, kIn, in);
    ASSERT_EQ(Status(reply), kOk);
    EXPECT_EQ(std::string(reply->payload.begin(), reply->payload.end()), "<ok/>\n");
}

TEST_F(KernelDriverTest, InterruptDataIsSignalledAndRead) {
    OpenAll(client_);
    // Before interrupt connect nothing is signalled.
    ASSERT_TRUE(bench_->SendUnsolicited("<trace msg=\"a\"/>"));
    // A check that nothing arrives always waits out its full time, so it uses 200 ms instead of
    // the default 3000.
    EXPECT_FALSE(client_.Event(kInterrupt, std::chrono::milliseconds(200)));
    EXPECT_EQ(Status(Ioctl(client_, 0x220010, 0)), kInvalid);  // the event token is 4 bytes
    // The trace was sent before this connect, so the event that follows shows that waiting data is
    // signalled on connecting, not just data that arrives later.
    ASSERT_EQ(Status(Ioctl(client_, 0x220010, 0, U32(7))), kOk);
    ASSERT_TRUE(client_.Event(kInterrupt));  // the data already waiting
    std::string data;
    // The line may come in several chunks, so reads are joined until 17 bytes are there: 16
    // characters and the newline. The limit of four reads makes missing data fail the comparison
    // below instead of looping forever.
    for (int i = 0; i < 4 && data.size() < 17; ++i) {
        auto chunk = Ioctl(client_, 0x224018, 64);
        ASSERT_EQ(Status(chunk), kOk);
        EXPECT_LE(chunk->payload.size(), 64u);
        data.append(chunk->payload.begin(), chunk->payload.end());
    }
    EXPECT_EQ(data, "<trace msg=\"a\"/>\n");
    // Reading with nothing left succeeds with an empty payload; it is not an error.
    auto empty = Ioctl(client_, 0x224018, 64);
    ASSERT_EQ(Status(empty), kOk);
    EXPECT_TRUE(empty->payload.empty());
    // After this call new data is no longer signalled, which the next trace shows.
    ASSERT_EQ(Status(Ioctl(client_, 0x220014, 0)), kOk);
    ASSERT_TRUE(bench_->SendUnsolicited("<trace msg=\"b\"/>"));
    EXPECT_FALSE(client_.Event(kInterrupt, std::chrono::milliseconds(200)));

    ASSERT_EQ(bench_->Control("usb-fault 0 once interrupt-connect-refused"), "ok");
    // The token is the same valid one as before, so the status comes from the injected refusal and
    // not from the input check.
    EXPECT_EQ(Status(Ioctl(client_, 0x220010, 0, U32(7))), kIoError);
}

TEST_F(KernelDriverTest, CustomEventsAndRemoval) {
    // This has to run before OpenAll, because the refusal depends on the device not being open
    // yet.
    EXPECT_EQ(bench_->Control("usb-event 0 removal-request"), "error kernel-driver device not open");
    EXPECT_EQ(bench_->Control("usb-event 1 removal-request"), "error bridge 1 is not a kernel-driver device");
    OpenAll(client_);
    ASSERT_EQ(bench_->Control("usb-event 0 removal-request"), "ok");
    auto event = client_.Event(kCustom);
    ASSERT_TRUE(event);
    // A custom event carries 16 identifying bytes, a 32-bit data length and the data. This one has
    // length 0 and so ends after 20 bytes.
    const Bytes removalRequest = {0x6C, 0xCA, 0x30, 0x69, 0x13, 0x78, 0xD5, 0x40, 0xBB, 0x10,
                                  0x4A, 0x87, 0xC0, 0x76, 0xEF, 0x65, 0,    0,    0,    0};
    EXPECT_EQ(event->payload, removalRequest);
    ASSERT_EQ(bench_->Control("usb-event 0 text hello"), "ok");
    event = client_.Event(kCustom);
    ASSERT_TRUE(event);
    Bytes text = {0xBC, 0x03, 0xB3, 0x4E, 0xE0, 0x0D, 0xBC, 0x43, 0xB6, 0x50, 0x30, 0x24, 0x31, 0x82, 0xCA, 0xCE};
    // The length counts the newline that the bench adds to the text: 5 + 1 = 6, for a payload of
    // 26 bytes.
    PutU32(text, 6);
    text.insert(text.end(), {'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(event->payload, text);

    const uint32_t id = ControlDeviceId("usb 0");
    ASSERT_EQ(bench_->Control("usb-unplug 0"), "ok");
    auto removal = client_.Event(kRemoval);
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->kind, kKernelDriver);
    EXPECT_EQ(removal->payload, U32(id));
    // The device was open when it was unplugged, and its connection still gets a reply, with
    // kDisconnected as the status.
    EXPECT_EQ(Status(Ioctl(client_, 0x22000C, 132)), kDisconnected);
}

}  // namespace kernel_driver_test
