/*
 * Exercises register devices end to end against a fake HID module, checking both what callers get
 * back and the exact bytes the module receives. The fixture installs a fake backend, and most
 * tests create a device through the factory, open it on a fake module, run transfers or raise
 * events, then inspect the module's registers and recorded reports. Some tests build devices on
 * the stack instead, to control their lifetime or to open the same module several times. Attention
 * and report callbacks write into mutex-guarded logs that the test body polls with WaitUntil.
 * Devices have to go before the backend and the logs do, which TearDown and the fixture's members
 * arrange.
 */
#include "kelvo/rmi/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/kelvo/capture_log.h"
#include "tests/kelvo/fake_hid_module.h"
#include "kelvo/rmi/device_factory.h"
#include "kelvo/rmi/hbx_lite.h"
#include "kelvo/hid/backend.h"
#include "kelvo/rmi/spb_device.h"
#include "kelvo/rmi/target_type.h"

namespace rmi_device_test {

using namespace kelvo;
using kelvotest::FakeHidBackend;
using kelvotest::FakeHidModule;
using kelvotest::FakeModuleOptions;
using kelvotest::ScopedCaptureLog;
using kelvotest::WaitUntil;

// Limit for calls that are expected to succeed. Tests that expect a timeout pass a short value
// such as 20 or 50 instead, so that they do not sit out the full limit.
constexpr uint32_t kTimeout = 2000;

// Copies the declared report lengths from the module's own options, so the device splits transfers
// by the same sizes the fake uses. Sharing is allowed by default; ShareRuleOnOpenAndReopen passes
// false to get the exclusive open.
CHIDDeviceRecord RecordFor(const FakeHidModule& module, bool allowShare = true) {
    CHIDDeviceRecord record;
    record.devicePath = module.Path();
    record.inputReportLength = module.Options().inputLength;
    record.outputReportLength = module.Options().outputLength;
    record.featureReportLength = module.Options().featureLength;
    record.allowDeviceShare = allowShare;
    return record;
}

// The step of 7 alone would repeat after 256 bytes, because 256 * 7 is a multiple of 256. Adding i
// >> 8 shifts each later block by one: with seed 1, byte 0 is 1 but byte 256 is 2. A chunk written
// 256 bytes off therefore shows up as a mismatch.
std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Context handed to OnAttention, which records events here and takes its behaviour from the flags.
// The flags and counters are atomic and events has the mutex, because the test body looks at them
// while the callback may be running. The device pointer is plain, so a test sets it before it
// registers the callback.
struct AttentionLog {
    std::mutex mutex;
    std::vector<bool> events;
    IRMIDevice* device = nullptr;
    std::atomic<int> readsFromCallback{0};
    std::atomic<bool> readInCallback{false};
    std::atomic<bool> releaseInCallback{false};
    std::atomic<int> inside{0};
    std::atomic<bool> slow{false};

