/*
 * Runs CHIDConnection against fake backends to fix what Open gathers, who owns the device lock,
 * how long opening is retried and which status a failed transfer gives. Tests add a module with
 * chosen options and open it by path; the second argument of Open makes it query-only and the
 * third is the time allowed in milliseconds. Captured log lines are checked along with the
 * statuses, because several failures share one status and differ only in what is logged. The last
 * tests cover trimming reports for the trace and reading values by usage.
 */
#include "kelvo/hid/connection.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/kelvo/capture_log.h"
#include "tests/kelvo/fake_hid_module.h"
#include "kelvo/hid/backend.h"
#include "kelvo/rmi/target_type.h"

namespace hid_connection_test {

using namespace kelvo;
using kelvotest::FakeHidBackend;
using kelvotest::FakeHidModule;
using kelvotest::FakeModuleOptions;
using kelvotest::ScopedCaptureLog;

class HidConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = std::make_shared<FakeHidBackend>();
        SetHidBackendForTesting(backend_);
    }
    // Connections are locals of the tests, so they are already destroyed when the backend is taken
    // away.
    void TearDown() override { SetHidBackendForTesting(nullptr); }
    // The name is passed through UniqueDevicePath because one test adds five modules under the
    // same name, and because the device lock is named from the path.
    std::shared_ptr<FakeHidModule> Add(FakeModuleOptions options = {}, const std::string& name = "conn") {
        return backend_->AddModule(kelvotest::UniqueDevicePath(name), options);
    }

    std::shared_ptr<FakeHidBackend> backend_;
};

TEST_F(HidConnectionTest, OpenCollectsIdentityCapsAndMode) {
    FakeModuleOptions options;
    // The three lengths differ so that a mix-up between input, output and feature reports shows.
    options.inputLength = 32;
    options.outputLength = 40;
    options.featureLength = 5;
    options.extendedFeature = true;
    options.identityBits = 0x80 | 0x20;  // touch screen, HID over USB, UI mode
    auto module = Add(options);
    CHIDConnection connection;
    ASSERT_EQ(connection.Open(module->Path(), false, 1000), EHidStatus::kSuccess);
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_EQ(connection.Manufacturer(), "Orvane");
    EXPECT_EQ(connection.Product(), "Touch Module");
    EXPECT_EQ(connection.VendorId(), 0x1209u);
    EXPECT_EQ(connection.ProductId(), 0x7701u);
    EXPECT_EQ(connection.InputReportByteLength(), 32);
    EXPECT_EQ(connection.OutputReportByteLength(), 40);
    EXPECT_EQ(connection.FeatureReportByteLength(), 5);
    EXPECT_EQ(connection.InputValueCapsCount(), 2);
    EXPECT_EQ(connection.OutputValueCapsCount(), 2);
    // The table lists input reports only: attention (0x0C) is among them, while 0x09 is the ID of
    // the write request, an output report.
    EXPECT_TRUE(connection.InputReportTable()->DeclaresReportId(0x0C));
    EXPECT_FALSE(connection.InputReportTable()->DeclaresReportId(0x09));
    EXPECT_TRUE(connection.ExtendedFeatureSupported());
    // A set identity bit reads back as 1 and a clear one as 2. Here 0x80 gives product type 1, the
    // clear 0x40 gives protocol 2 and 0x20 gives firmware state 1.
    EXPECT_EQ(connection.ProductType(), 1u);
    EXPECT_EQ(connection.PhysicalProtocol(), 2u);
    EXPECT_EQ(connection.FirmwareState(), 1u);
    EXPECT_TRUE(connection.IsRmiCapable());
    EXPECT_EQ(connection.TargetType(), kTargetUsb);
    EXPECT_EQ(connection.LinkCollectionNodeCount(0xFF00, 1), 1);
}

