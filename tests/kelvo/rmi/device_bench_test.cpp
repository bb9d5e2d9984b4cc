// The RMI device classes end to end: factory, device, platform virtual backend and the
// bench's HID touch module, in both report dialects. Both sides are written apart, so
// this checks that the library's reports are what a module understands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/rmi/device_factory.h"
#include "kelvo/hid/backend.h"
#include "kelvo/hid/connection.h"
#include "kelvo/rmi/device_interface.h"
#include "kelvo/rmi/target_type.h"
#include "platform/hid/device.h"
#include "support/timing.h"
#include "support/vbench_process.h"

namespace device_bench_test {

using namespace kelvo;
using orvane::test::VbenchHid;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// The time-out of calls that must succeed; none of these tests waits one out. A
// 4096-byte transfer is some seventy reports, each a round trip to the bench
// process, all within the one call's time-out: on two cores busy with other
// sanitized tests the round trips wait for a core, and 2 s was not always enough.
constexpr uint32_t kTimeoutMs = static_cast<uint32_t>(
    std::chrono::duration_cast<std::chrono::milliseconds>(orvane::test::kProgressWait).count());
constexpr uint16_t kVendorPage = 0xFF00;
constexpr char kWhere[] = "hid:0";
// Page 0x10: clear of F01 and the Page Description Table on page 0.
constexpr uint16_t kDataAddress = 0x1000;
// The module's page-select register sits at 0xFF of every page; a transfer across
// it writes the page and reads it back, never the image.
constexpr uint8_t kPageSelectValue = 0x10;
// F01's interrupt status with the default function table; reading it clears attention.
constexpr uint16_t kF01InterruptStatus = 0x0019;

bool IsPageSelect(uint32_t address) {
    return (address & 0xFF) == 0xFF;
}

// A pattern that differs per byte and per seed, with the page-select value where a
// transfer crosses a page-select register.
std::vector<uint8_t> Pattern(uint16_t address, size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] =
            IsPageSelect(address + i) ? kPageSelectValue : static_cast<uint8_t>(seed + i * 13 + (i >> 8));
    }
    return bytes;
}

// Index of the first register image byte that differs, ignoring page-select registers.
std::string FirstDifference(uint16_t address, const std::vector<uint8_t>& expected,
                            const std::vector<uint8_t>& actual) {
    if (expected.size() != actual.size()) {
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        if (IsPageSelect(address + i)) continue;
        if (expected[i] != actual[i]) {
            return "byte " + std::to_string(i) + ": " + std::to_string(actual[i]) + " instead of " +
                   std::to_string(expected[i]);
        }
    }
    return {};
}

struct DeviceCase {
    const char* name;
    const char* bus;   // "usb" or "i2c"
    const char* kind;  // "module" or "bridge-lite"
    uint16_t inputLength;
    uint16_t outputLength;
    uint32_t targetType;  // what the classification must give
};

// 64-byte reports: C = 62, M = 60. 257/258: C = 255 and M = 254, so 254/255/256
// straddle both the report room and the dialects' long-form switches.
const DeviceCase kDeviceCases[] = {
    {"UsbRmi64", "usb", "module", 64, 64, kTargetRmiCompatible},
    {"I2cSpb64", "i2c", "module", 64, 64, kTargetI2cSpb},
    {"UsbRmi257", "usb", "module", 257, 258, kTargetRmiCompatible},
    {"I2cSpb257", "i2c", "module", 257, 258, kTargetI2cSpb},
    {"UsbBridgeLite64", "usb", "bridge-lite", 64, 64, kTargetUsbSpc},
};

void PrintTo(const DeviceCase& item, std::ostream* out) {
    *out << item.name;
}

