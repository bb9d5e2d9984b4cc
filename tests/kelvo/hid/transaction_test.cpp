// The HID transaction: queueing rules on their own, then Execute against the
// bench's HID module, including a failure part-way through the queue.

#include "kelvo/hid/transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/kelvo/api_test_bench.h"
#include "kelvo/api_handle.h"

namespace transaction_test {

using kelvo::CHIDTplxTransaction;
using kelvotest::ApiBench;
using orvane::test::VbenchHid;
using orvane::test::VbenchScenario;

constexpr uint32_t kTimeoutMs = 2000;
constexpr uint16_t kPdtEntry = 0x00E9;
constexpr uint16_t kScratch = 0x1000;  // plain registers on page 0x10

class HidTransactionQueueTest : public ::testing::Test {
  protected:
    CTplxApi owner_{nullptr};  // unbound: nothing can run
    // The tests queue through face_, a reference to the interface type, and read the counters from
    // transaction_. owner_ must be declared first, because transaction_ is built with its address.
    CHIDTplxTransaction transaction_{&owner_, 100};
    ITplxRmiTransaction& face_ = transaction_;
};

// A write must be smaller than the free space, not equal to it. Four writes use 1024 of 1280 bytes
// and leave 256, so another 256 is refused while 255 fits and brings the total to 1279.
TEST_F(HidTransactionQueueTest, FifthWriteOf256BytesDoesNotFit) {
    std::vector<uint8_t> data(256, 0x5A);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(face_.Write2(data.data(), 256, kScratch, 0x2C), ESuccess) << i;
    EXPECT_EQ(transaction_.WriteBytesUsed(), 1024u);
    EXPECT_EQ(face_.Write2(data.data(), 256, kScratch, 0x2C), EErrorNotEnoughMem);
    // The refused write leaves no entry behind.
    EXPECT_EQ(transaction_.OperationCount(), 4u);
    EXPECT_EQ(face_.Write2(data.data(), 255, kScratch, 0x2C), ESuccess);  // 255 < 256 free
    EXPECT_EQ(transaction_.WriteBytesUsed(), 1279u);
}

TEST_F(HidTransactionQueueTest, AtMost1279BytesInAll) {
    std::vector<uint8_t> data(1280, 0x11);
    EXPECT_EQ(face_.Write2(data.data(), 1280, kScratch, 0), EErrorNotEnoughMem);
    EXPECT_EQ(face_.Write2(data.data(), 1279, kScratch, 0), ESuccess);
    EXPECT_EQ(face_.Write2(data.data(), 0, kScratch, 0), ESuccess);  // 0 < 1 free
    // A length of 1 is not below the 1 byte free, by the same strict comparison.
    EXPECT_EQ(face_.Write(data.data(), 1, 0x10, 0), EErrorNotEnoughMem);
    // Begin empties the buffer, and so does Setup.
    EXPECT_EQ(face_.Begin(), ESuccess);
    EXPECT_EQ(transaction_.WriteBytesUsed(), 0u);
    EXPECT_EQ(face_.Write2(data.data(), 1279, kScratch, 0), ESuccess);
    EXPECT_EQ(face_.Setup(0x80000006, 1, 0x2C, 0x10, 5), ESuccess);
    EXPECT_EQ(transaction_.OperationCount(), 0u);
    EXPECT_EQ(transaction_.WriteBytesUsed(), 0u);
    EXPECT_EQ(transaction_.TimeoutMs(), 100u);  // not taken from Setup
}

// The data of a write are copied when it is queued, so the caller may change or drop them at once.
// A read keeps the caller's pointer and fills it during Execute, so that buffer must live until
// then.
TEST_F(HidTransactionQueueTest, WritesAreCopiedAndReadsPointAtTheCaller) {
    uint8_t data[3] = {1, 2, 3};
    uint8_t buffer[4] = {};
    ASSERT_EQ(face_.Write2(data, 3, kScratch, 0), ESuccess);
    ASSERT_EQ(face_.Read2(buffer, 4, kScratch, 0), ESuccess);
    data[0] = 9;
    uint8_t* copy = face_.GetData(0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, data);
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(face_.GetData(1), buffer);
    EXPECT_EQ(face_.GetData(2), nullptr);
    // Nothing has run yet, so a queued operation reports zero bytes.
    EXPECT_EQ(face_.GetBytesRead(0), 0u);
    EXPECT_EQ(face_.GetBytesRead(2), 0u);  // past the end: 0 here
    EXPECT_EQ(face_.Write2(nullptr, 3, kScratch, 0), EErrorNullData);
}

TEST_F(HidTransactionQueueTest, SlotsWithoutMeaningOverHid) {
    uint8_t byte = 0;
    EXPECT_EQ(face_.Execute(), EErrorNoElements);
    EXPECT_EQ(face_.Read3(&byte, 1, 0, 0), EErrorNotImplemented);
    EXPECT_EQ(face_.Write3(&byte, 1, 0, 0), EErrorNotImplemented);
    EXPECT_EQ(face_.WriteBusAddress(0x2C), ESuccess);
    EXPECT_EQ(face_.GetStatusCode(), 0u);
    EXPECT_EQ(face_.WaitOn(true), EErrorNotImplemented);
    EXPECT_EQ(face_.SetWaitOnTimeout(10), EErrorNotImplemented);
    // The sixteenth slot exists, so a caller of the shared header stays in the table.
    EXPECT_EQ(face_.SetDelay(10), EErrorNotImplemented);
    // The refused calls and WriteBusAddress add no entry to the queue.
    EXPECT_EQ(transaction_.OperationCount(), 0u);
    // Nothing to run on: the unbound owner's device is missing.
    ASSERT_EQ(face_.Read2(&byte, 1, kScratch, 0), ESuccess);
    // The empty queue above gave its own error; with one entry queued the missing device comes to
    // light.
    EXPECT_EQ(face_.Execute(), EErrorInvalidHandle);
}

class HidTransactionBenchTest : public ::testing::Test {
  protected:
    // The scenario has one HID device and no bridges, so the first device found is that HID
    // device. ASSERT ends SetUp at the first problem, which can leave handle_ null; TearDown tests
    // for that.
    void SetUp() override {
        VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {VbenchHid{}};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.bench().error();
        handle_ = kelvo::CreateHandleOnFirstDevice();
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    }
    // Runs before bench_ is destroyed, so the handle powers off and is deleted while the bench
    // still exists.
    void TearDown() override {
        if (handle_ != nullptr) handle_->PowerOff();
        delete handle_;
    }