    // Returns a copy taken under the lock, so a test can compare the whole sequence while more
    // events may still arrive.
    std::vector<bool> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class DeviceFixture : public ::testing::Test {
  protected:
    // The fake backend has to be in place before a test opens a device, since opening goes through
    // whichever backend is set.
    void SetUp() override {
        backend_ = std::make_shared<FakeHidBackend>();
        SetHidBackendForTesting(backend_);
    }
    // Devices are released while the fake backend is still installed, and only then is the backend
    // reset. This also picks up devices that a test left behind when an ASSERT returned early.
    void TearDown() override {
        ReleaseAllRMIDevices();
        SetHidBackendForTesting(nullptr);
    }
    // Creates a device of the target type through the factory and opens it.
    IRMIDevice* OpenDevice(uint32_t targetType, FakeModuleOptions options,
                           std::shared_ptr<FakeHidModule>* module) {
        *module = backend_->AddModule(kelvotest::UniqueDevicePath("rmi"), options);
        // The checks below use EXPECT because gtest's ASSERT macros only work in functions that
        // return void. The returned device belongs to the factory's registry: a test may release
        // it with ReleaseRMIDevice, and otherwise TearDown does.
        IRMIDevice* device = nullptr;
        EXPECT_EQ(CreateRMIDevice(targetType, &device), EHidStatus::kSuccess);
        CHIDDeviceRecord record = RecordFor(**module);
        EXPECT_EQ(device->Open(&record, kTimeout), EHidStatus::kSuccess);
        return device;
    }

    // Listener contexts live in the fixture, so they outlive the devices released in TearDown.
    AttentionLog& NewLog() {
        // Each log is allocated on its own, so a reference or context pointer already given out
        // stays valid when the vector grows.
        logs_.push_back(std::make_unique<AttentionLog>());
        return *logs_.back();
    }

    std::shared_ptr<FakeHidBackend> backend_;
    std::vector<std::unique_ptr<AttentionLog>> logs_;
};

// ---- register transfers over both dialects and the report-size boundaries ----

struct TransferCase {
    RmiDialect dialect;
    uint16_t inputLength;
    uint16_t outputLength;
};

// gtest accepts only letters, digits and underscores in these names and needs them to be unique.
// The first case becomes Rmi_in64_out64.
std::string CaseName(const ::testing::TestParamInfo<TransferCase>& info) {
    return std::string(info.param.dialect == RmiDialect::kRmi ? "Rmi" : "Spb") + "_in" +
           std::to_string(info.param.inputLength) + "_out" + std::to_string(info.param.outputLength);
}

class RegisterTransferTest : public DeviceFixture, public ::testing::WithParamInterface<TransferCase> {};

// Writes a block, checks the module's registers directly, then reads the block back. Looking at
// the registers in between keeps a write error from being hidden by a read error that mirrors it.
TEST_P(RegisterTransferTest, WritesAndReadsBackEveryBoundarySize) {
    const TransferCase& param = GetParam();
    FakeModuleOptions options;
    options.dialect = param.dialect;
    options.inputLength = param.inputLength;
    options.outputLength = param.outputLength;
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(param.dialect == RmiDialect::kRmi ? kTargetRmiCompatible : kTargetI2cSpb,
                                    options, &module);
    // A read report spends two bytes on its ID and count, and a write report four on its ID, count
    // and address. Lengths 64 and 64 give c = 62 and m = 60. The smallest case, 3 and 6, gives c =
    // 1 and m = 2, so c - 1 makes a zero-length transfer part of the run.
    const uint32_t c = param.inputLength - 2u;   // data per read report
    const uint32_t m = param.outputLength - 4u;  // data per write report
    const std::vector<uint32_t> sizes = {1,     c - 1, c,   c + 1, 2 * c + 1, m - 1, m,   m + 1,
                                         m + 2, 254,   255, 256,   257,       1000,  4096};
    // Each size gets a 0x1000 block of its own, so the byte after the data is still untouched when
    // it is checked. The fifteenth size, 4096, starts at 0xE100 and ends at 0xF0FF, so the 16-bit
    // address does not wrap.
    uint16_t address = 0x0100;
    for (uint32_t size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        const std::vector<uint8_t> data = Pattern(size, static_cast<uint8_t>(size));
        // A value that matches none of the sizes shows that the call really sets the count, even
        // for a transfer of zero bytes.
        uint32_t written = 12345;
        ASSERT_EQ(device->WriteRegister(address, data.data(), size, &written, kTimeout),
                  EHidStatus::kSuccess);
        EXPECT_EQ(written, size);
        EXPECT_EQ(module->Registers(address, size), data);
        EXPECT_EQ(module->Registers(static_cast<uint16_t>(address + size), 1)[0], 0);  // nothing past the end

        // Prefilled with 0xEE so that bytes the read fails to store do not pass as data.
        std::vector<uint8_t> back(size, 0xEE);
        uint32_t read = 12345;
        ASSERT_EQ(device->ReadRegister(address, back.data(), size, &read, kTimeout), EHidStatus::kSuccess);
        EXPECT_EQ(read, size);
        EXPECT_EQ(back, data);
        address = static_cast<uint16_t>(address + 0x1000);
    }
}

// Besides the plain 64-byte reports, the cases swap which direction has the smaller report, go
// down to one data byte per read report (input length 3), and reach c = 255 and m = 254 with
// lengths 257 and 258, right where the count byte runs out.
INSTANTIATE_TEST_SUITE_P(
    Dialects, RegisterTransferTest,
    ::testing::Values(TransferCase{RmiDialect::kRmi, 64, 64}, TransferCase{RmiDialect::kSpb, 64, 64},
                      TransferCase{RmiDialect::kRmi, 32, 16}, TransferCase{RmiDialect::kSpb, 16, 32},
                      TransferCase{RmiDialect::kRmi, 257, 258}, TransferCase{RmiDialect::kSpb, 257, 258},
                      TransferCase{RmiDialect::kRmi, 3, 6}, TransferCase{RmiDialect::kSpb, 3, 7}),
    CaseName);

// The bytes on the wire for the forms the protocol describes.
TEST_F(DeviceFixture, WriteReportLayouts) {
    // Each head starts with report ID 0x09, a count and the address 0x1234 with its low byte
    // first. Every report of a transfer repeats the start address; it does not advance. In the
    // split transfers without a separate header report, the first report gives the total and each
    // later one only its own share: 61 bytes go out as count 61, then count 1.
    struct Case {
        const char* name;
        RmiDialect dialect;
        uint32_t count;
        std::vector<std::vector<uint8_t>> heads;  // leading bytes of each report
    };
    // Output length 64: M = 60.
    const Case cases[] = {
        {"rmi fits", RmiDialect::kRmi, 60, {{0x09, 60, 0x34, 0x12, 0}}},
        {"rmi one more", RmiDialect::kRmi, 61, {{0x09, 61, 0x34, 0x12, 0}, {0x09, 1, 0x34, 0x12, 60}}},
        {"rmi 255 header only",
         RmiDialect::kRmi,
         255,
         {{0x09, 0xFF, 0x34, 0x12, 255, 0, 0},
          {0x09, 60, 0x34, 0x12, 0},
          {0x09, 60, 0x34, 0x12, 60},
          {0x09, 60, 0x34, 0x12, 120},
          {0x09, 60, 0x34, 0x12, 180},
          {0x09, 15, 0x34, 0x12, 240}}},
        {"spb 255 short form",
         RmiDialect::kSpb,
         255,
         {{0x09, 255, 0x34, 0x12, 0},
          {0x09, 60, 0x34, 0x12, 60},
          {0x09, 60, 0x34, 0x12, 120},
          {0x09, 60, 0x34, 0x12, 180},
          {0x09, 15, 0x34, 0x12, 240}}},
        {"spb 256 long form",
         RmiDialect::kSpb,
         256,
         {{0x09, 0, 0x34, 0x12, 0x00, 0x01, 0},
          {0x09, 60, 0x34, 0x12, 58},
          {0x09, 60, 0x34, 0x12, 118},
          {0x09, 60, 0x34, 0x12, 178},
          {0x09, 18, 0x34, 0x12, 238}}},
    };
    // The RMI form uses count byte 0xFF as a marker, so from 255 on a header report carries the
    // 16-bit count and the data follows as 4 * 60 + 15. The SPB form can still state 255 directly
    // and switches at 256, with count byte 0 and the 16-bit count in the next two bytes. That
    // leaves 64 - 6 = 58 data bytes in its first report, so the next ones start at 58, 118, 178
    // and 238, the last with 18.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModuleOptions options;
        options.dialect = c.dialect;
        std::shared_ptr<FakeHidModule> module;
        IRMIDevice* device = OpenDevice(c.dialect == RmiDialect::kRmi ? 0 : 2, options, &module);
        std::vector<uint8_t> data(c.count);
        // Each byte equals its own offset, up to 255 for the longest case, so the first data byte
        // in a head tells where in the transfer that report begins.
        std::iota(data.begin(), data.end(), 0);
        uint32_t written = 0;
        ASSERT_EQ(device->WriteRegister(0x1234, data.data(), c.count, &written, kTimeout),
                  EHidStatus::kSuccess);
        auto reports = module->OutputReports();
        // Has to stop the test on a mismatch, because the loop below indexes c.heads with the
        // number of reports received.
        ASSERT_EQ(reports.size(), c.heads.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            // Reports go out at the full declared output length however little they carry, even
            // the one with a single data byte.
            ASSERT_EQ(reports[i].size(), 64u);
            EXPECT_EQ(std::vector<uint8_t>(reports[i].begin(), reports[i].begin() + c.heads[i].size()),
                      c.heads[i])
                << "report " << i;
        }
        ReleaseRMIDevice(device);
    }
}

TEST_F(DeviceFixture, ReadRequestLayouts) {
    struct Case {
        RmiDialect dialect;
        uint32_t count;
        std::vector<uint8_t> head;
    };
    // Both sides of each dialect's switch to the 16-bit count. RMI puts 254 in the count byte but
    // needs the marker 0xFF for 255; SPB puts 255 there and marks 256 with 0. The long count
    // follows the address, low byte first, so 256 appears as 0x00, 0x01.
    const Case cases[] = {
        {RmiDialect::kRmi, 254, {0x0A, 254, 0x34, 0x12, 0, 0}},
        {RmiDialect::kRmi, 255, {0x0A, 0xFF, 0x34, 0x12, 255, 0}},
        {RmiDialect::kSpb, 255, {0x0A, 255, 0x34, 0x12, 0, 0}},
        {RmiDialect::kSpb, 256, {0x0A, 0, 0x34, 0x12, 0x00, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        FakeModuleOptions options;
        options.dialect = c.dialect;
        std::shared_ptr<FakeHidModule> module;
        IRMIDevice* device = OpenDevice(c.dialect == RmiDialect::kRmi ? 0 : 2, options, &module);
        std::vector<uint8_t> buffer(c.count);
        uint32_t read = 0;
        ASSERT_EQ(device->ReadRegister(0x1234, buffer.data(), c.count, &read, kTimeout),
                  EHidStatus::kSuccess);
        auto reports = module->OutputReports();
        // One request covers the whole read, even when the answer has to come back in several
        // reports.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(reports[0].begin(), reports[0].begin() + 6), c.head);
        ReleaseRMIDevice(device);
    }
}

TEST_F(DeviceFixture, ArgumentsAndClosedDevice) {
    IRMIDevice* device = nullptr;
    ASSERT_EQ(CreateRMIDevice(kTargetRmiCompatible, &device), EHidStatus::kSuccess);
    uint8_t buffer[4];
    uint32_t count = 77;
    // The missing count pointer is reported although the device is also closed, so arguments are
    // checked before the open state.
    EXPECT_EQ(device->ReadRegister(0, buffer, 4, nullptr, 100), EHidStatus::kInvalidArgument);
    EXPECT_EQ(device->ReadRegister(0, buffer, 4, &count, 100), EHidStatus::kNotOpen);
    EXPECT_EQ(count, 0u);  // cleared first
    count = 77;
    EXPECT_EQ(device->WriteRegister(0, buffer, 4, &count, 100), EHidStatus::kNotOpen);
    EXPECT_EQ(count, 77u);  // a failed write leaves it
    EXPECT_EQ(device->WriteRegister(0, buffer, 4, nullptr, 100), EHidStatus::kInvalidArgument);
    uint32_t mode = 0;
    EXPECT_EQ(device->SetMode(1), EHidStatus::kNotOpen);
    EXPECT_EQ(device->GetMode(&mode), EHidStatus::kNotOpen);
    EXPECT_EQ(device->Reopen(100), EHidStatus::kNotOpen);
    EXPECT_EQ(device->Open(nullptr, 100), EHidStatus::kInvalidArgument);
    // These answers concern what a plain device supports and come back even while it is closed.
    // PowerOn and PowerOff likewise succeed without an open device, unlike on the bridge-lite
    // adapter, where they give kNotOpen.
    EXPECT_EQ(device->SetOption(1, 0), EHidStatus::kNotSupported);
    EXPECT_EQ(device->SetConfig(kConfigAttention, 1), EHidStatus::kNotSupported);
    EXPECT_EQ(device->GetConfig(kConfigAttention, &mode), EHidStatus::kNotSupported);
    EXPECT_EQ(device->PowerOn(), EHidStatus::kSuccess);
    EXPECT_EQ(device->PowerOff(), EHidStatus::kSuccess);
}

// Power calls on the RMI and SPB classes succeed without any traffic, so callers can make them for
// every target type. The recorded reports prove that nothing was sent.
TEST_F(DeviceFixture, PowerOfPlainDevicesSendsNothing) {
    for (uint32_t type : {kTargetRmiCompatible, kTargetI2cSpb}) {
        std::shared_ptr<FakeHidModule> module;
        IRMIDevice* device = OpenDevice(type, {}, &module);
        EXPECT_EQ(device->PowerOn(), EHidStatus::kSuccess);
        EXPECT_EQ(device->PowerOff(), EHidStatus::kSuccess);
        EXPECT_EQ(device->SetConfig(kConfigAttention, 1), EHidStatus::kNotSupported);
        EXPECT_TRUE(module->FeaturesSet().empty());
        EXPECT_TRUE(module->OutputReports().empty());
    }
}

TEST_F(DeviceFixture, ZeroLengthTransfers) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    uint32_t count = 9;
    EXPECT_EQ(device->WriteRegister(0x10, nullptr, 0, &count, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(module->OutputReports().empty());  // a write of nothing sends nothing
    count = 9;
    // A null buffer is accepted as long as the length is zero.
    EXPECT_EQ(device->ReadRegister(0x10, nullptr, 0, &count, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(module->OutputReports().size(), 1u);  // the request still goes out
}

TEST_F(DeviceFixture, OversizedTransfersAreRefusedBeforeSending) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    // 0x10000 is one more than the 16-bit count in the long report forms can hold.
    std::vector<uint8_t> big(0x10000);
    uint32_t count = 0;
    EXPECT_EQ(device->WriteRegister(0, big.data(), 0x10000, &count, kTimeout), EHidStatus::kInvalidArgument);
    EXPECT_EQ(device->ReadRegister(0, big.data(), 0x10000, &count, kTimeout), EHidStatus::kInvalidArgument);
    EXPECT_TRUE(module->OutputReports().empty());
}

TEST_F(DeviceFixture, DeclaredLengthsOutsideTheLimitsGive60015) {
    FakeModuleOptions options;
    // Opening with this length still succeeds, as OpenDevice checks; the refusal comes with the
    // first transfer. The read is refused too, since its request also travels as an output report.
    options.outputLength = 520;
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, options, &module);
    uint8_t data[8] = {};
    uint32_t count = 0;
    EXPECT_EQ(device->WriteRegister(0, data, 8, &count, kTimeout), EHidStatus::kReportLengthLimit);
    EXPECT_EQ(device->ReadRegister(0, data, 8, &count, kTimeout), EHidStatus::kReportLengthLimit);
    EXPECT_TRUE(module->OutputReports().empty());
}

// ---- faults of the module ----

TEST_F(DeviceFixture, ReadFaults) {
    // The steps share one device and build on each other. Each fault is switched off again before
    // the next, and the reads that succeed in between show that the link recovers without a
    // reopen.
    ScopedCaptureLog log;
    FakeModuleOptions options;
    options.inputLength = 16;  // C = 14
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, options, &module);
    // The data is 40 bytes long so that, at 14 per report, the later multi-report read needs at
    // least three of them: 14 + 14 + 12.
    module->SetRegisters(0x20, Pattern(40, 1));
    // Where the count byte is not trusted, catching up reads registers of the
    // Page Description Table and tells its answers by their bytes: a real
    // table's, not a blank page.
    module->SetRegisters(0xDF, Pattern(16, 0x40));
    std::vector<uint8_t> buffer(40);
    uint32_t count = 0;

    module->SetSilent(true);
    EXPECT_EQ(device->ReadRegister(0x20, buffer.data(), 10, &count, 50), EHidStatus::kReadTimeout);
    EXPECT_EQ(count, 0u);
    module->SetSilent(false);

    // A reply of another ID never reaches the register channel.
    module->SetReplyReportId(0x0D);
    EXPECT_EQ(device->ReadRegister(0x20, buffer.data(), 10, &count, 50), EHidStatus::kReadTimeout);
    module->SetReplyReportId(0x0B);
    // The next read gets the link in step first (a read of its own), then reads.
    ASSERT_EQ(device->ReadRegister(0x20, buffer.data(), 10, &count, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), module->Registers(0x20, 10));

    // More than asked for: 60020 with the line, unless count trust is off.
    module->SetReplyCountOverride(14);
    EXPECT_EQ(device->ReadRegister(0x20, buffer.data(), 10, &count, kTimeout),
              EHidStatus::kDataCountTooLarge);
    EXPECT_EQ(log.Count("[CRMIReadInputReport::UnpackReport] Found incorrect data count in the input report"),
              1u);
    // The value 1 turns trust in the count byte off. The same oversized count is then no error,
    // and the caller gets exactly the 10 bytes it asked for. Setting 0 brings the strict check
    // back for the steps below.
    ASSERT_EQ(device->SetOption(kOptionCountTrust, 1), EHidStatus::kSuccess);
    ASSERT_EQ(device->ReadRegister(0x20, buffer.data(), 10, &count, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), module->Registers(0x20, 10));
    ASSERT_EQ(device->SetOption(kOptionCountTrust, 0), EHidStatus::kSuccess);

    // Short chunks: each one is taken and the rest awaited.
    module->SetReplyCountOverride(-1);
    // A reply without data must neither end the read nor count as progress; the read goes on until
    // all 40 bytes are there.
    module->SetLeadingEmptyReplies(2);
    count = 0;
    ASSERT_EQ(device->ReadRegister(0x20, buffer.data(), 40, &count, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(buffer, module->Registers(0x20, 40));
    module->SetLeadingEmptyReplies(0);

    // Leftovers of an earlier read are discarded before the next request.
    module->SetSilent(true);
    EXPECT_EQ(device->ReadRegister(0x20, buffer.data(), 10, &count, 20), EHidStatus::kReadTimeout);
    // Carries the ID of a read reply and the count 10, the very count the next read asks for.
    // Nothing in its header gives it away, so it would pass as the answer if it were not discarded
    // beforehand.
    module->SendInput({0x0B, 10, 0xEE, 0xEE});
    // The leftover waits in the device's own queue before the next request goes out.
    ASSERT_TRUE(WaitUntil([&] { return module->InputHandled(); }));
    module->SetSilent(false);
    ASSERT_EQ(device->ReadRegister(0x20, buffer.data(), 10, &count, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), module->Registers(0x20, 10));
}

// A read on an unplugged device reports kWriteFailed, not a timeout, because it already fails on
// sending its request. After the failed reopen the device counts as closed, so a second Reopen is
// turned down at once with kNotOpen.
TEST_F(DeviceFixture, UnpluggedDeviceFailsTransfersAndReopen) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    module->Unplug();
    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t count = 0;
    EXPECT_EQ(device->WriteRegister(0, data, 4, &count, 100), EHidStatus::kWriteFailed);
    EXPECT_EQ(device->ReadRegister(0, data, 4, &count, 100), EHidStatus::kWriteFailed);
    // A failed reopen leaves the device closed, not half open.
    EXPECT_EQ(device->Reopen(30), EHidStatus::kOpenTimeout);
    EXPECT_FALSE(static_cast<CRMIDevice*>(device)->IsOpen());
    EXPECT_EQ(device->ReadRegister(0, data, 4, &count, 100), EHidStatus::kNotOpen);
    EXPECT_EQ(device->Reopen(30), EHidStatus::kNotOpen);
}

TEST_F(DeviceFixture, ReopenKeepsWorking) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    ASSERT_EQ(device->Reopen(kTimeout), EHidStatus::kSuccess);
    module->SetRegisters(0x40, {9, 8, 7});
    uint8_t data[3];
    uint32_t count = 0;
    ASSERT_EQ(device->ReadRegister(0x40, data, 3, &count, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(data[2], 7);
}

// A read gives up on a silent module and its device object goes (a handle
// destroyed, or replaced for another report form); the report comes late, after
// the next object on the same device sent its read: that read never takes it,
// and once the module answers it reads its own registers.
TEST_F(DeviceFixture, ANewDeviceObjectNeverTakesALateReportOfTheOneBefore) {
    auto module = backend_->AddModule(kelvotest::UniqueDevicePath("late"));
    const std::vector<uint8_t> gaveUp = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> own = {11, 12, 13, 14, 15, 16, 17, 18};
    module->SetRegisters(0x40, gaveUp);
    module->SetRegisters(0x80, own);
    const CHIDDeviceRecord record = RecordFor(*module);
    uint8_t data[8] = {};
    uint32_t count = 0;
    {
        // Built on the stack, so that leaving the block destroys the object while its read is
        // still unanswered by the module.
        CRMIDevice first;
        ASSERT_EQ(first.Open(&record, kTimeout), EHidStatus::kSuccess);
        module->SetSilent(true);
        EXPECT_EQ(first.ReadRegister(0x40, data, 8, &count, 100), EHidStatus::kReadTimeout);
    }
    CRMIDevice second;
    ASSERT_EQ(second.Open(&record, kTimeout), EHidStatus::kSuccess);
    // Taken before the second read starts; the thread waits for the number of reports to move past
    // this value, which places the late report after the new request.
    const size_t sentBefore = module->OutputReports().size();
    std::thread late([&] {
        // Right after the new object's first request goes out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (module->OutputReports().size() == sentBefore && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The ID and the count of 8 fit the second read exactly, so only the data bytes could show
        // that the report belongs to the read before.
        std::vector<uint8_t> report = {kReadDataReportId, 8};
        report.insert(report.end(), gaveUp.begin(), gaveUp.end());
        module->SendInput(report);
    });
    // The module is still silent, so this read may well fail, and that is accepted. What it must
    // not do is succeed with the bytes of the earlier read.
    const EHidStatus status = second.ReadRegister(0x80, data, 8, &count, 500);
    // Joined before any further ASSERT, since an early return that destroys a running std::thread
    // would end the whole process. The five-second limit inside the thread keeps this join from
    // hanging.
    late.join();
    if (status == EHidStatus::kSuccess) {
        EXPECT_EQ(std::vector<uint8_t>(data, data + 8), own);
    }
    module->SetSilent(false);
    ASSERT_EQ(second.ReadRegister(0x80, data, 8, &count, 3000), EHidStatus::kSuccess);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), own);
}

TEST_F(DeviceFixture, ShareRuleOnOpenAndReopen) {
    auto module = backend_->AddModule(kelvotest::UniqueDevicePath("share"));
    // Another holder of the device (as another process would be).
    CHIDConnection other;
    ASSERT_EQ(other.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    // The device mutex decides the share rule. A record that does not allow sharing is refused
    // while someone else owns the mutex; a sharing one opens regardless.
    ASSERT_TRUE(other.OwnsDeviceMutex());

    CRMIDevice exclusive;
    CHIDDeviceRecord record = RecordFor(*module, false);
    EXPECT_EQ(exclusive.Open(&record, 100), EHidStatus::kDeviceInUse);
    EXPECT_FALSE(exclusive.IsOpen());

    CRMIDevice shared;
    CHIDDeviceRecord sharing = RecordFor(*module, true);
    EXPECT_EQ(shared.Open(&sharing, 100), EHidStatus::kSuccess);

    other.Close();
    // Succeeds although shared is still open: only the owner of the mutex stands in the way, not
    // the number of open handles.
    ASSERT_EQ(exclusive.Open(&record, 100), EHidStatus::kSuccess);
    // Reopening keeps the device to itself.
    ASSERT_EQ(exclusive.Reopen(100), EHidStatus::kSuccess);
    CHIDConnection late;
    ASSERT_EQ(late.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    // Shows that exclusive still holds the mutex after its reopen. If the reopen had let it go,
    // this newcomer would own it now.
    EXPECT_FALSE(late.OwnsDeviceMutex());
    late.Close();
    // Once it is closed, another holder takes the device and the exclusive open is refused again.
    exclusive.Close();
    ASSERT_EQ(other.Open(module->Path(), false, 100), EHidStatus::kSuccess);
    EXPECT_TRUE(other.OwnsDeviceMutex());
    EXPECT_EQ(exclusive.Open(&record, 100), EHidStatus::kDeviceInUse);
    EXPECT_FALSE(exclusive.IsOpen());
}

TEST_F(DeviceFixture, ModeReport) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    ASSERT_EQ(device->SetMode(2), EHidStatus::kSuccess);
    auto features = module->FeaturesSet();
    ASSERT_EQ(features.size(), 1u);
    // The mode follows the report ID, and the rest of the five bytes are zero.
    EXPECT_EQ(features[0], (std::vector<uint8_t>{0x0F, 2, 0, 0, 0}));
    uint32_t mode = 0;
    ASSERT_EQ(device->GetMode(&mode), EHidStatus::kSuccess);
    EXPECT_EQ(mode, 2u);
    module->SetFeatureReplyId(0x0E);
    EXPECT_EQ(device->GetMode(&mode), EHidStatus::kUnexpectedReportId);
    module->SetRefuseFirstModeSet(true);
    // A refused report surfaces as an error at once, with no retry inside SetMode. The caller's
    // second attempt then goes through.
    EXPECT_EQ(device->SetMode(1), EHidStatus::kSystemCallFailed);
    EXPECT_EQ(device->SetMode(1), EHidStatus::kSuccess);
}

// ---- attention and listeners ----

void OnAttention(void* context, bool asserted, const uint8_t* data, uint32_t length) {
    auto* log = static_cast<AttentionLog*>(context);
    // Raised first and lowered last, so a test that sees zero knows the callback has finished with
    // the log, even when it released its device on the way.
    ++log->inside;
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->events.push_back(asserted);
    }
    // Reads only on an assertion. A read made while attention is asserted posts a release event,
    // and reading on that one too would push readsFromCallback past the exact i + 1 a test waits
    // for. The log's mutex is already free here, so the test can go on polling during the read.
    if (asserted && log->readInCallback) {
        uint8_t status[2];
        uint32_t count = 0;
        if (log->device->ReadRegister(0x0014, status, 2, &count, kTimeout) == EHidStatus::kSuccess) {
            ++log->readsFromCallback;
        }
    }
    if (log->slow) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Comes after every other use of the device, which is gone once this returns. The log is still
    // needed afterwards and survives because the fixture owns it.
    if (log->releaseInCallback) ReleaseRMIDevice(log->device);
    --log->inside;
}

TEST_F(DeviceFixture, AttentionReachesTheListener) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    AttentionLog& log = NewLog();
    ASSERT_EQ(device->SetAttentionCallback(&log, &OnAttention), EHidStatus::kSuccess);
    module->RaiseAttention();
    module->ReleaseAttention();
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() == 2; }));
    EXPECT_EQ(log.Events(), (std::vector<bool>{true, false}));

    // Listeners are found by their context, and this address was never registered as one.
    EXPECT_EQ(device->ClearAttentionListener(&module), EHidStatus::kNoSuchListener);
    ASSERT_EQ(device->ClearAttentionListener(&log), EHidStatus::kSuccess);
    module->RaiseAttention();
    // The device still follows the line; the cleared listener hears nothing of it.
    EXPECT_TRUE(WaitUntil([&] { return static_cast<CRMIDevice*>(device)->AttentionAsserted(); }));
    // An absent event cannot be waited for, so the test leaves a short while for an unwanted one
    // to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log.Events().size(), 2u);

    // The other registration form works the same; a null context only clears.
    ASSERT_EQ(device->SetAttentionListener(&log, &OnAttention), EHidStatus::kSuccess);
    module->ReleaseAttention();
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() == 3; }));
    ASSERT_EQ(device->SetAttentionListener(nullptr, &OnAttention), EHidStatus::kSuccess);
    // Finding nothing to remove proves that the null context above cleared the listener.
    EXPECT_EQ(device->ClearAttentionListener(&log), EHidStatus::kNoSuchListener);
}

