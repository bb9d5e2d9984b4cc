// HID touch devices on the bench's virtual-hardware socket, checked with a client written from the
// protocol document: enumeration, report descriptors, register transfers in both dialects, attention,
// feature reports, plugging and the fault knobs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sim/bench_suite.h"
#include "sim/vhw_client.h"
#include "support/timing.h"

namespace hid_device_test {

using orvane::test::BenchSuite;
using orvane::test::GetU32;
using orvane::test::ParseDeviceRecord;
using orvane::test::PutU16;
using orvane::test::PutU32;
using orvane::test::U32;
using orvane::test::VbenchHid;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using orvane::test::VhwClient;
using orvane::test::VhwMessage;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Request types of the socket protocol. A reply carries its request's type with 0x8000 set: the
// list request 1 is answered as 0x8001, the write request 5 as 0x8005.
constexpr uint16_t kList = 1, kDescribe = 2, kOpen = 3, kClose = 4, kWrite = 5, kGetFeature = 6,
                   kSetFeature = 7, kWatch = 8;
// Events, which arrive without a request. Input goes to connections that opened the device,
// arrivals to those that sent kWatch, and removals to both.
constexpr uint16_t kInput = 0x4001, kArrival = 0x4002, kRemoval = 0x4003;

// Several tests take the next input event unfiltered and expect it to be the one they caused, so
// the fixture's devices run with the reset interrupt off.
VbenchModule QuietModule() {
    VbenchModule module;
    module.reset_interrupt = false;
    return module;
}

// 0: USB, RMI form, 64-byte reports. 1: I2C, SPB form, 32-byte input and 40-byte output reports.
// 2: bridge-lite that refuses its first mode set and announces its identity. 3: not plugged in.
VbenchScenario HidScenario() {
    VbenchScenario scenario;
    scenario.bridges.clear();
    VbenchHid usb;
    usb.serial_number = "S123";
    usb.module = QuietModule();
    VbenchHid i2c;
    i2c.bus = "i2c";
    i2c.product_id = 0x0002;
    i2c.input_length = 32;
    // Input and output lengths differ on this device, giving 36 data bytes per write report (40 -
    // 4) but 30 per data report (32 - 2), so a mix-up of the two shows in the transfer tests.
    i2c.output_length = 40;
    // An absent string differs from an empty one: the describe test expects no manufacturer at all
    // in this device's record.
    i2c.manufacturer.reset();
    i2c.module = QuietModule();
    VbenchHid lite;
    lite.kind = "bridge-lite";
    lite.product_id = 0x0003;
    // Used up by the first mode set: the bridge-lite test sees status 6 once, and the same request
    // then succeeds.
    lite.refuse_first_mode_set = true;
    lite.extended_feature = true;
    lite.module = QuietModule();
    VbenchHid away;
    // Unplugged devices keep their index on the control channel, so DeviceId(3) still yields an
    // ID, while the list and describe requests leave the device out.
    away.plugged = false;
    away.location = "usb-9";
    // The order is a contract: the position here is the index in "hid 0" and "hid:0" and the
    // argument of DeviceId and Open.
    scenario.hid_devices = {usb, i2c, lite, away};
    return scenario;
}

// Fixture whose tests share one bench started with HidScenario, while each test gets its own
// client_ and connection, because gtest builds a new fixture object per test.
class HidTest : public BenchSuite<HidTest> {
  protected:
    static void SetUpTestSuite() { StartBench(HidScenario()); }
    void SetUp() override {
        // A fatal failure inside a called function returns only from that function. The wrapper
        // stops SetUp here as well, before bench_ is used.
        ASSERT_NO_FATAL_FAILURE(BenchSuite::SetUp());
        ASSERT_TRUE(client_.Connect(bench_->virtual_hw_path()));
    }

    // The ID of the device at scenario index `index` (its location is "hid-<index>").
    uint32_t DeviceId(size_t index) { return ControlDeviceId("hid " + std::to_string(index)); }
    // An open request is the 32-bit device ID followed by a mode byte: 0 allows writes, 1 is
    // query-only. The ID is looked up on each call because plugging a device in again gives it a
    // new one. A failed assertion leaves only this helper, and the calling test goes on.
    void Open(size_t index, uint8_t mode = 0) {
        Bytes payload = U32(DeviceId(index));
        payload.push_back(mode);
        auto reply = client_.Request(kOpen, payload);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 0u);
    }
    // Sends one output report padded to `length`; answers the status and the bytes taken.
    std::pair<uint32_t, uint32_t> Output(Bytes report, size_t length) {
        // The report is taken by value, so the caller's short vector stays unpadded and can be
        // sent again. A report longer than `length` would be cut here, which is why the oversize
        // test calls Request directly.
        report.resize(length, 0);
        auto reply = client_.Request(kWrite, report);
        // No reply becomes a status that none of the tests expects, so a timeout fails the
        // caller's comparison.
        if (!reply) return {0xFFFFFFFF, 0};
        // The reply's payload starts with the number of bytes taken. A refusal without that number
        // counts as 0 bytes.
        return {reply->status, reply->payload.size() >= 4 ? GetU32(reply->payload, 0) : 0};
    }
    // Waits for an input report with the given ID and drops those with other IDs, which later
    // calls can't get back. The timeout starts anew for each event, so it bounds the gap between
    // events and not the whole wait.
    std::optional<Bytes> NextInput(uint8_t id, milliseconds timeout = milliseconds(3000)) {
        for (;;) {
            auto event = client_.Event(kInput, timeout);
            if (!event || event->type != kInput) return std::nullopt;
            if (!event->payload.empty() && event->payload[0] == id) return event->payload;
        }
    }