TEST_F(HidConnectionTest, TargetTypeFollowsTheDevice) {
    struct Case {
        const char* name;
        FakeModuleOptions options;
        uint32_t type;
    };
    // A default module reports no identity, so it is classed as merely compatible. With the
    // extended feature and bit 0x40 clear, as in the test above, the type would be kTargetUsb.
    FakeModuleOptions plain;
    FakeModuleOptions lite;
    lite.bridgeLite = true;
    FakeModuleOptions i2c;
    i2c.busType = platform::kHidBusI2c;
    FakeModuleOptions i2cMode;
    i2cMode.extendedFeature = true;
    // Bit 0x40 makes the physical protocol 1. That alone must yield the I2C type, since the bus
    // type is left at its default.
    i2cMode.identityBits = 0x40;
    FakeModuleOptions foreign;
    foreign.vendorId = 0x1234;
    // This case changes two things: a vendor other than the default, and a finger collection for
    // the connection to find.
    foreign.fingerCollection = true;
    const Case cases[] = {{"plain", plain, kTargetRmiCompatible},
                          {"bridge-lite", lite, kTargetUsbSpc},
                          {"i2c bus", i2c, kTargetI2cSpb},
                          {"mode says i2c", i2cMode, kTargetI2cSpb},
                          {"other vendor", foreign, kTargetFinger}};
    for (const Case& c : cases) {
        auto module = Add(c.options, "type");
        CHIDConnection connection;
        // A query-only open is enough to learn the type.
        ASSERT_EQ(connection.Open(module->Path(), true, 100), EHidStatus::kSuccess) << c.name;
        EXPECT_EQ(connection.TargetType(), c.type) << c.name;
    }
}

TEST_F(HidConnectionTest, MissingStringIsReplacedAndLogged) {
    ScopedCaptureLog log;
    FakeModuleOptions options;
    // An empty optional makes the fake fail the product string request. Open must still succeed,
    // and the manufacturer string must not be affected.
    options.product.reset();
    auto module = Add(options);
    CHIDConnection connection;
    ASSERT_EQ(connection.Open(module->Path(), true, 100), EHidStatus::kSuccess);
    EXPECT_EQ(connection.Product(), "Unavailable from HID driver");
    EXPECT_EQ(connection.Manufacturer(), "Orvane");
    EXPECT_EQ(log.Count("[CHIDConnection::collectStringInfo] Failed to get product string from HID device"),
              1u);
}