// A successful read counts as serving the attention: the device drops its asserted state and tells
// the listener itself, without waiting for the module.
TEST_F(DeviceFixture, ReadWhileAttentionIsAssertedReportsARelease) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    AttentionLog& log = NewLog();
    ASSERT_EQ(device->SetAttentionCallback(&log, &OnAttention), EHidStatus::kSuccess);
    module->RaiseAttention();
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() == 1; }));
    uint8_t data[2];
    uint32_t count = 0;
    ASSERT_EQ(device->ReadRegister(0x14, data, 2, &count, kTimeout), EHidStatus::kSuccess);
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() == 2; }));
    EXPECT_EQ(log.Events(), (std::vector<bool>{true, false}));  // the module sent no release itself
    EXPECT_FALSE(static_cast<CRMIDevice*>(device)->AttentionAsserted());
    // Without attention asserted, a read posts nothing.
    ASSERT_EQ(device->ReadRegister(0x14, data, 2, &count, kTimeout), EHidStatus::kSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.Events().size(), 2u);
}

TEST_F(DeviceFixture, AttentionCallbackMayReadRegisters) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    AttentionLog& log = NewLog();
    log.device = device;
    log.readInCallback = true;
    ASSERT_EQ(device->SetAttentionCallback(&log, &OnAttention), EHidStatus::kSuccess);
    // Meanwhile the caller's thread reads as well.
    std::atomic<bool> stop{false};
    // Competes with the callback for the same device. A deadlock between the two, or answers that
    // get mixed up, would show as a failed read or as a wait that runs out.
    std::thread reader([&] {
        uint8_t data[64];
        uint32_t count = 0;
        while (!stop)
            EXPECT_EQ(device->ReadRegister(0x100, data, 64, &count, kTimeout), EHidStatus::kSuccess);
    });
    for (int i = 0; i < 5; ++i) {
        // ReleaseAttention is not called between rounds, because a read made while attention is
        // asserted takes it down.
        module->RaiseAttention();
        ASSERT_TRUE(WaitUntil([&] { return log.readsFromCallback == i + 1; }));
    }
    stop = true;
    reader.join();
}