    // Register writes as the document lays them out: M = output length - 4 data bytes per report.
    void WriteRegisters(bool spb, size_t out_length, uint16_t address, const Bytes& data) {
        // The four bytes taken off are report ID, count and the two address bytes, which leaves 60
        // data bytes of 64 and 36 of 40.
        const size_t m = out_length - 4;
        // Every report of a transfer repeats the start address, low byte first. It doesn't move on
        // with the data, so the device has to keep the position itself.
        auto header = [&](uint8_t count) {
            return Bytes{0x09, count, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
        };
        size_t sent = 0;
        const size_t n = data.size();
        Bytes first;
        // The whole write fits one report. The limit of 255 matters only for output reports longer
        // than 258 bytes, because a count byte of 0xFF announces the long form in the RMI dialect.
        if (n <= m && n < 255) {
            first = header(static_cast<uint8_t>(n));
            first.insert(first.end(), data.begin(), data.end());
            sent = n;
        } else if (!spb && n >= 255) {
            // Long RMI form: 0xFF, then the total as 16 bits, and no data. `sent` stays 0, so the
            // loop below carries everything: 255 bytes take this report, four of 60 and one of 15.
            first = header(0xFF);
            PutU16(first, static_cast<uint16_t>(n));
        } else if (spb && n >= 256) {
            // Long SPB form: count 0, then the 16-bit total, which takes two bytes from the data
            // area. With 40-byte reports the first carries 34 bytes; of 256 bytes 222 remain, sent
            // as six reports of 36 and one of 6.
            first = header(0);
            PutU16(first, static_cast<uint16_t>(n));
            sent = m - 2;
            first.insert(first.end(), data.begin(), data.begin() + sent);
        } else {
            // The total still fits the count byte but not the report. The first count names the
            // whole transfer, not this report's share: 61 bytes over USB go as count 61 with 60
            // bytes, then count 1 with the last one. SPB writes of 255 bytes come here too.
            first = header(static_cast<uint8_t>(n));
            sent = m;
            first.insert(first.end(), data.begin(), data.begin() + m);
        }
        ASSERT_EQ(Output(first, out_length), std::make_pair(0u, uint32_t(out_length)));
        while (sent < n) {
            // Unlike the first report, a continuation's count is its own share, so the last one
            // may be short and Output pads it with zeros.
            size_t chunk = std::min(m, n - sent);
            Bytes next = header(static_cast<uint8_t>(chunk));
            next.insert(next.end(), data.begin() + sent, data.begin() + sent + chunk);
            ASSERT_EQ(Output(next, out_length).first, 0u);
            sent += chunk;
        }
    }
    // A read request, then data reports until `n` bytes came; every report is checked whole.
    Bytes ReadRegisters(bool spb, size_t out_length, size_t in_length, uint16_t address, size_t n) {
        Bytes request = {0x0A, 0, static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8)};
        // The dialects reserve different count values, so the limit differs by one. A read of 255
        // bytes is a plain count 0xFF in SPB form, but 0xFF followed by FF 00 in RMI form.
        if (spb ? n < 256 : n < 255) {
            request[1] = static_cast<uint8_t>(n);
        } else {
            request[1] = spb ? 0 : 0xFF;
            PutU16(request, static_cast<uint16_t>(n));
        }
        // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
        // that return void.
        EXPECT_EQ(Output(request, out_length).first, 0u);
        Bytes data;
        // Each data report spends two bytes on ID and count, leaving 62 data bytes of 64 and 30 of
        // 32.
        const size_t c = in_length - 2;
        while (data.size() < n) {
            auto report = NextInput(0x0B);
            if (!report) {
                ADD_FAILURE() << "no data report after " << data.size() << " of " << n << " bytes";
                // Leaving with what has come keeps the loop from waiting forever, and the short
                // result then fails the caller's comparison as well.
                break;
            }
            EXPECT_EQ(report->size(), in_length);
            // Every report but the last must be full: 63 bytes over USB are expected as 62 and 1.
            size_t expected = std::min(c, n - data.size());
            EXPECT_EQ((*report)[1], expected);
            data.insert(data.end(), report->begin() + 2, report->begin() + 2 + expected);
            // Zero padding after the data.
            EXPECT_TRUE(
                std::all_of(report->begin() + 2 + expected, report->end(), [](uint8_t b) { return b == 0; }));
        }
        return data;
    }

    VhwClient client_;
};

TEST_F(HidTest, ListsPluggedDevicesAndDescribesThem) {
    auto list = client_.Request(kList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->type, 0x8001);
    // A 32-bit device count followed by one 32-bit ID per plugged device: 4 + 3 * 4 = 16. The
    // first ID is therefore at offset 4, where the scenario tests below read it.
    ASSERT_EQ(list->payload.size(), 16u);
    EXPECT_EQ(GetU32(list->payload, 0), 3u);

    auto reply = client_.Request(kDescribe, U32(DeviceId(0)));
    ASSERT_TRUE(reply);
    auto usb = ParseDeviceRecord(reply->payload);
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->vendor_id, 0x1209);
    EXPECT_EQ(usb->product_id, 0x0001);
    EXPECT_EQ(usb->version, 0x0100);
    // The bus numbers are those of Linux's input.h: 0x03 for USB and, below, 0x18 for I2C.
    EXPECT_EQ(usb->bus, 0x03u);
    EXPECT_EQ(usb->location, "hid-0");
    EXPECT_EQ(usb->manufacturer, "Vbench");
    EXPECT_EQ(usb->product, "Vbench HID touch");
    EXPECT_EQ(usb->serial_number, "S123");

    reply = client_.Request(kDescribe, U32(DeviceId(1)));
    auto i2c = ParseDeviceRecord(reply->payload);
    ASSERT_TRUE(i2c);
    EXPECT_EQ(i2c->bus, 0x18u);
    EXPECT_FALSE(i2c->manufacturer);
    // The scenario gives this device no serial number, so the record must report it as absent and
    // not as an empty string.
    EXPECT_FALSE(i2c->serial_number);

    // The unplugged device is not found.
    reply = client_.Request(kDescribe, U32(DeviceId(3)));
    ASSERT_TRUE(reply);
    // Status 1 means that no plugged device has this ID; it comes back again below for an ID that
    // a replug made stale.
    EXPECT_EQ(reply->status, 1u);
    EXPECT_TRUE(reply->payload.empty());
}

