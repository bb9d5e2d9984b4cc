// Raw input end to end: a handle's raw-input table over the enumeration's
// finger and pen collections of the bench's HID touch modules, fed by the
// bench's digitizer report bursts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/kelvo/capture_log.h"
#include "kelvo/config.h"
#include "kelvo/enumeration/devices.h"
#include "kelvo/enumeration/descriptor.h"
#include "kelvo/hid/backend.h"
#include "kelvo/raw_input/table.h"
#include "kelvo/raw_input/event_reader.h"
#include "kelvo/raw_input/record.h"
#include "platform/hid/device.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace raw_input_bench_test {

using namespace kelvo;
using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

constexpr uint32_t kTimeoutMs = 2000;
// Both helpers below print 16 hex digits, which make exactly these 8 bytes; the tests add the
// 8-byte record header and expect callback lengths of 16.
constexpr uint32_t kReportLength = 8;  // both collections' input reports, ID included

// [01, tip switch, contact id, x (2), y (2), contact count]
std::string FingerHex(uint16_t x) {
    char text[32];
    // The low byte of X goes first: FingerHex(0x0123) gives 0101032301560401. The fixed contact id
    // 3 and count 1 let the parsing test tell neighbouring fields apart.
    snprintf(text, sizeof(text), "010103%02X%02X5604%02X", x & 0xFF, x >> 8, 1);
    return text;
}
// [05, tip switch | in range, x (2), y (2), pressure (2)]
std::string PenHex(uint16_t x) {
    char text[32];
    // PenHex(0x0456) gives 050556042000FF01. The status byte 05 leaves the barrel switch clear,
    // which the parsing test relies on.
    snprintf(text, sizeof(text), "0505%02X%02X2000FF01", x & 0xFF, x >> 8);
    return text;
}

uint16_t XOf(const std::vector<uint8_t>& record) {
    // Finger X at report bytes 3-4, pen X at 2-3.
    const uint8_t* report = record.data() + kRawReportHeaderSize;
    // For a finger report 01 01 03 64 00 the result is 0x64 | 0x00 << 8 = 100. Any ID other than 1
    // is read with the pen's layout, and the length is not checked, so the record must hold the
    // header and at least five report bytes.
    return report[0] == 0x01 ? static_cast<uint16_t>(report[3] | report[4] << 8)
                             : static_cast<uint16_t>(report[2] | report[3] << 8);
}

// Copies the bytes instead of casting the pointer, since a byte vector holds no RawReportHeader
// object to point at. The record must be at least a header long.
RawReportHeader HeaderOf(const std::vector<uint8_t>& record) {
    RawReportHeader header;
    std::memcpy(&header, record.data(), sizeof(header));
    return header;
}

// Tables live on the heap: ThreadSanitizer forgets a lock whose memory is
// freed, but not one on a stack address that a later test reuses.
std::unique_ptr<CRawInputTable> NewTable() {
    return std::make_unique<CRawInputTable>();
}

// Polls on the calling thread every 2 ms. The condition is tested before the deadline, so one that
// already holds returns true without sleeping, even with a limit of zero. It can run many times
// and must take whatever locks its data needs.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What a client's raw-input callback saw.
struct Collector {
    // Guards records, lengths and action, which the callback thread and the test thread share. The
    // atomic calls counter stands outside it.
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> records;
    // Entry i belongs to records[i]: both are appended under one lock.
    std::vector<uint32_t> lengths;
    // Runs inside the callback, after the record is kept (set with SetAction).
    std::function<void(const uint8_t* record, uint32_t length)> action;
    // Raised after the record is stored and before the action runs, so it may briefly lag behind
    // Count().
    std::atomic<int> calls{0};