TEST_F(DeviceFixture, ClearingWaitsForTheRunningCallback) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    AttentionLog& log = NewLog();
    // Keeps the callback inside for 60 ms, so that the clear below starts while it is still
    // running. Once the clear has returned, a caller may destroy the context.
    log.slow = true;
    ASSERT_EQ(device->SetAttentionCallback(&log, &OnAttention), EHidStatus::kSuccess);
    module->RaiseAttention();
    ASSERT_TRUE(WaitUntil([&] { return log.inside == 1; }));
    ASSERT_EQ(device->ClearAttentionListener(&log), EHidStatus::kSuccess);
    EXPECT_EQ(log.inside, 0);  // after the clear returns the callback is no longer running
}

TEST_F(DeviceFixture, CallbackMayReleaseItsOwnDevice) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    AttentionLog& log = NewLog();
    log.device = device;
    log.releaseInCallback = true;
    ASSERT_EQ(device->SetAttentionCallback(&log, &OnAttention), EHidStatus::kSuccess);
    const size_t before = RegisteredRMIDeviceCount();
    module->RaiseAttention();
    // The second assertion is there to be dropped. The first callback releases the device, so
    // exactly one event may be logged.
    module->RaiseAttention();
    ASSERT_TRUE(WaitUntil([&] { return RegisteredRMIDeviceCount() == before - 1; }));
    // The device can leave the registry before the callback has returned, so the end of the
    // callback is waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return log.inside == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(log.Events().size(), 1u);
    ReleaseRMIDevice(device);  // already gone: ignored
}