TEST_F(HidTest, DescriptorDeclaresTheVendorReportsThenFingerAndPen) {
    auto usb = ParseDeviceRecord(client_.Request(kDescribe, U32(DeviceId(0)))->payload);
    ASSERT_TRUE(usb);
    // The counts leave out the report ID byte, so a 64-byte report is declared as 0x3F = 63 bytes.
    // The logical maximum 255 takes the two-byte item 26 FF 00, because HID reads a one-byte FF as
    // -1.
    const Bytes vendor = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF,
        0x00, 0x75, 0x08, 0x85, 0x09, 0x09, 0x02, 0x95, 0x3F, 0x91, 0x02,  // output 0x09, 63 bytes
        0x85, 0x0A, 0x09, 0x03, 0x95, 0x3F, 0x91, 0x02,                    // output 0x0A
        0x85, 0x0B, 0x09, 0x04, 0x95, 0x3F, 0x81, 0x02,                    // input 0x0B
        0x85, 0x0C, 0x09, 0x05, 0x95, 0x3F, 0x81, 0x02,                    // input 0x0C
        0x85, 0x0F, 0x09, 0x06, 0x95, 0x04, 0xB1, 0x02,                    // feature 0x0F, 4 bytes
        0xC0};
    // Has to be fatal, because the iterators below step vendor.size() bytes into the descriptor.
    ASSERT_GT(usb->descriptor.size(), vendor.size());
    EXPECT_EQ(Bytes(usb->descriptor.begin(), usb->descriptor.begin() + vendor.size()), vendor);
    // The touch-screen collection follows with report 0x01, the pen collection with 0x05.
    const Bytes finger = {0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x01};
    // The finger collection must start right behind the vendor bytes. The pen collection is only
    // searched for, so its position is left open.
    EXPECT_EQ(Bytes(usb->descriptor.begin() + vendor.size(), usb->descriptor.begin() + vendor.size() + 8),
              finger);
    const Bytes pen = {0x05, 0x0D, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x05};
    EXPECT_NE(std::search(usb->descriptor.begin(), usb->descriptor.end(), pen.begin(), pen.end()),
              usb->descriptor.end());
    // Collections balance.
    EXPECT_EQ(std::count(usb->descriptor.begin(), usb->descriptor.end(), 0xC0),
              std::count(usb->descriptor.begin(), usb->descriptor.end(), 0xA1));

    // The bridge-lite kind adds feature report 0x0E.
    auto lite = ParseDeviceRecord(client_.Request(kDescribe, U32(DeviceId(2)))->payload);
    const Bytes config = {0x85, 0x0E, 0x09, 0x07, 0x95, 0x04, 0xB1, 0x02};
    EXPECT_NE(std::search(lite->descriptor.begin(), lite->descriptor.end(), config.begin(), config.end()),
              lite->descriptor.end());
    // The report must be missing from the plain USB device, so that a client can tell the kinds
    // apart by their descriptors.
    EXPECT_EQ(std::search(usb->descriptor.begin(), usb->descriptor.end(), config.begin(), config.end()),
              usb->descriptor.end());
}

// Strings given in hexadecimal reach the device's description byte for byte,
// control characters included.
TEST(HidScenarioTest, StringsInHexadecimalAreTheDevicesStringsByteForByte) {
    VbenchProcess bench;
    ASSERT_TRUE(bench.StartWithText("[hid]\nmanufacturer_hex = 4D1B\nproduct_hex = 507F\n"
                                    "serial_number_hex = 53C29B09\n"))
        << bench.error();
    VhwClient client;
    ASSERT_TRUE(client.Connect(bench.virtual_hw_path()));
    auto list = client.Request(kList);
    // With a single device in the scenario, the ID at offset 4 of the list is the one to describe.
    auto record = ParseDeviceRecord(client.Request(kDescribe, U32(GetU32(list->payload, 4)))->payload);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->manufacturer, std::optional<std::string>("M\x1b"));
    EXPECT_EQ(record->product, std::optional<std::string>("P\x7f"));
    // C2 9B is the UTF-8 form of the control character U+009B and 09 is a tab. Both must arrive
    // unescaped.
    EXPECT_EQ(record->serial_number, std::optional<std::string>("S\xc2\x9b\t"));
}

TEST(HidScenarioTest, LongReportsUseTwoByteCounts) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    VbenchHid big;
    big.output_length = 300;
    // Without the finger and pen collections the vendor collection is the last one, so the
    // descriptor must end with its closing 0xC0.
    big.finger = big.pen = false;
    scenario.hid_devices = {big};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    VhwClient client;
    ASSERT_TRUE(client.Connect(bench.virtual_hw_path()));
    auto list = client.Request(kList);
    auto record = ParseDeviceRecord(client.Request(kDescribe, U32(GetU32(list->payload, 4)))->payload);
    ASSERT_TRUE(record);
    // 300 bytes less the report ID are 299 = 0x012B. That is too big for the one-byte count item
    // 0x95, so the two-byte item 0x96 carries 2B 01, low byte first.
    const Bytes output = {0x85, 0x09, 0x09, 0x02, 0x96, 0x2B, 0x01, 0x91, 0x02};  // 299 bytes
    EXPECT_NE(std::search(record->descriptor.begin(), record->descriptor.end(), output.begin(), output.end()),
              record->descriptor.end());
    EXPECT_EQ(record->descriptor.back(), 0xC0);
}

// A module with `count_zero` says 0 in the count byte of every data report (the
// SPB form's "the expected chunk") and still carries the chunk's bytes.
TEST(HidScenarioTest, CountZeroModuleSaysZeroInEveryDataReport) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    VbenchHid spb;
    spb.bus = "i2c";
    spb.input_length = 32;
    spb.extra = "count_zero = on\n";
    VbenchModule module = QuietModule();
    // Forty registers need two data reports, 30 bytes and then 10, so the zero count is checked on
    // a full and on a partial chunk. The rising values reveal a lost or shifted byte.
    Bytes registers(40);
    for (size_t i = 0; i < registers.size(); ++i) registers[i] = static_cast<uint8_t>(0x40 + i);
    module.registers = {{0x0200, registers}};
    spb.module = module;
    scenario.hid_devices = {spb};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    VhwClient client;
    ASSERT_TRUE(client.Connect(bench.virtual_hw_path()));
    const std::string state = bench.Control("hid 0");
    const size_t at = state.find(" id=");
    ASSERT_NE(at, std::string::npos) << state;
    // Skips the four characters of " id="; stoul then stops at the first character that isn't a
    // digit.
    Bytes open = U32(static_cast<uint32_t>(std::stoul(state.substr(at + 4))));
    open.push_back(0);
    ASSERT_EQ(client.Request(kOpen, open)->status, 0u);
    Bytes request = {0x0A, 40, 0x00, 0x02};
    // The scenario changes only the input length, so output reports are still 64 bytes long.
    request.resize(64, 0);
    ASSERT_EQ(client.Request(kWrite, request)->status, 0u);
    Bytes data;
    // The count byte says nothing here, so the client works out each chunk from what is still
    // missing, as a driver of this form has to.
    while (data.size() < registers.size()) {
        auto event = client.Event(kInput, milliseconds(3000));
        ASSERT_TRUE(event);
        if (event->payload.empty() || event->payload[0] != 0x0B) continue;
        ASSERT_EQ(event->payload.size(), 32u);
        EXPECT_EQ(event->payload[1], 0);
        const size_t chunk = std::min<size_t>(30, registers.size() - data.size());
        data.insert(data.end(), event->payload.begin() + 2, event->payload.begin() + 2 + chunk);
    }
    EXPECT_EQ(data, registers);
}

