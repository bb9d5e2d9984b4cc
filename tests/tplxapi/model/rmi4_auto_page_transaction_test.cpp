/*
 * Checks how queued register reads and writes become one command line with page selects inserted,
 * and how replies are matched back to the queued steps. The first tests pass a null engine and
 * never execute, comparing only the line text. The reply tests queue a read, script an answer
 * through the fixture, then execute and inspect the result, error code and buffer. The bench tests
 * run whole transactions against a register model and compare page-select counts and data. Queuing
 * before executing, and a new Begin before reusing a transaction, is the order that the bench
 * tests follow.
 */
#include "tplxapi/model/rmi4_auto_page_transaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tests/tplxapi/scripted_bridge.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"

namespace rmi4_auto_page_transaction_test {

using I2c = CTplxRmiAutoPageI2CTransaction;
using Spi = CTplxRmiAutoPageSPITransaction;

// The leading nonzero bytes make written data visible in the expected lines, as in wr=11aa. The
// line tests only queue reads, so nothing overwrites this shared array between cases.
uint8_t g_data[8] = {0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0};

// The steps function returns only the result of its last call; an earlier call that failed would
// show up only as a difference in the line.
struct LineCase {
    const char* name;
    bool spi;
    std::function<EError(ITplxRmi4Transaction&)> steps;
    const char* line;
};

// The high address byte is the page and the low byte the offset, so on I2C 0x01E9 becomes wr=ff01
// then wr=e9. SPI sends the full 16-bit address with bit 15 set, 0x01E9 | 0x8000 = 0x81E9, but its
// page select stays the plain ff01.
const LineCase kLineCases[] = {
    {"FirstReadSelectsItsPage", false, [](ITplxRmi4Transaction& t) { return t.Read(g_data, 4, 0x01E9); },
     "target=0 rmi wr=ff01 wr=e9 rd=4"},
    {"SamePageSelectsOnce", false,
     [](ITplxRmi4Transaction& t) {
         // Both addresses have high byte 0x01, so the second read adds only its offset, wr=05.
         t.Read(g_data, 4, 0x01E9);
         return t.Read(g_data, 2, 0x0105);
     },
     "target=0 rmi wr=ff01 wr=e9 rd=4 wr=05 rd=2"},
    {"EachPageChangeSelects", false,
     [](ITplxRmi4Transaction& t) {
         // Pages run 1, 0, 2, 2, giving three selects for four accesses. The write sends its
         // offset and data in a single element, wr=11aa, whereas a read needs a wr for the offset
         // and then an rd.
         t.Read(g_data, 1, 0x0110);
         t.Read(g_data, 1, 0x0010);
         t.Write(g_data, 1, 0x0211);
         return t.Read(g_data, 1, 0x0212);
     },
     "target=0 rmi wr=ff01 wr=10 rd=1 wr=ff00 wr=10 rd=1 wr=ff02 wr=11aa wr=12 rd=1"},
    {"PageRegisterItselfNeverSelects", false,
     [](ITplxRmi4Transaction& t) {
         // Offset 0xFF is the page register, reachable from every page, so selecting a page before
         // it would be pointless and would alter the value being read.
         t.Read(g_data, 1, 0x00FF);
         return t.Read(g_data, 1, 0x01FF);
     },
     "target=0 rmi wr=ff rd=1 wr=ff rd=1"},
    {"OwnPageWriteForcesTheNextSelect", false,
     [](ITplxRmi4Transaction& t) {
         t.Read(g_data, 1, 0x0110);
         // This sends the byte 0x00, producing wr=ff00 just as a select of page 0 would. The
         // device has then left page 1, so the next read at 0x0111 must select it again.
         t.Write(g_data + 3, 1, 0x00FF);
         return t.Read(g_data, 1, 0x0111);
     },
     "target=0 rmi wr=ff01 wr=10 rd=1 wr=ff00 wr=ff01 wr=11 rd=1"},
    {"TwoArgumentReadHasNoAddress", false, [](ITplxRmi4Transaction& t) { return t.Read(g_data, 3); },
     "target=0 rmi rd=3"},
    {"BusAddressOnI2c", false, [](ITplxRmi4Transaction& t) { return t.Read(g_data, 1, 0x0040, 0x2C); },
     "target=0 rmi bus-addr=2c wr=ff00 wr=40 rd=1"},
    {"SpiSetsBitFifteen", true, [](ITplxRmi4Transaction& t) { return t.Read(g_data, 4, 0x01E9); },
     "target=0 rmi wr=ff01 wr=81e9 rd=4"},
    {"SpiWritesAlsoSetBitFifteen", true, [](ITplxRmi4Transaction& t) { return t.Write(g_data, 2, 0x0305); },
     "target=0 rmi wr=ff03 wr=8305aabb"},
    {"SpiSendsNoBusAddress", true, [](ITplxRmi4Transaction& t) { return t.Read(g_data, 1, 0x0040, 0x2C); },
     "target=0 rmi wr=ff00 wr=8040 rd=1"},
};

class Rmi4Lines : public ::testing::TestWithParam<LineCase> {};

TEST_P(Rmi4Lines, AreByteExact) {
    const LineCase& c = GetParam();
    std::unique_ptr<CTplxRmi4Transaction> transaction;
    if (c.spi)
        transaction = std::make_unique<Spi>(nullptr, 0, 1000);
    else
        transaction = std::make_unique<I2c>(nullptr, 0, 1000);
    EXPECT_EQ(c.steps(*transaction), ESuccess);
    EXPECT_STREQ(transaction->CommandText(), c.line);
}

// The case name becomes part of the test name, so it must be unique and hold only characters gtest
// accepts there.
INSTANTIATE_TEST_SUITE_P(Cases, Rmi4Lines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rmi4Transaction, EveryBeginSelectsAgain) {
    // The device's page may have changed between two lines, so the first
    // addressed access of each line selects it.
    I2c transaction(nullptr, 0, 1000);
    ASSERT_EQ(transaction.Read(g_data, 1, 0x0110), ESuccess);
    // Begin drops the steps queued so far: two reads are queued in total, yet the line holds one.
    ASSERT_EQ(transaction.Begin(), ESuccess);
    ASSERT_EQ(transaction.Read(g_data, 1, 0x0110), ESuccess);
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi wr=ff01 wr=10 rd=1");
    ASSERT_EQ(transaction.Begin(4), ESuccess);
    ASSERT_EQ(transaction.Read(g_data, 1, 0x0005), ESuccess);
    EXPECT_STREQ(transaction.CommandText(), "target=4 rmi wr=ff00 wr=05 rd=1");
}

TEST(Rmi4Transaction, WriteWithoutAddressIsRefused) {
    I2c i2c(nullptr, 0, 1000);
    Spi spi(nullptr, 0, 1000);
    for (ITplxRmi4Transaction* t :
         {static_cast<ITplxRmi4Transaction*>(&i2c), static_cast<ITplxRmi4Transaction*>(&spi)}) {
        EXPECT_EQ(t->Write(g_data, 1), EErrorAddressNotDefined);
        // 0xFFFF is treated like an omitted address, so it cannot be used as a real write target.
        EXPECT_EQ(t->Write(g_data, 1, 0xFFFF), EErrorAddressNotDefined);
    }
    // A refused write leaves no trace in the line, not even a page select.
    EXPECT_STREQ(i2c.CommandText(), "target=0 rmi");
    EXPECT_STREQ(spi.CommandText(), "target=0 rmi");
}

TEST(Rmi4Transaction, ResultsAreNumberedByOperation) {
    uint8_t a[2] = {}, b[1] = {};
    I2c transaction(nullptr, 0, 1000);
    ASSERT_EQ(transaction.Read(a, 2, 0x0110), ESuccess);
    ASSERT_EQ(transaction.Write(b, 1, 0x0200), ESuccess);
    // Results are numbered by Read and Write calls, not by line elements, so the two page selects
    // here take no index. The pointer returned is the caller's own buffer, which must therefore
    // outlive the transaction's use of it.
    EXPECT_EQ(transaction.GetResult(0), a);
    EXPECT_EQ(transaction.GetResult(1), b);
    EXPECT_EQ(transaction.GetResult(2), nullptr);
    EXPECT_EQ(transaction.GetResultCount(2), 0xFFFFFFFFu);
    EXPECT_EQ(transaction.GetResultCount(100), 0xFFFFFFFFu);
}

// ---- replies --------------------------------------------------------------------

class Rmi4Replies : public RmiReplyScript {
  protected:
    Rmi4Replies() : RmiReplyScript("<rmi/>") {}
};

struct ReplyCase {
    const char* name;
    const char* reply;
    EError result;
    uint32_t errorCode;
    std::vector<uint8_t> buffer;  // the caller's 4 bytes plus a guard byte
};

// Every case answers the same 4-byte read at 0x01E9, which expects three elements: a 2-byte page
// select, a 1-byte offset and the data. A wrong count on the select fails before any data is
// copied, while surplus elements are noticed only after the buffer is filled.
const ReplyCase kReplyCases[] = {
    {"Good",
     "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"01020304\"/></rmi>",
     ESuccess,
     0,
     {1, 2, 3, 4, 0x77}},
    {"ShortData",  // a short read fails, keeping what came and leaving the rest
     "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"0102\"/></rmi>",
     EErrorResponsePacket,
     9,
     {1, 2, 0xEE, 0xEE, 0x77}},
    {"PageWriteCountWrong",
     "<rmi><wr count=\"1\"/><wr count=\"1\"/><rd data=\"01020304\"/></rmi>",
     EErrorResponsePacket,
     9,
     {0xEE, 0xEE, 0xEE, 0xEE, 0x77}},
    {"MoreElementsThanSteps",
     "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"01020304\"/><rd data=\"05060708\"/><wr "
     "count=\"3\"/></rmi>",
     EErrorNoElements,
     13,
     {1, 2, 3, 4, 0x77}},
    {"MissingRead", "<rmi><wr count=\"2\"/></rmi>", EErrorNoElements, 13, {0xEE, 0xEE, 0xEE, 0xEE, 0x77}},
};

class Rmi4ReplyCases : public Rmi4Replies, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(Rmi4ReplyCases, GiveTheirCodes) {
    const ReplyCase& c = GetParam();
    // 0xEE marks bytes the reply never reached, and the fifth byte, 0x77, would change if the copy
    // ran past the requested four.
    std::vector<uint8_t> buffer = {0xEE, 0xEE, 0xEE, 0xEE, 0x77};
    I2c transaction(engine_.get(), 0, 2000);
    ASSERT_EQ(transaction.Read(buffer.data(), 4, 0x01E9), ESuccess);
    Reply(c.reply);
    EXPECT_EQ(transaction.Execute(), c.result);
    EXPECT_EQ(transaction.GetLastErrorCode(), c.errorCode);
    EXPECT_EQ(buffer, c.buffer);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rmi4ReplyCases, ::testing::ValuesIn(kReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rmi4Replies, FailedPageWriteForgetsThePage) {
    uint8_t buffer[1] = {};
    I2c transaction(engine_.get(), 0, 2000);
    ASSERT_EQ(transaction.Read(buffer, 1, 0x0110), ESuccess);
    Reply("<rmi><wr count=\"2\" err=\"5\" err_msg=\"nak\"/></rmi>");
    EXPECT_NE(transaction.Execute(), ESuccess);
    // After a failed select the device's page is unknown, so the remembered one is dropped.
    EXPECT_FALSE(transaction.PageValid());
    // Queued on: the page is selected again before the next access.
    ASSERT_EQ(transaction.Read(buffer, 1, 0x0111), ESuccess);
    // Execute keeps the queued steps, so the new read is appended to the old ones, with a second
    // ff01 although the page is the same.
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi wr=ff01 wr=10 rd=1 wr=ff01 wr=11 rd=1");
}

// ---- against the bench ----------------------------------------------------------

class Rmi4Bench : public RegisterBench {
  protected:
    // The three blocks share offset 0x40 on pages 0, 1 and 2 but hold different values, so a read
    // from the wrong page returns recognisably wrong bytes.
    Rmi4Bench()
        : RegisterBench({{0x0040, {0x10, 0x11, 0x12, 0x13}},
                         {0x0140, {0xA0, 0xA1, 0xA2, 0xA3}},
                         {0x0240, {0xB0, 0xB1}}}) {}
};

TEST_F(Rmi4Bench, CrossPageTransactionSelectsEachPageOnce) {
    const uint64_t before = bench_.PageSelects().value_or(0);
    uint8_t one[2] = {}, two[2] = {}, zero[2] = {}, more[2] = {};
    const uint8_t written[1] = {0x5A};
    I2c transaction(engine_.get(), 0, 2000);
    transaction.Begin(0, 0x2C);
    ASSERT_EQ(transaction.Read(one, 2, 0x0140), ESuccess);
    // The write replaces 0xA2 at 0x0142, and the read queued after it must return 0x5A, 0xA3,
    // which shows that steps run in queue order.
    ASSERT_EQ(transaction.Write(written, 1, 0x0142), ESuccess);
    ASSERT_EQ(transaction.Read(more, 2, 0x0142), ESuccess);
    ASSERT_EQ(transaction.Read(two, 2, 0x0240), ESuccess);
    ASSERT_EQ(transaction.Read(zero, 2, 0x0040), ESuccess);
    ASSERT_EQ(transaction.Execute(), ESuccess) << transaction.GetLastErrorMsgString();
    // Five operations visit pages 1, 2 and 0, hence three selects; the count is a difference
    // because the bench counter may not start at zero.
    EXPECT_EQ(bench_.PageSelects().value_or(0) - before, 3u);
    EXPECT_EQ(Bytes(one, 2), (std::vector<uint8_t>{0xA0, 0xA1}));
    EXPECT_EQ(Bytes(more, 2), (std::vector<uint8_t>{0x5A, 0xA3}));
    EXPECT_EQ(Bytes(two, 2), (std::vector<uint8_t>{0xB0, 0xB1}));
    EXPECT_EQ(Bytes(zero, 2), (std::vector<uint8_t>{0x10, 0x11}));
    EXPECT_EQ(transaction.GetResultCount(0), 2u);
    EXPECT_EQ(transaction.GetResultCount(1), 1u);
    EXPECT_EQ(bench_.ReadRegisters(0x0142, 1), (std::vector<uint8_t>{0x5A}));
}

TEST_F(Rmi4Bench, AfterModuleResetTheNextAccessSelectsItsPage) {
    uint8_t data[2] = {};
    I2c transaction(engine_.get(), 0, 2000);
    transaction.Begin(0, 0x2C);
    ASSERT_EQ(transaction.Read(data, 2, 0x0140), ESuccess);
    ASSERT_EQ(transaction.Execute(), ESuccess) << transaction.GetLastErrorMsgString();
    EXPECT_EQ(Bytes(data, 2), (std::vector<uint8_t>{0xA0, 0xA1}));
    ASSERT_TRUE(bench_.ResetModule());
    // Taken after the reset, so that only the second transaction's selects are counted.
    const uint64_t before = bench_.PageSelects().value_or(0);
    transaction.Begin();
    uint8_t again[2] = {};
    ASSERT_EQ(transaction.Read(again, 2, 0x0140), ESuccess);
    ASSERT_EQ(transaction.Execute(), ESuccess) << transaction.GetLastErrorMsgString();
    EXPECT_EQ(bench_.PageSelects().value_or(0) - before, 1u);
    EXPECT_EQ(Bytes(again, 2), (std::vector<uint8_t>{0xA0, 0xA1}));
}

TEST_F(Rmi4Bench, PageChangedByAnotherPathIsSelectedAgain) {
    uint8_t data[2] = {};
    I2c transaction(engine_.get(), 0, 2000);
    transaction.Begin(0, 0x2C);
    ASSERT_EQ(transaction.Read(data, 2, 0x0140), ESuccess);
    ASSERT_EQ(transaction.Execute(), ESuccess);
    // Another path moves the device to page 2.
    uint8_t page = 0x02;
    uint32_t count = 0;
    // Writing the page register directly through the engine bypasses the transaction, which still
    // remembers page 1. Without a fresh select the next read would return 0xB0, 0xB1 from page 2.
    ASSERT_EQ(engine_->WriteRegister(0, 0x2C, 0xFF, &page, 1, &count, 2000, true), ESuccess);
    transaction.Begin();
    ASSERT_EQ(transaction.Read(data, 2, 0x0140), ESuccess);
    ASSERT_EQ(transaction.Execute(), ESuccess);
    EXPECT_EQ(Bytes(data, 2), (std::vector<uint8_t>{0xA0, 0xA1}));
}

}  // namespace

namespace rmi4_auto_page_transaction_test {

TEST_F(Rmi4Replies, AutoResponsesUseTheRmi4Walk) {
    uint8_t buffer[2] = {};
    I2c transaction(engine_.get(), 0, 2000);
    ASSERT_EQ(transaction.Read(buffer, 2, 0x01E9), ESuccess);
    // One scripted answer carries both the automatic response and the ok for the enabling command;
    // the data reaches the buffer through ReadAutoResponse.
    Reply(
        "<autoResponse><rmi><wr count=\"2\"/><wr count=\"1\"/><rd "
        "data=\"0102\"/></rmi></autoResponse>\n<ok/>");
    ASSERT_EQ(transaction.EnableAttnResponse(2), ESuccess);
    // Mode 2 is written as "high", placed ahead of the queued steps, which keep their usual page
    // select.
    EXPECT_EQ(bridge_.Lines().back(), "target=0 rmi attnResponse=high wr=ff01 wr=e9 rd=2");
    ASSERT_EQ(transaction.ReadAutoResponse(2000), ESuccess) << transaction.GetLastErrorMsgString();
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x02);
    Reply("<ok/>");
    EXPECT_EQ(transaction.EnableAttnResponse(0), ESuccess);
}

}  // namespace