// Holds copies of the reports passed to OnReport, so their bytes can be checked after the callback
// has returned. Size takes the lock because the test polls it while reports may still come in.
struct ReportLog {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> reports;
    size_t Size() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
};

void OnReport(void* context, const uint8_t* report, uint32_t length) {
    auto* log = static_cast<ReportLog*>(context);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->reports.emplace_back(report, report + length);
}

// A listener is identified by its context together with a report ID, and ID 0 receives every
// report. The list can change only while the device is closed, so registration comes before Open
// and removal after Close.
TEST_F(DeviceFixture, ReportListeners) {
    FakeModuleOptions options;
    options.fingerCollection = true;
    options.inputLength = 16;
    auto module = backend_->AddModule(kelvotest::UniqueDevicePath("listen"), options);
    CRMIDevice device;
    ReportLog finger;
    ReportLog every;
    EXPECT_EQ(device.AddReportListener(&finger, 0x01, nullptr), EHidStatus::kInvalidArgument);
    ASSERT_EQ(device.AddReportListener(&finger, 0x01, &OnReport), EHidStatus::kSuccess);
    ASSERT_EQ(device.AddReportListener(&every, 0, &OnReport), EHidStatus::kSuccess);
    ASSERT_EQ(device.AddReportListener(&every, 0, &OnReport), EHidStatus::kSuccess);  // updates, no duplicate
    EXPECT_EQ(device.RemoveReportListener(&finger, 0x05), EHidStatus::kNoSuchListener);
    CHIDDeviceRecord record = RecordFor(*module);
    ASSERT_EQ(device.Open(&record, kTimeout), EHidStatus::kSuccess);
    EXPECT_EQ(device.AddReportListener(&finger, 0x05, &OnReport), EHidStatus::kListenerChangeRefused);
    EXPECT_EQ(device.RemoveReportListener(&finger, 0x01), EHidStatus::kListenerChangeRefused);

    module->SendInput({0x01, 0x11});
    module->SendInput({0x42, 0x22});  // no channel of its own: the catch-all takes it
    // The catch-all sees both reports, including the one that finger also gets. Had the repeated
    // registration added a second entry, every would have received four.
    ASSERT_TRUE(WaitUntil([&] { return finger.Size() == 1 && every.Size() == 2; }));
    // Only two bytes were sent, but listeners get the report at the full declared input length.
    EXPECT_EQ(finger.reports[0].size(), 16u);
    EXPECT_EQ(finger.reports[0][1], 0x11);
    device.Close();
    ASSERT_EQ(device.RemoveReportListener(&finger, 0x01), EHidStatus::kSuccess);
}