TEST_F(HidTest, DocumentedWriteExampleGetsItsExactReply) {
    Open(0);
    // The first 12 bytes are the packet header: version 1, device kind 1, type 5 (write) and
    // request ID 7, both low byte first, then four zero bytes. The output report starts at 0x09.
    Bytes request = {0x01, 0x01, 0x05, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x09, 0x02, 0x00, 0x12, 0x34};
    request.resize(12 + 64, 0);
    // Sent as raw bytes, so that the documented layout itself is tested and not the client's own
    // way of building a packet.
    ASSERT_TRUE(client_.SendRaw(request));
    auto reply = client_.Receive(milliseconds(3000));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, 0x8005);
    EXPECT_EQ(reply->request_id, 7u);
    EXPECT_EQ(reply->status, 0u);
    // The reply echoes request ID 7 and reports 0x40 = 64 bytes taken, padding included.
    EXPECT_EQ(reply->payload, U32(0x40));
    // By the write report's layout the example's bytes are count 2, address 0x1200 (little-endian
    // 00 12), then the data 34 and a padding zero.
    EXPECT_EQ(bench_->ReadRegisters(0x1200, 2, "hid:0"), Bytes({0x34, 0x00}));
}

// The lengths must repeat what HidScenario sets for the device, because the transfer helpers split
// the data by them.
struct TransferCase {
    size_t device;
    bool spb;
    size_t out_length;
    size_t in_length;
};

// HidTest already brings gtest's test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add that base a second time.
class HidTransferTest : public HidTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(HidTransferTest, WritesThenReadsBackEverySize) {
    const TransferCase& c = GetParam();
    Open(c.device);
    const size_t m = c.out_length - 4, chunk = c.in_length - 2;
    const std::string where = "hid:" + std::to_string(c.device);
    // The sizes sit on both sides of each limit: one write report (59, 60, 61 over USB), one data
    // report (61, 62, 63) and the one-byte count (254 to 257), where the dialects change form at
    // different sizes.
    for (size_t n : {size_t{1}, m - 1, m, m + 1, 2 * m + 1, chunk - 1, chunk, chunk + 1, size_t{254},
                     size_t{255}, size_t{256}, size_t{257}, size_t{1000}, size_t{4096}}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const uint16_t address = 0x1000;
        Bytes data(n);
        // Adding n changes the pattern from one size to the next, so bytes left over from the
        // previous pass can't be taken for the new ones.
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + n);
        WriteRegisters(c.spb, c.out_length, address, data);
        // The image holds the bytes, except the page-select registers at 0xFF of every page.
        auto image = bench_->ReadRegisters(address, n, where);
        ASSERT_TRUE(image);
        for (size_t i = 0; i < n; ++i) {
            // With the start at 0x1000, the first skipped address is 0x10FF at index 255, so sizes
            // up to 255 are compared in full.
            if (((address + i) & 0xFF) != 0xFF) {
                ASSERT_EQ((*image)[i], data[i]) << "at " << i;
            }
        }
        // Compared with the image and not with `data`, because the page-select registers needn't
        // hold what was written to them.
        EXPECT_EQ(ReadRegisters(c.spb, c.out_length, c.in_length, address, n), *image);
        // Nothing may be left pending: a wrong total or chunk count would leave the device waiting
        // for more data, and the next write would be read as its continuation.
        EXPECT_EQ(
            bench_->Control("hid " + std::to_string(c.device)).find("pending_write=0") != std::string::npos,
            true);
    }
}

INSTANTIATE_TEST_SUITE_P(BothDialects, HidTransferTest,
                         ::testing::Values(TransferCase{0, false, 64, 64}, TransferCase{1, true, 40, 32}));

TEST_F(HidTest, AttentionReportsFollowTheModule) {
    Open(0);
    ASSERT_EQ(bench_->Control("irq hid:0 1"), "ok");
    auto asserted = NextInput(0x0C);
    ASSERT_TRUE(asserted);
    ASSERT_EQ(asserted->size(), 64u);
    // The state byte is 0x00 while attention is asserted and 0x0C once it is released.
    EXPECT_EQ((*asserted)[1], 0x00);
    // Reading F01's interrupt status (data base 0x18 + 1) releases it.
    EXPECT_EQ(ReadRegisters(false, 64, 64, 0x0019, 1), Bytes({0x01}));
    auto released = NextInput(0x0C);
    ASSERT_TRUE(released);
    EXPECT_EQ((*released)[1], 0x0C);
    // Forced from the control channel, and dropped again.
    ASSERT_EQ(bench_->Control("attn hid:0 assert"), "ok");
    EXPECT_EQ((*NextInput(0x0C))[1], 0x00);
    ASSERT_EQ(bench_->Control("attn hid:0 clear"), "ok");
    EXPECT_EQ((*NextInput(0x0C))[1], 0x0C);
}

TEST_F(HidTest, InputReportsOfOtherCollectionsReachEveryOpener) {
    Open(0);
    VhwClient query;
    ASSERT_TRUE(query.Connect(bench_->virtual_hw_path()));
    Bytes open = U32(DeviceId(0));
    open.push_back(1);
    ASSERT_EQ(query.Request(kOpen, open)->status, 0u);
    // The command takes the device index and the whole report in hexadecimal, its ID included, so
    // 01 is the report ID here.
    ASSERT_EQ(bench_->Control("hid-input 0 0101050A000B0001"), "ok");
    const Bytes finger = {0x01, 0x01, 0x05, 0x0A, 0x00, 0x0B, 0x00, 0x01};
    EXPECT_EQ(client_.Event(kInput)->payload, finger);
    EXPECT_EQ(query.Event(kInput)->payload, finger);
    // A query-only open may not write.
    Bytes report = {0x0A, 1, 0, 0};
    report.resize(64);
    // Status 2 is a refusal of access. The open itself succeeded, and the query-only connection
    // still receives input reports.
    EXPECT_EQ(query.Request(kWrite, report)->status, 2u);
}