// What the attention listener saw, in order.
// Polls a condition for up to five seconds.
template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct AttentionEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> events;
    IRMIDevice* device = nullptr;
    bool readOnAssert = false;  // read F01's interrupt status from inside the callback
    EHidStatus readStatus = EHidStatus::kSuccess;
    uint8_t interruptStatus = 0;

    static void Callback(void* context, bool asserted, const uint8_t* data, uint32_t length) {
        auto* self = static_cast<AttentionEvents*>(context);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0u);
        if (asserted && self->readOnAssert) {
            // Safe here: register data arrive on the reading thread, not this one.
            uint8_t value = 0;
            uint32_t got = 0;
            EHidStatus status = self->device->ReadRegister(kF01InterruptStatus, &value, 1, &got, kTimeoutMs);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->readStatus = status;
            self->interruptStatus |= value;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back(asserted);
        self->changed.notify_all();
    }

    // Waits until an event with this state follows event `from`; its index, or -1.
    int WaitFor(bool asserted, size_t from = 0) {
        std::unique_lock<std::mutex> lock(mutex);
        int found = -1;
        changed.wait_for(lock, std::chrono::seconds(5), [&] {
            for (size_t i = from; i < events.size(); ++i) {
                if (events[i] == asserted) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

class RmiDeviceBenchTest : public ::testing::TestWithParam<DeviceCase> {
  protected:
    void SetUp() override {
        const DeviceCase& param = GetParam();
        VbenchScenario scenario;
        scenario.bridges.clear();
        VbenchHid hid;
        hid.bus = param.bus;
        hid.kind = param.kind;
        hid.input_length = param.inputLength;
        hid.output_length = param.outputLength;
        VbenchModule module;
        module.reset_interrupt = false;  // no attention pending from power-up
        hid.module = module;
        scenario.hid_devices = {hid};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        SetHidBackendForTesting(platform::MakeVirtualHidBackend(bench_.virtual_hw_path()));
        ASSERT_NO_FATAL_FAILURE(FindRecord());
        ASSERT_EQ(CreateRMIDevice(record_.targetType, &device_), EHidStatus::kSuccess);
        ASSERT_EQ(device_->Open(&record_, kTimeoutMs), EHidStatus::kSuccess);
    }

    void TearDown() override {
        if (device_ != nullptr) ReleaseRMIDevice(device_);
        SetHidBackendForTesting(nullptr);
    }

    // The record the enumeration would make of the vendor collection: path, lengths
    // and the target type of a query-only look at it.
    void FindRecord() {
        std::vector<platform::HidDeviceInfo> devices;
        ASSERT_TRUE(CurrentHidBackend()->Enumerate(devices).Ok());
        auto vendor = std::find_if(devices.begin(), devices.end(), [](const platform::HidDeviceInfo& info) {
            return info.usagePage == kVendorPage;
        });
        ASSERT_NE(vendor, devices.end());
        CHIDConnection probe;
        ASSERT_EQ(probe.Open(vendor->path, true, kTimeoutMs), EHidStatus::kSuccess);
        record_.devicePath = vendor->path;
        record_.inputReportLength = probe.InputReportByteLength();
        record_.outputReportLength = probe.OutputReportByteLength();
        record_.featureReportLength = probe.FeatureReportByteLength();
        record_.targetType = probe.TargetType();
        probe.Close();
        ASSERT_EQ(record_.inputReportLength, GetParam().inputLength);
        ASSERT_EQ(record_.outputReportLength, GetParam().outputLength);
        ASSERT_EQ(record_.targetType, GetParam().targetType);
    }

    // The sizes at every report boundary of this geometry, up to 4 KiB.
    std::vector<uint32_t> TransferSizes() const {
        const uint32_t c = record_.inputReportLength - 2u;   // data per read-data report
        const uint32_t m = record_.outputReportLength - 4u;  // data per write report
        std::set<uint32_t> sizes = {1, c - 1, c,   c + 1, 2 * c, 2 * c + 1, m - 1,
                                    m, m + 1, 254, 255,   256,   4096};
        return {sizes.begin(), sizes.end()};
    }

    std::string ModuleStatus() { return bench_.Control(std::string("hid 0")); }

    VbenchProcess bench_;
    CHIDDeviceRecord record_;
    IRMIDevice* device_ = nullptr;
};

TEST_P(RmiDeviceBenchTest, WritesReachTheModuleAtEveryReportBoundary) {
    uint8_t seed = 1;
    for (uint32_t count : TransferSizes()) {
        SCOPED_TRACE("count " + std::to_string(count));
        const std::vector<uint8_t> data = Pattern(kDataAddress, count, seed++);
        uint32_t written = 0xDEAD;
        ASSERT_EQ(device_->WriteRegister(kDataAddress, data.data(), count, &written, kTimeoutMs),
                  EHidStatus::kSuccess);
        EXPECT_EQ(written, count);
        // Every report of the transfer was taken as one transfer, none left owed.
        EXPECT_NE(ModuleStatus().find(" pending_write=0"), std::string::npos) << ModuleStatus();
        auto image = bench_.ReadRegisters(kDataAddress, count, kWhere);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(FirstDifference(kDataAddress, data, *image), "");
    }
}

TEST_P(RmiDeviceBenchTest, ReadsTheModuleImageAtEveryReportBoundary) {
    uint8_t seed = 101;
    for (uint32_t count : TransferSizes()) {
        SCOPED_TRACE("count " + std::to_string(count));
        const std::vector<uint8_t> image = Pattern(kDataAddress, count, seed++);
        ASSERT_TRUE(bench_.WriteRegisters(kDataAddress, image, kWhere));
        std::vector<uint8_t> read(count + 1, 0xEE);
        uint32_t got = 0xDEAD;
        ASSERT_EQ(device_->ReadRegister(kDataAddress, read.data(), count, &got, kTimeoutMs),
                  EHidStatus::kSuccess);
        EXPECT_EQ(got, count);
        EXPECT_EQ(read[count], 0xEE) << "read past the requested count";
        read.resize(count);
        EXPECT_EQ(FirstDifference(kDataAddress, image, read), "");
    }
}

TEST_P(RmiDeviceBenchTest, WrittenRegistersReadBackWhole) {
    uint8_t seed = 51;
    for (uint32_t count : TransferSizes()) {
        SCOPED_TRACE("count " + std::to_string(count));
        // Shifted by one so the transfers start off any report or page alignment.
        const uint16_t address = kDataAddress + 1;
        const std::vector<uint8_t> data = Pattern(address, count, seed++);
        uint32_t done = 0;
        ASSERT_EQ(device_->WriteRegister(address, data.data(), count, &done, kTimeoutMs),
                  EHidStatus::kSuccess);
        std::vector<uint8_t> read(count);
        ASSERT_EQ(device_->ReadRegister(address, read.data(), count, &done, kTimeoutMs),
                  EHidStatus::kSuccess);
        ASSERT_EQ(done, count);
        // Page-select bytes read back as the page last selected, which the pattern wrote.
        EXPECT_EQ(read, data);
    }
}

TEST_P(RmiDeviceBenchTest, TransfersOverTheCountFieldAreRefusedBeforeSending) {
    std::vector<uint8_t> data(0x10000, 0xA5);
    uint32_t done = 0xDEAD;
    EXPECT_EQ(device_->WriteRegister(kDataAddress, data.data(), 0x10000, &done, kTimeoutMs),
              EHidStatus::kInvalidArgument);
    EXPECT_EQ(done, 0xDEADu);
    EXPECT_EQ(device_->ReadRegister(kDataAddress, data.data(), 0x10000, &done, kTimeoutMs),
              EHidStatus::kInvalidArgument);
    EXPECT_EQ(done, 0u);
    // Nothing reached the module.
    auto image = bench_.ReadRegisters(kDataAddress, 16, kWhere);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(*image, std::vector<uint8_t>(16, 0));
}

struct AttentionCase {
    const char* name;
    const char* assertCommand;   // control command that asserts the module's attention
    const char* releaseCommand;  // "" : the listener reads F01's interrupt status itself
    bool callbackSlot;           // register through SetAttentionCallback instead
};

const AttentionCase kAttentionCases[] = {
    {"ForcedLine", "attn hid:0 assert", "attn hid:0 clear", false},
    {"ForcedLineCallbackSlot", "attn hid:0 assert", "attn hid:0 clear", true},
    {"InterruptReadInCallback", "irq hid:0 1", "", false},
};

TEST_P(RmiDeviceBenchTest, BenchAttentionReachesTheListener) {
    for (const AttentionCase& item : kAttentionCases) {
        SCOPED_TRACE(item.name);
        AttentionEvents events;
        events.device = device_;
        events.readOnAssert = item.releaseCommand[0] == '\0';
        EHidStatus set = item.callbackSlot
                             ? device_->SetAttentionCallback(&events, &AttentionEvents::Callback)
                             : device_->SetAttentionListener(&events, &AttentionEvents::Callback);
        ASSERT_EQ(set, EHidStatus::kSuccess);

        ASSERT_EQ(bench_.Control(item.assertCommand), "ok");
        int asserted = events.WaitFor(true);
        ASSERT_GE(asserted, 0) << "no assertion reached the listener";
        if (!events.readOnAssert) {
            ASSERT_EQ(bench_.Control(item.releaseCommand), "ok");
        }
        EXPECT_GE(events.WaitFor(false, static_cast<size_t>(asserted) + 1), 0) << "no release";
        if (events.readOnAssert) {
            // A report left queued by the case before may reach the new listener
            // first; wait for the assertion the interrupt raised, whose read finds
            // the interrupt bit (and so clears it).
            EXPECT_TRUE(WaitUntil([&] {
                std::lock_guard<std::mutex> lock(events.mutex);
                return (events.interruptStatus & 1) != 0;
            })) << "no read saw the interrupt";
            std::lock_guard<std::mutex> lock(events.mutex);
            EXPECT_EQ(events.readStatus, EHidStatus::kSuccess);
        }
        EXPECT_TRUE(WaitUntil([&] { return ModuleStatus().find(" attention=deasserted") != std::string::npos; }))
            << ModuleStatus();
        // After the clear returns the callback is not running and never called again.
        ASSERT_EQ(device_->ClearAttentionListener(&events), EHidStatus::kSuccess);
        size_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            seen = events.events.size();
        }
        ASSERT_EQ(bench_.Control("attn hid:0 assert"), "ok");
        ASSERT_EQ(bench_.Control("attn hid:0 clear"), "ok");
        // A register read behind the attention reports: they have been dispatched by then.
        uint8_t byte = 0;
        uint32_t got = 0;
        ASSERT_EQ(device_->ReadRegister(kDataAddress, &byte, 1, &got, kTimeoutMs), EHidStatus::kSuccess);
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.events.size(), seen);
    }
}

TEST_P(RmiDeviceBenchTest, ReadingWhileAttentionIsAssertedReleasesTheListener) {
    AttentionEvents events;
    ASSERT_EQ(device_->SetAttentionListener(&events, &AttentionEvents::Callback), EHidStatus::kSuccess);
    // Forced on: only the library's own release report can tell the listener "released".
    ASSERT_EQ(bench_.Control("attn hid:0 assert"), "ok");
    int asserted = events.WaitFor(true);
    ASSERT_GE(asserted, 0);
    uint8_t byte = 0;
    uint32_t got = 0;
    ASSERT_EQ(device_->ReadRegister(kDataAddress, &byte, 1, &got, kTimeoutMs), EHidStatus::kSuccess);
    EXPECT_GE(events.WaitFor(false, static_cast<size_t>(asserted) + 1), 0);
    EXPECT_NE(ModuleStatus().find(" attention=asserted"), std::string::npos) << ModuleStatus();
    ASSERT_EQ(device_->ClearAttentionListener(&events), EHidStatus::kSuccess);
}

enum class Operation { kRead, kWrite };

struct UnplugCase {
    const char* name;
    const char* fault;  // "" : unplugged before the transfer
    Operation operation;
    uint32_t count;
    EHidStatus expected;
};

// A read waits for each data report the full time-out: a device that left mid-read
// gives the read time-out; any report sent to a device that left fails to write.
const UnplugCase kUnplugCases[] = {
    {"WriteAfterUnplug", "", Operation::kWrite, 4, EHidStatus::kWriteFailed},
    {"ReadAfterUnplug", "", Operation::kRead, 4, EHidStatus::kWriteFailed},
    {"LongWriteAfterUnplug", "", Operation::kWrite, 4096, EHidStatus::kWriteFailed},
    {"UnplugMidWrite", "unplug-mid 1", Operation::kWrite, 4096, EHidStatus::kWriteFailed},
    {"UnplugMidRead", "unplug-mid 1", Operation::kRead, 4096, EHidStatus::kReadTimeout},
};

constexpr uint32_t kShortTimeoutMs = 300;

TEST_P(RmiDeviceBenchTest, UnplugDuringUseGivesTheStatusAndReopenRecovers) {
    for (const UnplugCase& item : kUnplugCases) {
        SCOPED_TRACE(item.name);
        if (item.fault[0] == '\0') {
            ASSERT_EQ(bench_.Control("hid-unplug 0"), "ok");
        } else {
            ASSERT_EQ(bench_.Control(std::string("hid-fault 0 once ") + item.fault), "ok");
        }
        std::vector<uint8_t> buffer = Pattern(kDataAddress, item.count, 7);
        uint32_t done = 0xDEAD;
        EHidStatus status =
            item.operation == Operation::kWrite
                ? device_->WriteRegister(kDataAddress, buffer.data(), item.count, &done, kShortTimeoutMs)
                : device_->ReadRegister(kDataAddress, buffer.data(), item.count, &done, kShortTimeoutMs);
        EXPECT_EQ(status, item.expected);
        // A failed write leaves the count alone; a failed read leaves it cleared.
        EXPECT_EQ(done, item.operation == Operation::kWrite ? 0xDEADu : 0u);

        // Still gone: reopening fails and leaves the device closed.
        EXPECT_NE(device_->Reopen(kShortTimeoutMs), EHidStatus::kSuccess);
        EXPECT_EQ(device_->ReadRegister(kDataAddress, buffer.data(), 1, &done, kShortTimeoutMs),
                  EHidStatus::kNotOpen);

        // Plugged back in at the same place: a fresh open works again.
        ASSERT_EQ(bench_.Control("hid-plug 0"), "ok");
        ASSERT_EQ(device_->Open(&record_, kTimeoutMs), EHidStatus::kSuccess);
        const std::vector<uint8_t> data = Pattern(kDataAddress, 300, 9);
        ASSERT_EQ(device_->WriteRegister(kDataAddress, data.data(), 300, &done, kTimeoutMs),
                  EHidStatus::kSuccess);
        std::vector<uint8_t> read(300);
        ASSERT_EQ(device_->ReadRegister(kDataAddress, read.data(), 300, &done, kTimeoutMs),
                  EHidStatus::kSuccess);
        EXPECT_EQ(read, data);
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, RmiDeviceBenchTest, ::testing::ValuesIn(kDeviceCases),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

}  // namespace