// ---- the bridge-lite adapter ----

TEST_F(DeviceFixture, BridgeLiteConfigurationReports) {
    FakeModuleOptions options;
    options.bridgeLite = true;
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetUsbSpc, options, &module);
    ASSERT_NE(dynamic_cast<CHbxLite*>(device), nullptr);
    ASSERT_EQ(device->PowerOn(), EHidStatus::kSuccess);
    ASSERT_EQ(device->PowerOff(), EHidStatus::kSuccess);
    ASSERT_EQ(device->SetConfig(kConfigAttention, 1), EHidStatus::kSuccess);
    ASSERT_EQ(device->SetConfig(kConfigAttention, 2), EHidStatus::kSuccess);
    ASSERT_EQ(device->SetConfig(kConfigMcuReset, 0), EHidStatus::kSuccess);
    ASSERT_EQ(device->SetConfig(kConfigResetLevel, 1), EHidStatus::kSuccess);
    // A refused level leaves the stored one alone, as the next check shows. Setting the level only
    // changes that stored value: it adds no entry to the expected reports.
    EXPECT_EQ(device->SetConfig(kConfigResetLevel, 2), EHidStatus::kInvalidArgument);
    EXPECT_EQ(static_cast<CHbxLite*>(device)->ResetLevel(), 1u);
    ASSERT_EQ(device->SetConfig(kConfigExternalReset, 0x1234), EHidStatus::kSuccess);
    EXPECT_EQ(device->SetConfig(300, 0), EHidStatus::kNotSupported);
    uint32_t value = 0;
    EXPECT_EQ(device->GetConfig(kConfigAttention, &value), EHidStatus::kNotSupported);
    // The second byte counts itself and the meaningful bytes after it, and zeros fill the rest:
    // 0x03, 0x02, 1 is three bytes, followed by one zero. Attention value 1 is sent as 1 and value
    // 2 as 0. The external reset carries 1, which matches the level stored before it, and only the
    // low byte 0x34 of 0x1234.
    const std::vector<std::vector<uint8_t>> expected = {
        {0x0E, 0x04, 0x01, 0x01, 1}, {0x0E, 0x04, 0x01, 0x01, 0}, {0x0E, 0x03, 0x02, 1, 0},
        {0x0E, 0x03, 0x02, 0, 0},    {0x0E, 0x02, 0x03, 0, 0},    {0x0E, 0x04, 0x04, 1, 0x34},
    };
    EXPECT_EQ(module->FeaturesSet(), expected);
    device->Close();
    EXPECT_EQ(device->PowerOn(), EHidStatus::kNotOpen);
    EXPECT_EQ(device->SetConfig(kConfigMcuReset, 0), EHidStatus::kNotOpen);
}