TEST_F(HidTest, ModeFeatureReportAndItsIdentityBits) {
    Open(0);
    Bytes ask = {0x0F};
    // A feature request is the report ID followed by the most bytes wanted, as 16 bits with the
    // low byte first.
    PutU16(ask, 64);
    auto mode = client_.Request(kGetFeature, ask);
    ASSERT_TRUE(mode);
    // The report has its own size, the ID and four bytes, so asking for 64 doesn't pad the answer.
    EXPECT_EQ(mode->payload, Bytes({0x0F, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_EQ(client_.Request(kSetFeature, Bytes{0x0F, 0x01, 0, 0, 0})->status, 0u);
    EXPECT_EQ(client_.Request(kGetFeature, ask)->payload, Bytes({0x0F, 0x01, 0x00, 0x00, 0x00}));
    // At most the length asked.
    Bytes two = {0x0F};
    PutU16(two, 2);
    // The limit includes the report ID, so two bytes hold the ID and the mode byte.
    EXPECT_EQ(client_.Request(kGetFeature, two)->payload, Bytes({0x0F, 0x01}));
    // No bridge-lite report here; a set longer than the feature length is refused.
    Bytes config = {0x0E};
    PutU16(config, 5);
    // A feature report that the device doesn't declare gives status 6, while the malformed set
    // below gives 5.
    EXPECT_EQ(client_.Request(kGetFeature, config)->status, 6u);
    EXPECT_EQ(client_.Request(kSetFeature, Bytes{0x0F, 0, 0, 0, 0, 0})->status, 5u);
}

TEST_F(HidTest, BridgeLiteRefusesTheFirstModeSetAndTakesConfigurationRows) {
    Open(2);
    Bytes ask = {0x0F};
    PutU16(ask, 5);
    // Touch screen, HID over USB (bit 6 clear), UI mode.
    EXPECT_EQ(client_.Request(kGetFeature, ask)->payload, Bytes({0x0F, 0x04, 0xA0, 0x00, 0x00}));
    EXPECT_EQ(client_.Request(kSetFeature, Bytes{0x0F, 0x01, 0, 0, 0})->status, 6u);
    EXPECT_EQ(client_.Request(kSetFeature, Bytes{0x0F, 0x01, 0, 0, 0})->status, 0u);
    // Only bit 0 is the mode. The identity bit 0x04 stays, so 0x04 becomes 0x05.
    EXPECT_EQ(client_.Request(kGetFeature, ask)->payload[1], 0x05);

    Bytes row = {0x0E};
    PutU16(row, 5);
    // After the report ID, a row's first byte is its length including itself, then comes the
    // command, then the arguments. Before any set, the device answers with the power row in its
    // "on" state.
    EXPECT_EQ(client_.Request(kGetFeature, row)->payload, Bytes({0x0E, 0x04, 0x01, 0x01, 0x01}));
    ASSERT_EQ(client_.Request(kSetFeature, Bytes{0x0E, 0x04, 0x01, 0x01, 0x00})->status, 0u);  // power off
    // A get answers with the row that was set last, which is why the attention row is read back
    // further down.
    EXPECT_EQ(client_.Request(kGetFeature, row)->payload, Bytes({0x0E, 0x04, 0x01, 0x01, 0x00}));
    EXPECT_NE(bench_->Control("hid 2").find("powered=no"), std::string::npos);
    ASSERT_EQ(client_.Request(kSetFeature, Bytes{0x0E, 0x04, 0x01, 0x01, 0x01})->status, 0u);  // power on
    ASSERT_EQ(client_.Request(kSetFeature, Bytes{0x0E, 0x03, 0x02, 0x00, 0x00})->status,
              0u);  // attention off
    EXPECT_EQ(client_.Request(kGetFeature, row)->payload, Bytes({0x0E, 0x03, 0x02, 0x00, 0x00}));
    ASSERT_EQ(client_.Request(kSetFeature, Bytes{0x0E, 0x02, 0x03, 0x00, 0x00})->status, 0u);  // MCU reset
    // Command 4 takes a level and a duration: 01 and 0x14 = 20, which the state line below shows
    // as reset_level=1 and reset_duration=20.
    ASSERT_EQ(client_.Request(kSetFeature, Bytes{0x0E, 0x04, 0x04, 0x01, 0x14})->status,
              0u);  // external reset
    std::string state = bench_->Control("hid 2");
    EXPECT_NE(state.find("powered=yes"), std::string::npos) << state;
    EXPECT_NE(state.find("attention_reports=off"), std::string::npos) << state;
    EXPECT_NE(state.find("mcu_resets=1 external_resets=1 reset_level=1 reset_duration=20"), std::string::npos)
        << state;
    // Command 7 is unknown, so the row is refused although its report ID and size are right.
    EXPECT_EQ(client_.Request(kSetFeature, Bytes{0x0E, 0x07, 0x07, 0, 0})->status, 6u);
}

TEST_F(HidTest, PlugAndUnplugReachWatchersAndOpeners) {
    Open(0);
    VhwClient watcher;
    ASSERT_TRUE(watcher.Connect(bench_->virtual_hw_path()));
    ASSERT_EQ(watcher.Request(kWatch)->status, 0u);
    // Must be read before the unplugging, because the device comes back under a new ID.
    const uint32_t old_id = DeviceId(0);
    ASSERT_EQ(bench_->Control("hid-unplug 0"), "ok");
    // The watcher never opened the device and client_ never asked to watch, so the two checks
    // cover separate paths of the removal event.
    EXPECT_EQ(watcher.Event(kRemoval)->payload, U32(old_id));
    EXPECT_EQ(client_.Event(kRemoval)->payload, U32(old_id));
    Bytes report = {0x0A, 1, 0, 0};
    EXPECT_EQ(Output(report, 64).first, 4u);
    // Status 4 says the device is gone. After it the connection is free again: the opens below get
    // 1 and 0, and not the 5 that a connection with an open device gets.
    EXPECT_EQ(client_.Request(kClose)->status, 4u);

    ASSERT_EQ(bench_->Control("hid-plug 0"), "ok");
    auto arrival = watcher.Event(kArrival);
    ASSERT_TRUE(arrival);
    auto record = ParseDeviceRecord(arrival->payload);
    ASSERT_TRUE(record);
    EXPECT_NE(record->id, old_id);
    // The location is what stays the same over a replug, so a client has to recognise the device
    // by it and not by its ID.
    EXPECT_EQ(record->location, "hid-0");
    Bytes open = U32(old_id);
    open.push_back(0);
    EXPECT_EQ(client_.Request(kOpen, open)->status, 1u);
    open = U32(record->id);
    open.push_back(0);
    EXPECT_EQ(client_.Request(kOpen, open)->status, 0u);
}

TEST_F(HidTest, RequestsOutsideTheProtocolAreRefused) {
    EXPECT_EQ(client_.Request(0x0100)->status, 7u);                 // unknown type
    EXPECT_EQ(client_.Request(kList, {}, /*kind=*/99)->status, 7u);  // no such device kind
    EXPECT_EQ(client_.Request(kClose)->status, 5u);                 // nothing open
    Bytes report = {0x0A, 1, 0, 0};
    report.resize(64);
    EXPECT_EQ(client_.Request(kWrite, report)->status, 5u);
    Open(0);
    Bytes open = U32(DeviceId(0));
    open.push_back(0);
    EXPECT_EQ(client_.Request(kOpen, open)->status, 5u);  // one device per connection
    report.resize(65);
    EXPECT_EQ(client_.Request(kWrite, report)->status, 5u);  // longer than the output report
    report = {0x07, 0, 0, 0};
    // The size is right but the ID is not declared, so the answer is 6 and not the 5 of a
    // malformed request.
    EXPECT_EQ(Output(report, 64).first, 6u);  // an undeclared output report

    // A packet shorter than the header, or of another version, closes the connection.
    ASSERT_TRUE(client_.SendRaw({1, 1, 1, 0, 0}));
    auto closed = client_.Receive(milliseconds(3000));
    ASSERT_TRUE(closed);
    // The client reports a closed connection as a message of type 0xFFFF, which keeps it apart
    // from a timeout. Each case below needs a new Connect.
    EXPECT_EQ(closed->type, 0xFFFF);
    ASSERT_TRUE(client_.Connect(bench_->virtual_hw_path()));
    // A full 12-byte list request whose only wrong byte is the version, 2.
    ASSERT_TRUE(client_.SendRaw({2, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    closed = client_.Receive(milliseconds(3000));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type, 0xFFFF);
    // An unreadable payload too.
    ASSERT_TRUE(client_.Connect(bench_->virtual_hw_path()));
    // A describe payload must hold a 32-bit ID, and only two bytes are sent.
    ASSERT_TRUE(client_.Send(kDescribe, {1, 0}, 9));
    closed = client_.Receive(milliseconds(3000));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->type, 0xFFFF);
}

TEST_F(HidTest, DataReportFaultsShapeTheReply) {
    Open(0);
    ASSERT_TRUE(bench_->WriteRegisters(0x1000, Bytes(200, 0x5A), "hid:0"));
    // Asks for 100 bytes from 0x1000, so an undisturbed reply is two reports of 62 and 38 bytes.
    // The fault hits the first, and the second shows that it is over.
    Bytes request = {0x0A, 100, 0x00, 0x10};
    struct Case {
        std::string fault;
        size_t length;
        uint8_t id;
        uint8_t count;
    };
    // Expected first report per fault. "short 2" cuts the report to two bytes but leaves the count
    // at 62, and "count-over 3" claims 62 + 3 = 65 while the size stays 64.
    for (const Case& c : {Case{"wrong-id", 64, 0x0D, 62}, Case{"short 2", 2, 0x0B, 62},
                          Case{"count-over 3", 64, 0x0B, 65}, Case{"count-zero", 64, 0x0B, 0}}) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(bench_->Control("hid-fault 0 once " + c.fault), "ok");
        ASSERT_EQ(Output(request, 64).first, 0u);
        // Not NextInput, which would drop the report with the wrong ID.
        auto first = client_.Event(kInput);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->payload.size(), c.length);
        EXPECT_EQ(first->payload[0], c.id);
        if (c.length > 1) {
            EXPECT_EQ(first->payload[1], c.count);
        }
        // The fault fired once: the next report is whole.
        auto second = client_.Event(kInput);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->payload.size(), 64u);
        EXPECT_EQ(Bytes(second->payload.begin(), second->payload.begin() + 2), Bytes({0x0B, 38}));
        EXPECT_EQ(bench_->Control("hid-fault 0"), "ok none");
    }

    // Silence: the request is taken and never answered.
    ASSERT_EQ(bench_->Control("hid-fault 0 once silent"), "ok");
    ASSERT_EQ(Output(request, 64).first, 0u);
    // The absence can only be shown by waiting, so the timeout is short to keep the test quick.
    EXPECT_FALSE(client_.Event(kInput, milliseconds(200)));

    // Late: the data comes after the delay.
    ASSERT_EQ(bench_->Control("hid-fault 0 once late 300"), "ok");
    auto start = std::chrono::steady_clock::now();
    // Ten bytes fit one report, so a single event is the whole late reply and nothing is left for
    // the next check.
    request[1] = 10;
    ASSERT_EQ(Output(request, 64).first, 0u);
    ASSERT_TRUE(client_.Event(kInput));
    // The bound is under the 300 ms set, which leaves room for differences between the two
    // processes' timers.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));

    // A wrong ID on the mode feature report too.
    ASSERT_EQ(bench_->Control("hid-fault 0 once wrong-id 0x0E"), "ok");
    Bytes ask = {0x0F};
    PutU16(ask, 5);
    EXPECT_EQ(client_.Request(kGetFeature, ask)->payload[0], 0x0E);
}

// A copy of a data report right behind it, and a data report no request asked
// for before the reply, each in its own write.
TEST_F(HidTest, DuplicateAndStrayDataReports) {
    Open(0);
    ASSERT_TRUE(bench_->WriteRegisters(0x1000, Bytes(8, 0x33), "hid:0"));
    const Bytes request = {0x0A, 8, 0x00, 0x10};
    ASSERT_EQ(bench_->Control("hid-fault 0 once duplicate"), "ok");
    ASSERT_EQ(Output(request, 64).first, 0u);
    for (int copy = 0; copy < 2; ++copy) {
        auto report = client_.Event(kInput);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->payload.size(), 64u);
        EXPECT_EQ(Bytes(report->payload.begin(), report->payload.begin() + 3), Bytes({0x0B, 8, 0x33}));
    }
    // Exactly two copies: a third would show up in this wait.
    EXPECT_FALSE(client_.Event(kInput, milliseconds(100)));

    ASSERT_EQ(bench_->Control("hid-fault 0 once stray 3"), "ok");
    ASSERT_EQ(Output(request, 64).first, 0u);
    auto stray = client_.Event(kInput);
    ASSERT_TRUE(stray);
    ASSERT_EQ(stray->payload.size(), 64u);
    // The stray has the same report ID as a real reply and a valid count. Only the count and the
    // 0xA5 filling tell it apart from the answer that follows.
    EXPECT_EQ(Bytes(stray->payload.begin(), stray->payload.begin() + 6), Bytes({0x0B, 3, 0xA5, 0xA5, 0xA5, 0}));
    auto reply = client_.Event(kInput);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Bytes(reply->payload.begin(), reply->payload.begin() + 3), Bytes({0x0B, 8, 0x33}));
    EXPECT_EQ(bench_->Control("hid-fault 0"), "ok none");
}