    // Static, so that it fits a plain function pointer; the registered context carries the
    // Collector, which must therefore outlive the registration.
    static void Callback(void* context, const uint8_t* record, uint32_t length) {
        auto* self = static_cast<Collector*>(context);
        std::function<void(const uint8_t*, uint32_t)> action;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->records.emplace_back(record, record + length);
            self->lengths.push_back(length);
            // The action is copied under the lock but run after its release. Run under the lock,
            // an action that called Count() or SetAction() would deadlock on this non-recursive
            // mutex.
            action = self->action;
        }
        self->calls++;
        if (action) action(record, length);
    }
    // Takes effect for callbacks that copy the action afterwards. One that has already copied the
    // old action still runs it, so what that action captured must stay alive until then.
    void SetAction(std::function<void(const uint8_t* record, uint32_t length)> next) {
        std::lock_guard<std::mutex> lock(mutex);
        action = std::move(next);
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
    // Returns a copy, so a test can walk the records while further callbacks append to the
    // originals.
    std::vector<std::vector<uint8_t>> Records() {
        std::lock_guard<std::mutex> lock(mutex);
        return records;
    }
};

// One bench process serves the whole suite, while the configuration folder, the HID backend and
// the device list are set up afresh for each test. State changed inside a module therefore carries
// over to later tests unless the test puts it back.
class RawInputBenchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        VbenchScenario scenario;
        scenario.bridges.clear();
        // Two modules of the same product, so that crossing reports would show,
        // and one without digitizer collections.
        VbenchHid first;
        first.product = "Raw One";
        VbenchHid second;
        second.product = "Raw One";
        VbenchHid bare;
        bare.product = "Raw Bare";
        bare.product_id = 0x0002;
        bare.finger = false;
        bare.pen = false;
        // The order fixes the indexes the tests use both for list_.Item and for the hid-touch
        // command: 0 and 1 are the twins, 2 is the module without collections.
        scenario.hid_devices = {first, second, bare};
        bench_ = new VbenchProcess;
        // A failed start is only recorded here; SetUp then fails each test with this text instead
        // of running it against a bench that is not there.
        if (!bench_->Start(scenario)) startError_ = bench_->error();
    }
    static void TearDownTestSuite() {
        delete bench_;
        bench_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(startError_.empty()) << startError_;
        SetConfigurationFolderForTesting(folder_.path());
        // The backend has to be in place before Populate, which is expected to find the bench's
        // three modules and nothing else.
        SetHidBackendForTesting(platform::MakeVirtualHidBackend(bench_->virtual_hw_path()));
        list_.Populate();
        ASSERT_EQ(list_.GetCount(), 3u);
    }
    void TearDown() override {
        SetHidBackendForTesting(nullptr);
        SetConfigurationFolderForTesting({});
        // The test body's tables are already destroyed at this point, so a use count that stays
        // above zero means a reader was leaked into the next test. The wait allows for a close
        // that was begun inside a callback.
        EXPECT_TRUE(WaitUntil([] { return CRawInputEventReader::Instance().UseCount() == 0; }));
    }

    // Sends `count` reports at once from module `device`.
    static void Send(size_t device, int count, const std::string& hex) {
        // Send(0, 20, FingerHex(100)) issues "hid-touch 0 20 0101036400560401" and expects "ok
        // sent=20". The reply confirms sending, not delivery, so callers still wait on their
        // collector.
        EXPECT_EQ(
            bench_->Control("hid-touch " + std::to_string(device) + " " + std::to_string(count) + " " + hex),
            "ok sent=" + std::to_string(count));
    }
    // A table on device `index` whose reports go to `seen`.
    std::unique_ptr<CRawInputTable> TableReportingTo(size_t index, Collector& seen) {
        // The table comes back with its callback registered but its devices closed; the caller
        // runs OpenAll. The collector should be declared before the table, so that it is destroyed
        // after it.
        auto table = NewTable();
        table->Initialize(list_.Item(index));
        EXPECT_TRUE(table->RegisterCallback(&seen, &Collector::Callback));
        return table;
    }

    static VbenchProcess* bench_;
    static std::string startError_;
    testsupport::TempFolder folder_{"kelvo-raw-bench"};
    CHIDTplxDeviceDescriptorList list_;
};

VbenchProcess* RawInputBenchTest::bench_ = nullptr;
std::string RawInputBenchTest::startError_;