TEST_F(DeviceFixture, BridgeLiteRefusesALongFeatureReport) {
    FakeModuleOptions options;
    options.bridgeLite = true;
    // The configuration reports are five bytes long. A module that declares nine still opens, but
    // the first command is refused and nothing is sent.
    options.featureLength = 9;
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetUsbSpc, options, &module);
    EXPECT_EQ(device->PowerOn(), EHidStatus::kReportLengthLimit);
    EXPECT_TRUE(module->FeaturesSet().empty());
}

// ---- factory and registry ----

TEST_F(DeviceFixture, FactoryChoosesTheClassByTargetType) {
    struct Case {
        uint32_t type;
        int kind;  // 0 RMI, 1 bridge-lite, 2 SPB, -1 none
    };
    // Type 3 gives a plain RMI device and 255 an SPB one, while 4, 240 and 241 are refused and
    // leave the pointer null. For kind 0 both casts below must fail, which tells the plain class
    // from the two others.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {255, 2}, {4, -1}, {240, -1}, {241, -1}};
    const size_t before = RegisteredRMIDeviceCount();
    for (const Case& c : cases) {
        IRMIDevice* device = nullptr;
        EHidStatus status = CreateRMIDevice(c.type, &device);
        if (c.kind < 0) {
            EXPECT_EQ(status, EHidStatus::kInvalidArgument) << c.type;
            EXPECT_EQ(device, nullptr);
            continue;
        }
        ASSERT_EQ(status, EHidStatus::kSuccess) << c.type;
        EXPECT_EQ(dynamic_cast<CHbxLite*>(device) != nullptr, c.kind == 1) << c.type;
        EXPECT_EQ(dynamic_cast<CSpbDevice*>(device) != nullptr, c.kind == 2) << c.type;
        EXPECT_EQ(RegisteredRMIDeviceCount(), before + 1);
        ReleaseRMIDevice(device);
        ReleaseRMIDevice(device);  // a second release is ignored
        EXPECT_EQ(RegisteredRMIDeviceCount(), before);
    }
    // Lives on the stack, so ReleaseRMIDevice must leave a device it does not have in its registry
    // alone; deleting this one would corrupt memory.
    CRMIDevice notRegistered;
    ReleaseRMIDevice(&notRegistered);
    EXPECT_EQ(CreateRMIDevice(0, nullptr), EHidStatus::kInvalidArgument);
}