    ApiBench bench_;
    CTplxApi* handle_ = nullptr;
};

// The write and the first read use the same registers in one run, so back matches data just when
// the write went out first. GetBytesRead counts for writes too: entry 0 reports its 200 bytes.
TEST_F(HidTransactionBenchTest, RunsTheQueueInOrderAndAgain) {
    ITplxRmiTransaction* transaction = handle_->RmiTransactionNew(kTimeoutMs);
    ASSERT_NE(transaction, nullptr);
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> back(200, 0);
    uint8_t entry[6] = {};
    ASSERT_EQ(transaction->Write2(data.data(), 200, kScratch, 0x2C), ESuccess);
    ASSERT_EQ(transaction->Read2(back.data(), 200, kScratch, 0), ESuccess);
    ASSERT_EQ(transaction->Read2(entry, 6, kPdtEntry, 0), ESuccess);
    ASSERT_EQ(transaction->Execute(), ESuccess);
    EXPECT_EQ(back, data);
    EXPECT_EQ(entry[5], 0x01);
    EXPECT_EQ(transaction->GetBytesRead(0), 200u);
    EXPECT_EQ(transaction->GetBytesRead(1), 200u);
    EXPECT_EQ(transaction->GetBytesRead(2), 6u);

    // The queue stays: a second run writes the same bytes again.
    ASSERT_TRUE(bench_.bench().WriteRegisters(kScratch, std::vector<uint8_t>(200, 0), "hid:0"));
    std::fill(back.begin(), back.end(), 0);
    ASSERT_EQ(transaction->Execute(), ESuccess);
    EXPECT_EQ(back, data);
    handle_->RmiTransactionDelete(transaction);
}

TEST_F(HidTransactionBenchTest, ShortAddressFormKeepsTheLowByte) {
    ASSERT_TRUE(bench_.bench().WriteRegisters(0x0034, {0xA5}, "hid:0"));
    ASSERT_TRUE(bench_.bench().WriteRegisters(0x1234, {0x5A}, "hid:0"));
    ITplxRmiTransaction* transaction = handle_->RmiTransactionNew(kTimeoutMs);
    ASSERT_NE(transaction, nullptr);
    uint8_t low = 0, full = 0;
    // The one-byte address cuts 0x1234 to 0x34, so this reads register 0x0034 with 0xA5, while
    // Read2 reaches 0x1234 with 0x5A.
    ASSERT_EQ(transaction->Read(&low, 1, static_cast<uint8_t>(0x1234), 0), ESuccess);
    ASSERT_EQ(transaction->Read2(&full, 1, 0x1234, 0), ESuccess);
    ASSERT_EQ(transaction->Execute(), ESuccess);
    EXPECT_EQ(low, 0xA5);
    EXPECT_EQ(full, 0x5A);
    handle_->RmiTransactionDelete(transaction);
}

TEST_F(HidTransactionBenchTest, StopsAtTheFirstFailure) {
    ITplxRmiTransaction* transaction = handle_->RmiTransactionNew(300);
    ASSERT_NE(transaction, nullptr);
    uint8_t value = 0x42, first = 0, second = 0;
    ASSERT_EQ(transaction->Write2(&value, 1, kScratch, 0), ESuccess);
    ASSERT_EQ(transaction->Read2(&first, 1, kScratch, 0), ESuccess);
    ASSERT_EQ(transaction->Read2(&second, 1, kScratch, 0), ESuccess);
    // The first read request is never answered.
    ASSERT_TRUE(bench_.Command("hid-fault 0 once silent"));
    // The fault hits one request. Had the queue gone on, the last read would have fetched 0x42 and
    // counted one byte; zero in both places shows it was not carried out.
    EXPECT_EQ(transaction->Execute(), EErrorReadTimeout);
    EXPECT_EQ(transaction->GetBytesRead(0), 1u);
    EXPECT_EQ(transaction->GetBytesRead(1), 0u);
    EXPECT_EQ(transaction->GetBytesRead(2), 0u);
    EXPECT_EQ(second, 0);
    handle_->RmiTransactionDelete(transaction);
}

TEST_F(HidTransactionBenchTest, BytesDoneOfAWriteCutShort) {
    ITplxRmiTransaction* transaction = handle_->RmiTransactionNew(500);
    ASSERT_NE(transaction, nullptr);
    uint8_t entry[6] = {};
    std::vector<uint8_t> data(200, 0x33);  // 60 data bytes per 64-byte report: four reports
    uint8_t after = 0;
    ASSERT_EQ(transaction->Read2(entry, 6, kPdtEntry, 0), ESuccess);
    ASSERT_EQ(transaction->Write2(data.data(), 200, kScratch, 0), ESuccess);
    ASSERT_EQ(transaction->Read2(&after, 1, kScratch, 0), ESuccess);
    // The device leaves after the second report of the write.
    ASSERT_TRUE(bench_.Command("hid-fault 0 once unplug-mid 2"));
    EXPECT_NE(transaction->Execute(), ESuccess);
    EXPECT_EQ(transaction->GetBytesRead(0), 6u);
    // The write needs reports of 60, 60, 60 and 20 bytes, so leaving after the second keeps the
    // count below 200. The earlier read keeps its 6 bytes and the later one stays at zero.
    EXPECT_LT(transaction->GetBytesRead(1), 200u);
    EXPECT_EQ(transaction->GetBytesRead(2), 0u);
    handle_->RmiTransactionDelete(transaction);
}

}  // namespace