TEST_F(RawInputBenchTest, DeliversEachCollectionsReportsByReportId) {
    auto tableOwner = NewTable();
    CRawInputTable& table = *tableOwner;
    table.Initialize(list_.Item(0));
    ASSERT_EQ(table.Count(), 2u);
    Collector seen;
    ASSERT_TRUE(table.RegisterCallback(&seen, &Collector::Callback));
    ASSERT_EQ(table.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    // Each open collection holds a use of the shared event reader, so finger and pen together
    // account for two.
    EXPECT_GE(CRawInputEventReader::Instance().UseCount(), 2u);
    EXPECT_TRUE(CRawInputEventReader::Instance().ThreadRunning());

    Send(0, 20, FingerHex(100));
    Send(0, 15, PenHex(200));
    // Reports no collection of the module declares never reach a reader.
    EXPECT_EQ(bench_->Control("hid-touch 0 5 07AABBCCDDEEFF00"), "ok sent=5");
    // Sent after the undeclared reports and with another X, so these three show both that reading
    // went on past them and that the order was kept.
    Send(0, 3, FingerHex(101));
    // 20 + 15 + 3 = 38 reports are due. The wait accepts more, so that a surplus reaches the exact
    // check below instead of looking like a timeout.
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() >= 38; })) << seen.Count();
    // Gives duplicates or wrongly delivered reports time to show up before the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto records = seen.Records();
    ASSERT_EQ(records.size(), 38u);
    std::vector<uint16_t> fingerX;
    int pens = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        const RawReportHeader header = HeaderOf(records[i]);
        EXPECT_EQ(seen.lengths[i], kRawReportHeaderSize + kReportLength);
        EXPECT_EQ(header.usagePage, kDigitizerUsagePage);
        EXPECT_EQ(header.reportLength, kReportLength);
        // The report follows the header directly, and its first byte is the report ID, which must
        // agree with the usage in the header.
        const uint8_t id = records[i][kRawReportHeaderSize];
        if (id == 0x01) {
            EXPECT_EQ(header.usage, kRawInputFingerKey);
            fingerX.push_back(XOf(records[i]));
        } else {
            ASSERT_EQ(id, 0x05);
            EXPECT_EQ(header.usage, kRawInputPenKey);
            EXPECT_EQ(XOf(records[i]), 200);
            ++pens;
        }
    }
    EXPECT_EQ(pens, 15);
    // One collection's reports keep their order.
    ASSERT_EQ(fingerX.size(), 23u);
    // Only the order within the finger reports is checked; how finger and pen records interleave
    // is left open.
    for (size_t i = 0; i < fingerX.size(); ++i) EXPECT_EQ(fingerX[i], i < 20 ? 100 : 101) << i;

    table.CloseAll();
    // Checked without waiting: a CloseAll from outside the callback has to release both uses and
    // end the reader thread before it returns.
    EXPECT_EQ(CRawInputEventReader::Instance().UseCount(), 0u);
    EXPECT_FALSE(CRawInputEventReader::Instance().ThreadRunning());
}