// At 60 data bytes per report, 300 bytes take a header report and five data reports, which gives
// the threads plenty of chances to cut into each other's transfers. Reports mixed between threads
// would break a count or a thread's read-back.
TEST_F(DeviceFixture, ConcurrentTransfersOnOneDeviceNeverInterleave) {
    std::shared_ptr<FakeHidModule> module;
    IRMIDevice* device = OpenDevice(kTargetRmiCompatible, {}, &module);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // Captures t by value because the loop changes it while the threads run. Each thread has
        // its own 0x1000 block, from 0x2000 to 0x5000, and i stays below 16, so no two rounds
        // share a seed and data left from an earlier round cannot pass for new.
        threads.emplace_back([&, t] {
            const uint16_t address = static_cast<uint16_t>(0x2000 + t * 0x1000);
            for (int i = 0; i < 10; ++i) {
                std::vector<uint8_t> data = Pattern(300, static_cast<uint8_t>(t * 16 + i));
                std::vector<uint8_t> back(300);
                uint32_t count = 0;
                if (device->WriteRegister(address, data.data(), 300, &count, kTimeout) !=
                        EHidStatus::kSuccess ||
                    device->ReadRegister(address, back.data(), 300, &count, kTimeout) !=
                        EHidStatus::kSuccess ||
                    back != data) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