// A reply in data reports of chosen sizes (each saying its count), then whole
// reports for the rest; sizes a report cannot carry are refused.
TEST_F(HidTest, SplitReplyComesInReportsOfTheChosenSizes) {
    Open(0);
    Bytes registers(100);
    // The values run from 1 to 100 and are never 0, so a padding byte can't pass for data.
    for (size_t i = 0; i < registers.size(); ++i) registers[i] = static_cast<uint8_t>(i + 1);
    ASSERT_TRUE(bench_->WriteRegisters(0x1000, registers, "hid:0"));
    // The first 0 is the device index; the sizes are 0, 2 and 3, so the reply starts with a report
    // that carries no data.
    ASSERT_EQ(bench_->Control("hid-split 0 0 2 3"), "ok");
    ASSERT_EQ(Output({0x0A, 100, 0x00, 0x10}, 64).first, 0u);
    Bytes data;
    // The three chosen sizes cover 5 of the 100 bytes; the remaining 95 come as a full report of
    // 62 and one of 33.
    for (const uint8_t count : {0, 2, 3, 62, 33}) {
        SCOPED_TRACE(int(count));
        auto report = NextInput(0x0B);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->size(), 64u);
        EXPECT_EQ((*report)[1], count);
        data.insert(data.end(), report->begin() + 2, report->begin() + 2 + count);
        // Zero-padded past its data.
        if (2u + count < report->size()) {
            EXPECT_EQ((*report)[2 + count], 0);
        }
    }
    EXPECT_EQ(data, registers);
    // Once: the next reply is whole; a size past the data ends where the data ends.
    ASSERT_EQ(Output({0x0A, 5, 0x00, 0x10}, 64).first, 0u);
    auto whole = NextInput(0x0B);
    ASSERT_TRUE(whole);
    EXPECT_EQ((*whole)[1], 5);
    ASSERT_EQ(bench_->Control("hid-split 0 9"), "ok");
    ASSERT_EQ(Output({0x0A, 4, 0x00, 0x10}, 64).first, 0u);
    whole = NextInput(0x0B);
    ASSERT_TRUE(whole);
    EXPECT_EQ((*whole)[1], 4);
    // The unused part of the size 9 must not lead to another, empty report.
    EXPECT_FALSE(client_.Event(kInput, milliseconds(100)));
    EXPECT_EQ(bench_->Control("hid-split 0 63"), "error a report carries at most 62 data bytes");
    EXPECT_EQ(bench_->Control("hid-split 0"), "error hid-split takes a device index and data sizes (0-255) or none");
    EXPECT_EQ(bench_->Control("hid-split 0 none"), "ok");
}