TEST_F(HidConnectionTest, DeviceLockBelongsToTheConnection) {
    auto module = Add();
    CHIDConnection first;
    ASSERT_EQ(first.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    EXPECT_TRUE(first.OwnsDeviceMutex());

    // A second holder still opens (sharing is allowed) but does not own the lock.
    CHIDConnection second;
    // The busy lock does not make Open fail, so a caller that needs to be alone has to ask
    // OwnsDeviceMutex.
    ASSERT_EQ(second.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    EXPECT_FALSE(second.OwnsDeviceMutex());
    second.Close();

    // Query-only opens never take it, so they cannot keep an owner out.
    CHIDConnection query;
    ASSERT_EQ(query.Open(module->Path(), true, 100), EHidStatus::kSuccess);
    EXPECT_FALSE(query.OwnsDeviceMutex());

    // Closing on another thread than the opening one releases it.
    std::thread closer([&] { first.Close(); });
    // The close must be complete before the third connection asks for the lock.
    closer.join();
    CHIDConnection third;
    // The query connection is still open here, so this also shows that it does not hold the lock.
    ASSERT_EQ(third.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    EXPECT_TRUE(third.OwnsDeviceMutex());
}

// The lock is taken under the backend's name for the device: connections through
// two benches that number their devices alike each own their own.
TEST_F(HidConnectionTest, DeviceLockIsNamedByTheBackend) {
    // Adds the bench name to the path, so the same device path yields two lock names, one ending
    // in "on one" and the other in "on two".
    struct BenchBackend : FakeHidBackend {
        explicit BenchBackend(std::string bench) : bench(std::move(bench)) {}
        std::string LockName(const std::string& path) const override { return path + " on " + bench; }
        std::string bench;
    };
    const std::string path = kelvotest::UniqueDevicePath("bench");
    auto one = std::make_shared<BenchBackend>("one");
    auto two = std::make_shared<BenchBackend>("two");
    one->AddModule(path);
    two->AddModule(path);
    // These connections are given their backend directly and do not use the one installed by the
    // fixture. first and again share a bench, so they compete for the same lock.
    CHIDConnection first(one), second(two), again(one);
    ASSERT_EQ(first.Open(path, false, 100), EHidStatus::kSuccess);
    ASSERT_EQ(second.Open(path, false, 100), EHidStatus::kSuccess);
    EXPECT_TRUE(first.OwnsDeviceMutex());
    EXPECT_TRUE(second.OwnsDeviceMutex());
    // On one bench the device is still one: a second holder does not own it.
    ASSERT_EQ(again.Open(path, false, 100), EHidStatus::kSuccess);
    EXPECT_FALSE(again.OwnsDeviceMutex());
}

TEST_F(HidConnectionTest, OpenRetriesWithinTheTimeOut) {
    ScopedCaptureLog log;
    auto module = Add();
    // The first three opens fail as busy and the fourth succeeds, so exactly three busy lines are
    // expected.
    module->SetOpenFailures(3, platform::HidStatus::kBusy);
    CHIDConnection connection;
    ASSERT_EQ(connection.Open(module->Path(), false, 5000), EHidStatus::kSuccess);
    EXPECT_EQ(log.Count("it is being used by another process"), 3u);

    // Never opening: 60001 once the time-out has passed, with a bounded number of tries.
    module->SetOpenFailures(-1, platform::HidStatus::kIoError);
    // OpenCalls keeps counting from the earlier opens, so the test compares differences.
    const uint64_t before = backend_->OpenCalls();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.Open(module->Path(), false, 50), EHidStatus::kOpenTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    // At most 60 tries in about 50 ms means that the retry loop has to pause between attempts.
    EXPECT_LE(backend_->OpenCalls() - before, 60u);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(log.Count("[CHIDConnection::Open] Failed to open driver handle within 50 millisecond"), 1u);

    // A time-out of 0 tries once.
    const uint64_t once = backend_->OpenCalls();
    EXPECT_EQ(connection.Open(module->Path(), false, 0), EHidStatus::kOpenTimeout);
    EXPECT_EQ(backend_->OpenCalls() - once, 1u);
    // A path that no module has is reported like a device that stays unavailable, not with a
    // status of its own.
    EXPECT_EQ(connection.Open("fake:no-such-device&col01", false, 0), EHidStatus::kOpenTimeout);
}

TEST_F(HidConnectionTest, TransfersMapTheirFailures) {
    ScopedCaptureLog log;
    FakeModuleOptions options;
    options.inputLength = 16;
    options.outputLength = 16;
    auto module = Add(options);
    CHIDConnection connection;
    ASSERT_EQ(connection.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    // Writes one byte, 0x5A, to address 0x0010: ID, count, address low byte first, then data. The
    // register check below proves that it arrived.
    uint8_t report[16] = {0x09, 1, 0x10, 0x00, 0x5A};
    // A null buffer and a zero length are refused as bad arguments, apart from failures of the
    // device.
    EXPECT_EQ(connection.SetOutputReport(nullptr, 16, 100), EHidStatus::kInvalidArgument);
    EXPECT_EQ(connection.SetOutputReport(report, 0, 100), EHidStatus::kInvalidArgument);
    EXPECT_EQ(connection.SetOutputReport(report, 16, 100), EHidStatus::kSuccess);
    EXPECT_EQ(module->Registers(0x10, 1)[0], 0x5A);

    // The write went through, but not whole: still a failure.
    module->SetShortWrite(true);
    EXPECT_EQ(connection.SetOutputReport(report, 16, 100), EHidStatus::kWriteFailed);
    EXPECT_EQ(log.Count("Written length (15) is not equal to OutputReportLength (16)"), 1u);
    module->SetShortWrite(false);

    uint8_t input[16];
    // No input is waiting, so the 10 ms pass and the result is a time-out.
    EXPECT_EQ(connection.GetInputReport(input, 16, 10), EHidStatus::kReadTimeout);
    // The buffer must hold a whole input report: 8 bytes are refused for a device whose reports
    // have 16.
    EXPECT_EQ(connection.GetInputReport(input, 8, 10), EHidStatus::kReportTooSmall);
    module->SendInput({0x0B, 2, 1, 2});
    EXPECT_EQ(connection.GetInputReport(input, 16, 1000), EHidStatus::kSuccess);
    EXPECT_EQ(input[3], 2);

    // Feature report 0x0F carries the mode in byte 1, so the module must end up in mode 2.
    uint8_t feature[5] = {0x0F, 2};
    EXPECT_EQ(connection.SetFeature(feature, 5), EHidStatus::kSuccess);
    EXPECT_EQ(module->Mode(), 2);
    uint8_t unknown[5] = {0x33};
    EXPECT_EQ(connection.GetFeature(unknown, 5), EHidStatus::kSystemCallFailed);
    EXPECT_EQ(log.Count("[CHIDConnection::GetFeature] HidD_GetFeature failed"), 1u);

    module->Unplug();
    // With the device gone the read reports a failure instead of a time-out, and DeviceGone lets
    // callers tell it from a passing error.
    EXPECT_EQ(connection.GetInputReport(input, 16, 10), EHidStatus::kReadFailed);
    EXPECT_TRUE(connection.DeviceGone());
    EXPECT_EQ(log.Count("Read failed"), 0u);  // a gone device is not logged on every read
    EXPECT_EQ(connection.SetOutputReport(report, 16, 100), EHidStatus::kWriteFailed);

    connection.Close();
    // Writing after Close gives the same status as writing to an unplugged device.
    EXPECT_EQ(connection.SetOutputReport(report, 16, 100), EHidStatus::kWriteFailed);
}

TEST_F(HidConnectionTest, TraceShowsTheMeaningfulBytes) {
    ScopedCaptureLog log;
    FakeModuleOptions options;
    options.inputLength = 16;
    options.outputLength = 16;
    auto module = Add(options);
    CHIDConnection connection;
    ASSERT_EQ(connection.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    // Two data bytes after a four-byte header make 6 meaningful bytes, so the trace shows 12 hex
    // digits and leaves out the padding.
    uint8_t write[16] = {0x09, 2, 0x34, 0x12, 0xAB, 0xCD};
    ASSERT_EQ(connection.SetOutputReport(write, 16, 100), EHidStatus::kSuccess);
    // Asks for 3 bytes from 0x1234. The write above filled two of them and the third is still 0,
    // hence ABCD00 in the reply.
    uint8_t request[16] = {0x0A, 3, 0x34, 0x12};
    ASSERT_EQ(connection.SetOutputReport(request, 16, 100), EHidStatus::kSuccess);
    uint8_t input[16];
    ASSERT_EQ(connection.GetInputReport(input, 16, 1000), EHidStatus::kSuccess);
    EXPECT_EQ(log.Messages("[Kelvo] SEND="),
              (std::vector<std::string>{"[Kelvo] SEND=09023412ABCD\n", "[Kelvo] SEND=0A033412\n"}));
    // The reply has a two-byte header, so a count of 3 gives 5 bytes in the trace.
    EXPECT_EQ(log.Messages("[Kelvo] RECV=0B"), (std::vector<std::string>{"[Kelvo] RECV=0B03ABCD00\n"}));
}

TEST(MeaningfulReportLengthTest, ByReportId) {
    struct Case {
        std::vector<uint8_t> head;
        size_t length;
        size_t expected;
    };
    // A write (0x09) has 4 header bytes plus its count, so 59 gives 63; a count of 0 or 0xFF
    // yields the full length. A read request (0x0A) takes 4 bytes, or 6 when byte 1 is 0 or 0xFF
    // and the count follows in bytes 4 and 5. Read data (0x0B) takes 2 plus the count, attention
    // (0x0C) takes 8, and the other IDs here count whole. No result exceeds the buffer, so a count
    // of 250 gives 64.
    const Case cases[] = {
        {{0x09, 3}, 64, 7},    {{0x09, 0xFF}, 64, 64}, {{0x09, 0}, 64, 64},  {{0x09, 62}, 64, 64},
        {{0x09, 61}, 64, 64},  {{0x09, 60}, 64, 64},   {{0x09, 59}, 64, 63}, {{0x0A, 10}, 64, 4},
        {{0x0A, 0xFF}, 64, 6}, {{0x0A, 0}, 64, 6},     {{0x0B, 5}, 64, 7},   {{0x0B, 250}, 64, 64},
        {{0x0C, 0}, 64, 8},    {{0x0C, 0}, 4, 4},      {{0x0E, 4}, 5, 5},    {{0x0F, 1}, 5, 5},
        {{0x01, 1}, 12, 12},   {{0x09}, 1, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> report(c.length, 0);
        // The head must not be longer than the report, or the copy would run past the buffer. The
        // rest stays zero.
        std::copy(c.head.begin(), c.head.end(), report.begin());
        // The message prints -1 for the second byte when the head has just one, so it does not
        // read past the end.
        EXPECT_EQ(MeaningfulReportLength(report.data(), report.size()), c.expected)
            << std::hex << int(c.head[0]) << " " << std::dec << (c.head.size() > 1 ? int(c.head[1]) : -1);
    }
}

TEST_F(HidConnectionTest, UsageGettersReadFieldsOfTheCollection) {
    auto module = Add();
    CHIDConnection connection;
    ASSERT_EQ(connection.Open(module->Path(), true, 100), EHidStatus::kSuccess);
    // The fake declares 0x0B as (input length - 1) 8-bit values of usage 0x0B.
    std::vector<uint8_t> report(64, 0);
    report[0] = 0x0B;
    // The first value after the ID, which index 0 must return.
    report[1] = 0x7E;
    uint32_t value = 0;
    EXPECT_EQ(connection.GetInputUsageValue(0xFF00, 0x0B, 0, 0, 0, report.data(), 64, &value),
              EHidStatus::kSuccess);
    EXPECT_EQ(value, 0x7Eu);
    int32_t property = 0;
    // Selector 8 is a known property. Selector 10 in the next call is refused as a bad argument
    // instead of being answered with some value.
    EXPECT_EQ(connection.GetInputValueCapsProperty(0xFF00, 0x0B, 0, 0, 0, 8, &property),
              EHidStatus::kSuccess);
    EXPECT_EQ(property, 0x0B);
    EXPECT_EQ(connection.GetInputValueCapsProperty(0xFF00, 0x0B, 0, 0, 0, 10, &property),
              EHidStatus::kInvalidArgument);
    // A report of another ID holds no such usage.
    report[0] = 0x0C;
    EXPECT_EQ(connection.GetInputUsageValue(0xFF00, 0x0B, 0, 0, 0, report.data(), 64, &value),
              EHidStatus::kSystemCallFailed);
    // A link collection that does not exist.
    EXPECT_EQ(connection.GetInputUsageValue(0xFF00, 0x0B, 0x0D, 0x22, 0, report.data(), 64, &value),
              EHidStatus::kReportTooSmall);
    // One byte for each value: the 64-byte report less its ID.
    std::vector<uint8_t> array(63);
    // Restores the ID changed above. With 0x0C in place the usage would not be found.
    report[0] = 0x0B;
    EXPECT_EQ(connection.GetInputUsageValueArray(0xFF00, 0x0B, 0, 0, 0, report.data(), 64, array.data(), 63),
              EHidStatus::kSuccess);
    EXPECT_EQ(array[0], 0x7E);
    EXPECT_EQ(connection.GetInputUsageValueArray(0xFF00, 0x0B, 0, 0, 0, report.data(), 64, array.data(), 10),
              EHidStatus::kSystemCallFailed);  // the caller's buffer is too small
}

}  // namespace