TEST_F(RawInputBenchTest, ParsesValuesWithinTheCollectionsReportLength) {
    auto tableOwner = NewTable();
    CRawInputTable& table = *tableOwner;
    table.Initialize(list_.Item(0));
    Collector seen;
    ASSERT_TRUE(table.RegisterCallback(&seen, &Collector::Callback));
    ASSERT_EQ(table.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    Send(0, 1, FingerHex(0x0123));
    Send(0, 1, PenHex(0x0456));
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 2; }));
    auto records = seen.Records();
    // The two collections may deliver in either order, so the records are told apart by report ID,
    // not by position.
    std::vector<uint8_t> finger = records[0][kRawReportHeaderSize] == 1 ? records[0] : records[1];
    std::vector<uint8_t> pen = records[0][kRawReportHeaderSize] == 5 ? records[0] : records[1];

    uint32_t value = 0;
    // Tip switch as a flag, in the finger's logical collection.
    ASSERT_TRUE(table.GetParsedRawReportData(finger.data(), 0x0D, 0x42, 0x0D, 0x22, 0, true, &value));
    EXPECT_EQ(value, 1u);
    // The report bytes 23 01 must come out as 0x0123; swapped bytes would give 0x2301.
    ASSERT_TRUE(table.GetParsedRawReportData(finger.data(), 0x01, 0x30, 0x0D, 0x22, 0, false, &value));
    EXPECT_EQ(value, 0x0123u);
    ASSERT_TRUE(table.GetParsedRawReportData(finger.data(), 0x0D, 0x51, 0x0D, 0x22, 0, false, &value));
    EXPECT_EQ(value, 3u);
    ASSERT_TRUE(table.GetParsedRawReportData(pen.data(), 0x01, 0x30, 0x0D, 0x20, 0, false, &value));
    EXPECT_EQ(value, 0x0456u);
    // A clear flag is still a successful answer: the call returns true and stores 0.
    ASSERT_TRUE(table.GetParsedRawReportData(pen.data(), 0x0D, 0x44, 0x0D, 0x20, 0, true, &value));
    EXPECT_EQ(value, 0u);  // barrel switch not pressed

    // The record's length field comes from the caller: one byte more than the
    // collection's reports is refused, not read past.
    struct LengthCase {
        uint32_t length;
        bool parses;
    };
    // The full 8 bytes pass and 9 do not. 0xFFFFFFFF would wrap to 7 if the 8-byte header were
    // added in 32 bits, so it catches a check that overflows. Length 1 leaves nothing but the ID.
    const LengthCase kLengths[] = {{kReportLength, true},
                                   {kReportLength + 1, false},
                                   {0xFFFFFFFF, false},
                                   {1, false},
                                   {5, true},
                                   {4, false}};
    for (const LengthCase& item : kLengths) {
        SCOPED_TRACE(item.length);
        // Each case starts from a fresh copy and changes the length field alone; the buffer keeps
        // its 16 bytes throughout.
        std::vector<uint8_t> record = finger;
        RawReportHeader header = HeaderOf(record);
        header.reportLength = item.length;
        std::memcpy(record.data(), &header, sizeof(header));
        // X sits in report bytes 3-4: a 5-byte report still holds it, a 4-byte one does not.
        value = 0;
        EXPECT_EQ(table.GetParsedRawReportData(record.data(), 0x01, 0x30, 0x0D, 0x22, 0, false, &value),
                  item.parses);
        if (item.parses) {
            EXPECT_EQ(value, 0x0123u);
        }
    }
    // A record whose usage is no collection of the handle.
    std::vector<uint8_t> record = finger;
    // Byte 2 is the low byte of the little-endian usage field, which follows the two-byte usage
    // page.
    record[2] = 0x03;
    EXPECT_FALSE(table.GetParsedRawReportData(record.data(), 0x01, 0x30, 0x0D, 0x22, 0, false, &value));

    uint32_t count = 0;
    ASSERT_TRUE(table.GetCollectionCount(kRawInputFingerKey, 0x0D, 0x22, &count));
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(table.GetCollectionCount(kRawInputPenKey, 0x0D, 0x20, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(table.GetCollectionCount(3, 0x0D, 0x22, &count));
    int32_t caps = 0;
    ASSERT_TRUE(table.GetInputUsageValueCaps(kRawInputFingerKey, 0x01, 0x30, 0x0D, 0x22, 0, 2, &caps));
    EXPECT_EQ(caps, 4095);
    ASSERT_TRUE(table.GetInputUsageValueCaps(kRawInputPenKey, 0x0D, 0x30, 0x0D, 0x20, 0, 2, &caps));
    EXPECT_EQ(caps, 1023);
    EXPECT_FALSE(table.GetInputUsageValueCaps(kRawInputPenKey, 0x0D, 0x30, 0x0D, 0x20, 0, 10, &caps));

    // Closed devices answer nothing.
    table.CloseAll();
    // The same record parsed while the table was open, so the refusal comes from the closed device
    // and not from the data.
    EXPECT_FALSE(table.GetParsedRawReportData(finger.data(), 0x01, 0x30, 0x0D, 0x22, 0, false, &value));
    EXPECT_FALSE(table.GetCollectionCount(kRawInputFingerKey, 0x0D, 0x22, &count));
}

// Both modules carry the same product name, so reports have to be matched to the device itself.
// Finger reports with X 1000 go to one and pen reports with X 2000 to the other, so a crossed
// report upsets both the counts and the coordinates.
TEST_F(RawInputBenchTest, TwoModulesOfOneProductKeepTheirOwnReports) {
    Collector seenFirst;
    Collector seenSecond;
    auto firstOwner = TableReportingTo(0, seenFirst);
    CRawInputTable& first = *firstOwner;
    auto secondOwner = TableReportingTo(1, seenSecond);
    CRawInputTable& second = *secondOwner;
    ASSERT_EQ(first.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    ASSERT_EQ(second.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    Send(0, 10, FingerHex(1000));
    Send(1, 7, PenHex(2000));
    ASSERT_TRUE(WaitUntil([&] { return seenFirst.Count() >= 10 && seenSecond.Count() >= 7; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(seenFirst.Count(), 10u);
    ASSERT_EQ(seenSecond.Count(), 7u);
    for (const auto& record : seenFirst.Records()) EXPECT_EQ(XOf(record), 1000);
    for (const auto& record : seenSecond.Records()) EXPECT_EQ(XOf(record), 2000);
}

TEST_F(RawInputBenchTest, ModuleWithoutDigitizerCollectionsHasAnEmptyTable) {
    auto tableOwner = NewTable();
    CRawInputTable& table = *tableOwner;
    // Initialize accepts the module and simply finds no collection to add.
    table.Initialize(list_.Item(2));
    EXPECT_EQ(table.Count(), 0u);
    uint32_t count = 0;
    EXPECT_FALSE(table.GetCollectionCount(kRawInputFingerKey, 0x0D, 0x22, &count));
}

TEST_F(RawInputBenchTest, ReportsFlowOnlyInModeZero) {
    // The bench's side: a module in another HID mode sends no digitizer reports.
    const CHIDDeviceRecord* vendor = list_.Item(0)->Record();
    CHIDConnection connection;
    ASSERT_EQ(connection.Open(vendor->devicePath, false, kTimeoutMs), EHidStatus::kSuccess);
    // The first byte is the feature report's ID and the second is the mode, the one byte changed
    // between the two calls.
    uint8_t mode[5] = {0x0F, 0x01, 0, 0, 0};
    ASSERT_EQ(connection.SetFeature(mode, sizeof(mode)), EHidStatus::kSuccess);
    // Calls Control directly because Send would expect the reply to repeat the requested count.
    EXPECT_EQ(bench_->Control("hid-touch 0 3 " + FingerHex(1)), "ok sent=0");
    // Going back to mode 0 also restores the module for the rest of the suite: left in mode 1, it
    // would answer "ok sent=0" to every later Send.
    mode[1] = 0x00;
    ASSERT_EQ(connection.SetFeature(mode, sizeof(mode)), EHidStatus::kSuccess);
    EXPECT_EQ(bench_->Control("hid-touch 0 3 " + FingerHex(1)), "ok sent=3");
}

TEST_F(RawInputBenchTest, ListenersChangeOnlyWhileClosed) {
    IRawInputDevice* device = CreateRawInputDevice();
    // Serves as an address only. No report is sent in this test; Callback would otherwise treat
    // this int as a Collector.
    int context = 0;
    EXPECT_EQ(device->RemoveReportListener(&context, 1), EHidStatus::kNoSuchListener);
    EXPECT_EQ(device->AddReportListener(&context, 1, &Collector::Callback), EHidStatus::kSuccess);
    uint32_t count = 0;
    EXPECT_EQ(device->GetCollectionCount(0x0D, 0x22, &count), EHidStatus::kNotOpen);
    ASSERT_EQ(device->Open(list_.Item(0)->Collection(kFingerUsage), kTimeoutMs), EHidStatus::kSuccess);
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(device->InputReportLength(), kReportLength);
    // Refused even though the same context and report ID are already registered: being open
    // decides, not the pair.
    EXPECT_EQ(device->AddReportListener(&context, 1, &Collector::Callback),
              EHidStatus::kListenerChangeRefused);
    EXPECT_EQ(device->RemoveReportListener(&context, 1), EHidStatus::kListenerChangeRefused);
    device->Close();
    // The listener added before Open survived the open and close, so it can be removed now.
    EXPECT_EQ(device->RemoveReportListener(&context, 1), EHidStatus::kSuccess);
    // Reopen does not stand in for Open: once Close has run, it reports kNotOpen.
    EXPECT_EQ(device->Reopen(kTimeoutMs), EHidStatus::kNotOpen);
    EXPECT_EQ(device->Open(nullptr, kTimeoutMs), EHidStatus::kInvalidArgument);
    ReleaseRawInputDevice(device);
}

TEST_F(RawInputBenchTest, ReportWithoutAChannelIsDroppedWithALogLine) {
    kelvotest::ScopedCaptureLog log;
    IRawInputDevice* device = CreateRawInputDevice();
    Collector seen;
    // The finger collection listened to for the pen's report ID only.
    ASSERT_EQ(device->AddReportListener(&seen, 0x05, &Collector::Callback), EHidStatus::kSuccess);
    ASSERT_EQ(device->Open(list_.Item(0)->Collection(kFingerUsage), kTimeoutMs), EHidStatus::kSuccess);
    Send(0, 4, FingerHex(5));
    const std::string dropped =
        "[CRawInputEventReader::RawInputEventWndProc] Read data with unknown report id 0x1";
    // One line is due for each of the four reports. Waiting for all of them first makes the zero
    // count of the collector below meaningful, since the reports have been handled by then.
    EXPECT_TRUE(WaitUntil([&] { return log.Count(dropped) == 4; })) << log.Count(dropped);
    // The raw bytes are logged even for a report that finds no listener, here as 0101030500560401.
    EXPECT_EQ(log.Count("[Kelvo] RAW =" + FingerHex(5)), 4u);
    EXPECT_EQ(seen.Count(), 0u);
    ReleaseRawInputDevice(device);

    // Report ID 0 listens to every report of the collection.
    device = CreateRawInputDevice();
    // The collector is still empty from the first half, so the two records expected below can come
    // only from this device.
    ASSERT_EQ(device->AddReportListener(&seen, 0, &Collector::Callback), EHidStatus::kSuccess);
    ASSERT_EQ(device->Open(list_.Item(0)->Collection(kFingerUsage), kTimeoutMs), EHidStatus::kSuccess);
    Send(0, 2, FingerHex(6));
    EXPECT_TRUE(WaitUntil([&] { return seen.Count() == 2; }));
    ReleaseRawInputDevice(device);
}

TEST_F(RawInputBenchTest, ReadersStartAndStopWhileReportsFlow) {
    Collector seenFirst;
    Collector seenSecond;
    auto firstOwner = TableReportingTo(0, seenFirst);
    CRawInputTable& first = *firstOwner;
    auto secondOwner = TableReportingTo(1, seenSecond);
    CRawInputTable& second = *secondOwner;
    ASSERT_EQ(second.OpenAll(kTimeoutMs), EHidStatus::kSuccess);

    std::atomic<bool> done{false};
    // Keeps bursts of five coming to both collections of module 0 and to the pen of module 1. The
    // replies are ignored, as the loop only supplies load while the main thread opens and closes.
    std::thread sender([&] {
        uint16_t x = 0;
        while (!done) {
            bench_->Control("hid-touch 0 5 " + FingerHex(x));
            bench_->Control("hid-touch 1 5 " + PenHex(x));
            bench_->Control("hid-touch 0 5 " + PenHex(x));
            ++x;
        }
    });
    for (int round = 0; round < 15; ++round) {
        ASSERT_EQ(first.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
        // Rounds hold the devices open for 0, 5 and 10 ms in turn, so that closing meets the
        // reader at different stages, including right after opening.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 5));
        first.CloseAll();
        // Once closed, the handle's callback is not called any more.
        const int calls = seenFirst.calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(seenFirst.calls.load(), calls);
        // Rounds 4, 9 and 14 rebuild the table. The callback pair has to survive this: it is not
        // registered again, yet UnregisterCallback must find it later.
        if (round % 5 == 4) first.Initialize(list_.Item(0));
    }
    // The other handle kept its reader and its reports all along.
    const size_t before = seenSecond.Count();
    EXPECT_TRUE(WaitUntil([&] { return seenSecond.Count() > before; }));
    ASSERT_EQ(first.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    EXPECT_TRUE(WaitUntil([&] { return seenFirst.Count() > 0; }));
    // Unregistering while reports arrive: after it returns no call is running.
    EXPECT_TRUE(first.UnregisterCallback(&seenFirst));
    // The devices are still open and the sender is still running, so only the removed callback can
    // keep this number still.
    const int calls = seenFirst.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seenFirst.calls.load(), calls);
    done = true;
    // The thread uses done by reference, so it has to be joined before the locals go.
    sender.join();
    second.Clear();
    first.Clear();
}

TEST_F(RawInputBenchTest, CallbackMayCloseItsOwnDevices) {
    auto tableOwner = NewTable();
    CRawInputTable& table = *tableOwner;
    table.Initialize(list_.Item(0));
    Collector seen;
    std::atomic<int> closes{0};
    seen.SetAction([&](const uint8_t*, uint32_t) {
        // Only the first call closes; callbacks that may still follow from the burst of ten leave
        // the table alone.
        if (closes++ == 0) table.CloseAll();  // as PowerOff from inside the callback
    });
    table.RegisterCallback(&seen, &Collector::Callback);
    ASSERT_EQ(table.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    Send(0, 10, FingerHex(7));
    ASSERT_TRUE(WaitUntil([&] { return closes.load() > 0; }));
    // closes rises before CloseAll has run, so seeing it above zero does not yet mean the devices
    // are closed; their state is polled as well.
    EXPECT_TRUE(WaitUntil([&] {
        return !table.Device(kRawInputFingerKey)->IsOpen() && !table.Device(kRawInputPenKey)->IsOpen();
    }));
    // Polled rather than expected at once: the close ran on the reader thread, and a thread cannot
    // join itself.
    EXPECT_TRUE(WaitUntil([] { return !CRawInputEventReader::Instance().ThreadRunning(); }));
    // With the reader thread gone the count is final, which makes it a fixed base for the checks
    // below.
    const size_t after = seen.Count();
    Send(0, 3, FingerHex(8));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(seen.Count(), after);

    // Open again: the event reader starts anew and reports flow.
    seen.SetAction(nullptr);
    ASSERT_EQ(table.OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    Send(0, 3, FingerHex(9));
    EXPECT_TRUE(WaitUntil([&] { return seen.Count() >= after + 3; }));
    table.CloseAll();
}

TEST_F(RawInputBenchTest, CallbackMayUnregisterOrRebuildItsHandle) {
    auto table = NewTable();
    table->Initialize(list_.Item(0));
    Collector seen;
    // Runs on through both actions: the first leaves it at 1, and the second acts on exactly that
    // value.
    std::atomic<int> step{0};
    seen.SetAction([&](const uint8_t*, uint32_t) {
        const int now = step++;
        if (now == 0) {
            EXPECT_TRUE(table->UnregisterCallback(&seen));
        }
    });
    table->RegisterCallback(&seen, &Collector::Callback);
    ASSERT_EQ(table->OpenAll(kTimeoutMs), EHidStatus::kSuccess);
    Send(0, 5, FingerHex(1));
    ASSERT_TRUE(WaitUntil([&] { return step.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Five reports were sent, but the first callback removed the registration, so the other four
    // must not arrive.
    EXPECT_EQ(seen.Count(), 1u);

    // Rebuilding the table (a reopen) from inside the callback deletes the
    // very device whose thread runs it.
    seen.SetAction([&](const uint8_t*, uint32_t) {
        if (step++ == 1) table->Initialize(list_.Item(0));
    });
    // The table accepts a callback while its devices are open, unlike a device's own listeners.
    // The new action is already set, so the first report delivered from here on triggers the
    // rebuild.
    table->RegisterCallback(&seen, &Collector::Callback);
    Send(0, 5, FingerHex(2));
    ASSERT_TRUE(WaitUntil([&] { return step.load() >= 2; }));
    // Initialize builds closed devices, so a finger device that is not open shows that the rebuild
    // has replaced the old one.
    EXPECT_TRUE(WaitUntil([&] { return !table->Device(kRawInputFingerKey)->IsOpen(); }));
    EXPECT_EQ(table->Count(), 2u);
    // Destroys the table before seen and step. Left to scope order it would go last, as it was
    // declared first, and outlive the collector it reports to.
    table.reset();
}

}  // namespace