// A silent module: the transport takes every output report and the module hears
// none (no reply, no write) until the silence ends or is switched off.
TEST_F(HidTest, SilentModuleHearsNothingUntilTheSilenceEnds) {
    Open(0);
    ASSERT_TRUE(bench_->WriteRegisters(0x1000, Bytes{0x11, 0x22}, "hid:0"));
    ASSERT_EQ(bench_->Control("hid-silence 0 600"), "ok");
    EXPECT_NE(bench_->Control("hid 0").find(" silence_ms="), std::string::npos);
    // The spaces in the pattern matter: " silence_ms=0 " matches only a remaining time of zero,
    // and not a number that begins with 0.
    EXPECT_EQ(bench_->Control("hid 0").find(" silence_ms=0 "), std::string::npos);
    // The transport reports full success, so a client can't learn from the write status that the
    // module heard nothing.
    ASSERT_EQ(Output({0x09, 1, 0x00, 0x10, 0x77}, 64), std::make_pair(0u, 64u));
    ASSERT_EQ(Output({0x0A, 2, 0x00, 0x10}, 64).first, 0u);
    EXPECT_FALSE(client_.Event(kInput, milliseconds(300)));
    // Over by itself.
    ASSERT_TRUE(orvane::test::WaitUntil(
        [&] { return bench_->Control("hid 0").find(" silence_ms=0 ") != std::string::npos; }));
    ASSERT_EQ(Output({0x0A, 2, 0x00, 0x10}, 64).first, 0u);
    auto report = NextInput(0x0B);
    ASSERT_TRUE(report);
    // The 0x11 shows that the write of 0x77 was lost and not held back until the silence ended.
    EXPECT_EQ(Bytes(report->begin(), report->begin() + 4), Bytes({0x0B, 2, 0x11, 0x22}));
    // Switched off.
    ASSERT_EQ(bench_->Control("hid-silence 0 60000"), "ok");
    ASSERT_EQ(Output({0x0A, 2, 0x00, 0x10}, 64).first, 0u);
    EXPECT_FALSE(client_.Event(kInput, milliseconds(200)));
    ASSERT_EQ(bench_->Control("hid-silence 0 off"), "ok");
    ASSERT_EQ(Output({0x0A, 2, 0x00, 0x10}, 64).first, 0u);
    EXPECT_TRUE(NextInput(0x0B));
    // Zero is no way to switch the silence off; the command wants "off".
    EXPECT_EQ(bench_->Control("hid-silence 0 0"),
              "error hid-silence takes a device index and milliseconds (1-600000) or off");
}

// A slow module: every reply comes the set time after its request, in order;
// a stray goes out at once.
TEST_F(HidTest, SlowModuleAnswersLate) {
    Open(0);
    ASSERT_EQ(bench_->Control("hid-slow 0 300"), "ok");
    EXPECT_NE(bench_->Control("hid 0").find(" slow_ms=300"), std::string::npos);
    ASSERT_EQ(bench_->Control("hid-fault 0 once stray 3"), "ok");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Output({0x0A, 4, 0x00, 0x10}, 64).first, 0u);
    auto stray = NextInput(0x0B);
    ASSERT_TRUE(stray);
    EXPECT_EQ((*stray)[2], 0xA5);
    // Below the 300 ms delay, so the stray can't have waited in line with the slow reply.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(250));
    auto reply = NextInput(0x0B);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[1], 4);
    // The clock started before the request was sent, so the full delay is a firm lower bound here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
    ASSERT_EQ(bench_->Control("hid-slow 0 0"), "ok");
}

TEST_F(HidTest, UnplugMidTransferEndsTheRead) {
    Open(0);
    ASSERT_EQ(bench_->Control("hid-fault 0 unplug-mid 1"), "ok");
    // 200 bytes need four data reports (62, 62, 62, 14), so leaving after the first cuts the reply
    // in the middle.
    Bytes request = {0x0A, 200, 0x00, 0x10};
    ASSERT_EQ(Output(request, 64).first, 0u);
    // No event type is given, so that the order is tested too: first the data report, then the
    // removal.
    auto first = client_.Event();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, kInput);
    auto removal = client_.Event();
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->type, kRemoval);
    EXPECT_EQ(Output(request, 64).first, 4u);
    EXPECT_NE(bench_->Control("hid 0").find("plugged=no"), std::string::npos);
}

TEST_F(HidTest, UnplugMidTransferEndsAMultiReportWrite) {
    Open(0);
    // On a write the fault counts output reports, here the announcing one and the first with data.
    ASSERT_EQ(bench_->Control("hid-fault 0 unplug-mid 2"), "ok");
    Bytes data(200, 0x11);
    // The long form announces 200 bytes (C8 00), of which only 60 are sent before the device goes.
    Bytes first = {0x09, 0xFF, 0x00, 0x10, 200, 0};
    ASSERT_EQ(Output(first, 64).first, 0u);
    Bytes next = {0x09, 60, 0x00, 0x10};
    next.insert(next.end(), data.begin(), data.begin() + 60);
    ASSERT_EQ(Output(next, 64).first, 0u);
    EXPECT_TRUE(client_.Event(kRemoval));
    EXPECT_EQ(Output(next, 64).first, 4u);
}

TEST_F(HidTest, OpenAndTransferFaults) {
    // Built by hand because Open asserts status 0, and two of these opens have to fail.
    Bytes open = U32(DeviceId(0));
    open.push_back(0);
    ASSERT_EQ(bench_->Control("hid-fault 0 once open-busy"), "ok");
    EXPECT_EQ(client_.Request(kOpen, open)->status, 3u);
    ASSERT_EQ(bench_->Control("hid-fault 0 once open-denied"), "ok");
    EXPECT_EQ(client_.Request(kOpen, open)->status, 2u);
    EXPECT_EQ(client_.Request(kOpen, open)->status, 0u);

    Bytes write = {0x09, 1, 0x00, 0x10, 0x77};
    ASSERT_EQ(bench_->Control("hid-fault 0 once short-write"), "ok");
    // Status 0 with 63 of 64 bytes taken: only the byte count tells the client that the report did
    // not go through.
    EXPECT_EQ(Output(write, 64), std::make_pair(0u, 63u));
    EXPECT_EQ(bench_->ReadRegisters(0x1000, 1, "hid:0"), Bytes({0x00}));  // dropped
    // Two uses, spent on different request kinds: one output report and one feature set. The third
    // request passes.
    ASSERT_EQ(bench_->Control("hid-fault 0 count 2 io-error"), "ok");
    EXPECT_EQ(Output(write, 64).first, 6u);
    EXPECT_EQ(client_.Request(kSetFeature, Bytes{0x0F, 1, 0, 0, 0})->status, 6u);
    EXPECT_EQ(Output(write, 64).first, 0u);
    EXPECT_EQ(bench_->ReadRegisters(0x1000, 1, "hid:0"), Bytes({0x77}));
    EXPECT_EQ(bench_->Control("hid-fault 0 bogus"), "error unknown hid fault bogus");
}

// Devices that re-enumerate under a new location after a reset through F01's command register, or leave.
class HidReplugTest : public BenchSuite<HidReplugTest> {
  protected:
    static void SetUpTestSuite() {
        VbenchScenario scenario;
        scenario.bridges.clear();
        VbenchHid moving, leaving;
        moving.extra = "reset_replug = new-location\n";
        leaving.extra = "reset_replug = gone\n";
        scenario.hid_devices = {moving, leaving};
        StartBench(scenario);
    }
    // Opens the device, watches the bus and resets the module (0x01 at F01's command register 0x15).
    void Reset(size_t index, VhwClient& watcher) {
        // Connects both clients and starts the watch before the write that resets the module, so
        // the removal and a quick arrival can't be missed. The watcher belongs to the caller, who
        // goes on reading its events.
        ASSERT_TRUE(client_.Connect(bench_->virtual_hw_path()));
        ASSERT_TRUE(watcher.Connect(bench_->virtual_hw_path()));
        ASSERT_EQ(watcher.Request(kWatch)->status, 0u);
        Bytes open = U32(ControlDeviceId("hid " + std::to_string(index)));
        open.push_back(0);
        ASSERT_EQ(client_.Request(kOpen, open)->status, 0u);
        // A one-byte write to address 0x0015, low byte first, with the value 0x01.
        Bytes reset = {0x09, 1, 0x15, 0x00, 0x01};
        reset.resize(64, 0);
        ASSERT_EQ(client_.Request(kWrite, reset)->status, 0u);
        EXPECT_TRUE(client_.Event(kRemoval));
        EXPECT_TRUE(watcher.Event(kRemoval));
    }
    VhwClient client_;
};

TEST_F(HidReplugTest, AResetMovesTheDeviceToANewLocation) {
    VhwClient watcher;
    ASSERT_NO_FATAL_FAILURE(Reset(0, watcher));
    auto arrival = watcher.Event(kArrival);
    ASSERT_TRUE(arrival);
    auto record = ParseDeviceRecord(arrival->payload);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->location, "hid-0-moved-1");
    // The module kept what it had (no fresh power-up), and hid-plug brings the scenario's location back.
    EXPECT_NE(bench_->Control("hid 0").find("plugged=yes"), std::string::npos);
    // Unplugging comes first because the moved device is still plugged in.
    ASSERT_EQ(bench_->Control("hid-unplug 0"), "ok");
    ASSERT_EQ(bench_->Control("hid-plug 0"), "ok");
    // Takes the removal off the watcher's queue, so that the next event is the arrival.
    watcher.Event(kRemoval);
    arrival = watcher.Event(kArrival);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(ParseDeviceRecord(arrival->payload)->location, "hid-0");
}

TEST_F(HidReplugTest, AResetCanMakeTheDeviceLeaveForGood) {
    VhwClient watcher;
    ASSERT_NO_FATAL_FAILURE(Reset(1, watcher));
    // The other device announces its new location through the same watch, so silence here means
    // that this one has really left.
    EXPECT_FALSE(watcher.Event(kArrival, milliseconds(300)));
    EXPECT_NE(bench_->Control("hid 1").find("plugged=no"), std::string::npos);
    // "Gone" holds only against coming back by itself; the control channel can still plug the
    // device in.
    ASSERT_EQ(bench_->Control("hid-plug 1"), "ok");
}

TEST(HidScenarioTest, BadHidSectionsAreRefused) {
    // Each text breaks one rule. The hexadecimal strings at the end have an odd number of digits,
    // a zero byte, no digits at all, and a character that isn't hexadecimal.
    for (const std::string text :
         {"[hid]\nbus = pci\n", "[hid]\ninput_length = 1\n", "[hid]\nlocation = a&col01\n",
          "[hid]\n[module]\naddress_bytes = 1\n", "[hid]\n[module]\n[module]\n",
          "[hid]\nlocation = x\n[hid]\nlocation = x\n", "[hid]\nreset_attention = soon\n",
          "[hid]\nreset_attention = late 600001\n", "[hid]\nreset_replug = sometimes\n",
          "[hid]\nserial_number_hex = 4\n", "[hid]\nproduct_hex = 4100\n", "[hid]\nmanufacturer_hex = \n",
          "[hid]\nserial_number_hex = 1G\n"}) {
        VbenchProcess bench;
        EXPECT_FALSE(bench.StartWithText(text)) << text;
        // The exit status shows that the bench itself turned the scenario down; a crash or a
        // failed launch would not pass.
        EXPECT_NE(bench.error().find("exit status 2"), std::string::npos) << text << bench.error();
    }
}

}  // namespace
