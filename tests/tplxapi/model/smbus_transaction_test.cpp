/*
 * Checks how SMBus register reads and writes become command-code steps on a text line, and how the
 * bridge's replies become data, counts and error codes. Without a stream, a transaction only
 * builds its line, so the first tests compare text. Scripted replies then drive Execute, and a
 * simulated bench takes the same path end to end. The code mappings live in the engine's command
 * table, so transactions on one engine share them; a mapping is kept only while the device can be
 * expected to hold it. Reads and writes must be queued before Execute or an automatic-response
 * call sends the line.
 */
#include "tplxapi/model/smbus_transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tests/tplxapi/scripted_bridge.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/rmi4_auto_page_transaction.h"
#include "tplxapi/model/smbus_command_table.h"
#include "tplxapi/streams/socket/stream.h"

namespace smbus_transaction_test {

using Engine = CTplxStreamBasedSmbusTransaction;
using Rmi4 = CTplxStreamBasedRmi4SmbusTransaction;

constexpr uint32_t kEngineFlags = 0x80000006;  // bus address, 8-bit addresses, byte data

// An engine without a stream: lines are built, nothing is sent.
std::unique_ptr<CAPI> Offline() {
    // The cast gives the forwarded null a stream pointer type, so the constructor is chosen for
    // CTplxStreamInterface* and not for std::nullptr_t.
    return std::make_unique<CAPI>(static_cast<CTplxStreamInterface*>(nullptr), false);
}

std::vector<uint8_t> Bytes(const uint8_t* data, size_t count) {
    return std::vector<uint8_t>(data, data + count);
}

// 0x00, 0x01, ... as the bench's module below holds them at 0x0400.
std::vector<uint8_t> Counting(size_t first, size_t count) {
    // Values are cut to one byte, so a run past 0xFF would start again at 0. Counting(0x20, 40)
    // gives 0x20 to 0x47, which is what the bench module holds from 0x0420 on.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(first + i));
    return bytes;
}

// Writes the high digit first and in lower case, as the data attributes of the replies need it:
// 0x1f becomes "1f".
std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// ---- lines --------------------------------------------------------------------------

uint8_t g_buffer[300];
// The bytes after the first three are zero. Writes of up to 300 bytes may read from here; larger
// counts are passed only where the call must refuse them.
uint8_t g_data[300] = {0xAA, 0xBB, 0xCC};

// One transaction script and the complete line it must give. The steps run on a transaction that
// already carries bus address 0x2C, so the expected text includes that field unless the steps
// start the line again.
struct LineCase {
    const char* name;
    std::function<EError(Engine&)> steps;
    const char* line;
};

// A set-up is six bytes: 0x80 plus the code, 04, the address low byte first, the length and 00. So
// 810420040800 gives code 1 to the 8 bytes at 0x0420. Blocks hold at most 32 bytes, hence 40
// splits into 32 and 8. A read then writes the code and asks for one byte more than the data,
// because a count byte comes first: rd=33 and rd=9.
const LineCase kLineCases[] = {
    {"FortyBytesInTwoChunks", [](Engine& t) { return t.Read2(g_buffer, 40, 0x0400, 0xFFFF); },
     "target=0 rmi bus-addr=2c wr=800400042000 wr=00 rd=33 wr=810420040800 wr=01 rd=9"},
    {"ThirtyTwoBytesInOneChunk", [](Engine& t) { return t.Read2(g_buffer, 32, 0x0400, 0xFFFF); },
     "target=0 rmi bus-addr=2c wr=800400042000 wr=00 rd=33"},
    {"ThirtyThreeBytesInTwo", [](Engine& t) { return t.Read2(g_buffer, 33, 0x0400, 0xFFFF); },
     "target=0 rmi bus-addr=2c wr=800400042000 wr=00 rd=33 wr=810420040100 wr=01 rd=2"},
    {"SameBlockTwiceSetsUpOnce",
     [](Engine& t) {
         // The second read finds {0x0010, 16} already in the table under code 0, so it adds only
         // wr=00 rd=17. The line shows both reads, while the returned status is that of the
         // second.
         t.Read2(g_buffer, 16, 0x0010, 0xFFFF);
         return t.Read2(g_buffer, 16, 0x0010, 0xFFFF);
     },
     "target=0 rmi bus-addr=2c wr=800410001000 wr=00 rd=17 wr=00 rd=17"},
    {"WriteCarriesCodeLengthAndData", [](Engine& t) { return t.Write2(g_data, 3, 0x0010, 0xFFFF); },
     "target=0 rmi bus-addr=2c wr=800410000300 wr=0003aabbcc"},
    {"OwnBusAddressFirst", [](Engine& t) { return t.Read2(g_buffer, 1, 0x00FD, 0x20); },
     "target=0 rmi bus-addr=2c bus-addr=20 wr=8004fd000100 wr=00 rd=2"},
    {"NoAddressUsesTheDefaultRegister",
     [](Engine& t) {
         // A new Setup starts the line afresh, which is why the bus address written by the test
         // body is missing from the expected text. The read passes 0xFFFF as its address and so
         // falls back to 0x0123, sent as 2301.
         t.Setup(kEngineFlags, 0, 0xFFFF, 0x0123, 1000);
         return t.Read2(g_buffer, 2, 0xFFFF, 0xFFFF);
     },
     "target=0 rmi wr=800423010200 wr=00 rd=3"},
};

class SmbusLines : public ::testing::TestWithParam<LineCase> {};

// Setup comes first because it starts the line, and the bus address follows so that it lands in
// front of the steps of the case. The comparison covers the whole text, so a changed space or
// digit fails too.
TEST_P(SmbusLines, AreByteExact) {
    auto engine = Offline();
    Engine transaction(engine.get());
    ASSERT_EQ(transaction.Setup(kEngineFlags, 0, 0xFFFF, 0xFFFF, 1000), ESuccess);
    ASSERT_EQ(transaction.WriteBusAddress(0x2C), ESuccess);
    EXPECT_EQ(GetParam().steps(transaction), ESuccess);
    EXPECT_STREQ(transaction.CommandText(), GetParam().line);
}

// GoogleTest builds the test names from these strings, so a case name must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SmbusLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SmbusTransaction, ChunkLengthKeysTheMapping) {
    // 40 bytes at 0x0400 maps {0x0400, 32} and {0x0420, 8}; 40 bytes at 0x0420 then needs
    // {0x0420, 32}: code 1 was mapped for 8 bytes and must not be used for it.
    auto engine = Offline();
    Engine transaction(engine.get());
    ASSERT_EQ(transaction.Setup(kEngineFlags, 0, 0xFFFF, 0xFFFF, 1000), ESuccess);
    ASSERT_EQ(transaction.Read2(g_buffer, 40, 0x0400, 0xFFFF), ESuccess);
    ASSERT_EQ(transaction.Read2(g_buffer, 40, 0x0420, 0xFFFF), ESuccess);
    // The second read starts at 0x0420 with a full 32-byte block, which gets code 2. Its remaining
    // 8 bytes begin at 0x0420 + 32 = 0x0440 and get code 3.
    EXPECT_STREQ(transaction.CommandText(),
                 "target=0 rmi wr=800400042000 wr=00 rd=33 wr=810420040800 wr=01 rd=9 "
                 "wr=820420042000 wr=02 rd=33 wr=830440040800 wr=03 rd=9");
}

TEST(SmbusTransaction, NinthMappingReusesCodeZero) {
    auto engine = Offline();
    Engine transaction(engine.get());
    // Nine one-byte blocks at 0x0100 to 0x0108 need nine codes, but the table has eight. The first
    // eight take codes 0 to 7.
    for (uint16_t i = 0; i < 9; ++i) ASSERT_EQ(transaction.Read2(g_buffer, 1, 0x0100 + i, 0xFFFF), ESuccess);
    const std::string line = transaction.CommandText();
    // The ninth block, 0x0108, appears as a set-up beginning with 80, that is, code 0 given out
    // again. It has to be written before wr=00, or the device would answer with the block at
    // 0x0100.
    EXPECT_NE(line.find("wr=800408010100 wr=00 rd=2"), std::string::npos) << line;
}

TEST(SmbusTransaction, UnsentSetupsAreForgotten) {
    auto engine = Offline();
    Engine transaction(engine.get());
    // This queues a set-up for code 0 in the line and enters the mapping in the engine's table,
    // although nothing has gone to a device.
    ASSERT_EQ(transaction.Read2(g_buffer, 4, 0x0400, 0xFFFF), ESuccess);
    // Begin drops the line: the device never saw the set-up, so the next line writes it.
    ASSERT_EQ(transaction.Begin(), ESuccess);
    ASSERT_EQ(transaction.Read2(g_buffer, 4, 0x0400, 0xFFFF), ESuccess);
    // The block is set up again under code 1, not 0: forgetting a mapping empties its entry but
    // does not move the table's next position back.
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi wr=810400040400 wr=01 rd=5");
}

TEST(SmbusTransaction, UnsupportedFormsAnswerNotImplemented) {
    auto engine = Offline();
    Engine transaction(engine.get());
    // The calls go through the base interface, where these forms are declared. The explicit
    // uint8_t gives the address argument an 8-bit type, so the 8-bit overloads are the ones
    // tested.
    ITplxRmiTransaction& face = transaction;
    EXPECT_EQ(face.Read(g_buffer, 1, uint8_t{0x10}, 0), EErrorNotImplemented);
    EXPECT_EQ(face.Read3(g_buffer, 1, 0x10, 0), EErrorNotImplemented);
    EXPECT_EQ(face.Write(g_data, 1, uint8_t{0x10}, 0), EErrorNotImplemented);
    EXPECT_EQ(face.Write3(g_data, 1, 0x10, 0), EErrorNotImplemented);
    // A refused form leaves no trace: the status code stays 0 and the line keeps only its opening
    // words, so supported calls can still follow on the same transaction.
    EXPECT_EQ(face.GetStatusCode(), 0u);
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi");
    // The base face's automatic responses do nothing here.
    EXPECT_EQ(transaction.EnableAttnResponse(1), ESuccess);
    EXPECT_EQ(transaction.ReadAutoResponse(10), ESuccess);
}

TEST(SmbusTransaction, WithoutAnEngineNothingIsQueued) {
    // Command codes come from the engine's table, so without an engine there is nothing to map a
    // block with, and both queueing calls fail before adding a step.
    Engine transaction(nullptr);
    EXPECT_EQ(transaction.Read2(g_buffer, 4, 0x0400, 0xFFFF), EErrorNotEnoughMem);
    EXPECT_EQ(transaction.Write2(g_data, 4, 0x0400, 0xFFFF), EErrorNotEnoughMem);
    EXPECT_EQ(transaction.Execute(), EErrorInvalidParameter);
    // 0xFFFFFFFF is the answer for an index without an operation. Nothing was queued here, so even
    // index 0 is out of range.
    EXPECT_EQ(transaction.GetBytesRead(0), 0xFFFFFFFFu);
}

TEST(SmbusTransaction, HugeCountsAreRefusedBeforeAnythingIsQueued) {
    auto engine = Offline();
    Engine transaction(engine.get());
    // The buffers have 300 bytes, so the count has to be refused before any data is read from them
    // or a chunk is mapped.
    EXPECT_EQ(transaction.Read2(g_buffer, 0xFFFFFFFFu, 0x0400, 0xFFFF), EErrorApplicationBufferOverflow);
    EXPECT_EQ(transaction.Write2(g_data, 0x80000000u, 0x0400, 0xFFFF), EErrorApplicationBufferOverflow);
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi");
    // The table is shared by the engine's transactions, so a refused call must not use up codes. A
    // mapping left behind here would let a later line skip a set-up that was not sent.
    EXPECT_EQ(engine->SmbusCommands()->UsedEntries(), 0u);
}

TEST(SmbusTransaction, KindOneIsThisClass) {
    TransactionContainerPtr container;
    // This factory hands back a container with the transaction inside, so the type is checked on
    // Inner(). MakeEngineTransactionEx below hands back the transaction itself.
    ASSERT_EQ(MakeEngineTransaction(&container, kTransactionKindSmbus, nullptr), ESuccess);
    EXPECT_NE(dynamic_cast<Engine*>(container->Inner()), nullptr);
    RmiTransactionPtr ex;
    ASSERT_EQ(
        MakeEngineTransactionEx(&ex, kTransactionKindSmbus, nullptr, 0x80000002u, 3, 0, 0x2C, 700, false),
        ESuccess);
    auto* made = dynamic_cast<Engine*>(ex.get());
    ASSERT_NE(made, nullptr);
    // Target 3 is on the line from the start. The bus address 0x2C passed to the factory is not,
    // since no operation has been queued yet.
    EXPECT_STREQ(made->CommandText(), "target=3 rmi");
    EXPECT_EQ(made->Flags(), 0x80000002u);
}

TEST(Rmi4SmbusTransaction, FacesAndDefaults) {
    auto engine = Offline();
    ITplxRmi4Transaction* made = NewRmi4SmbusTransaction(engine.get(), 2, 1000, nullptr);
    ASSERT_NE(made, nullptr);
    auto& transaction = static_cast<Rmi4&>(*made);
    // With nullptr as the last factory argument, the transaction works on the engine's own table
    // and so shares codes with the engine's other SMBus transactions.
    EXPECT_EQ(transaction.CommandTable(), engine->SmbusCommands());
    ITplxRmi4Transaction& face = transaction;
    ASSERT_EQ(face.Read(g_buffer, 4, 0x0400, 0x2C), ESuccess);
    EXPECT_STREQ(transaction.CommandText(), "target=2 rmi bus-addr=2c wr=800400040400 wr=00 rd=5");
    // The two-argument forms go to the default register.
    ASSERT_EQ(transaction.Begin(kEngineFlags, 2, 0x2C, 0x0500), ESuccess);
    ASSERT_EQ(face.Read(g_buffer, 2), ESuccess);
    ASSERT_EQ(face.Write(g_data, 1), ESuccess);
    // The read wants 2 bytes and the write 1, so the same register 0x0500 needs two mappings. In
    // wr=0201aa the bytes are code 2, length 1 and the data. The bus address is repeated before
    // each of the two operations.
    EXPECT_STREQ(transaction.CommandText(),
                 "target=2 rmi bus-addr=2c wr=810400050200 wr=01 rd=3 bus-addr=2c wr=820400050100 wr=0201aa");
    // Results are numbered by operation, not by step on the line: index 0 is the read's buffer and
    // index 1 the write's source, whatever number of set-ups and chunks they took.
    EXPECT_EQ(face.GetResult(0), g_buffer);
    EXPECT_EQ(face.GetResult(1), g_data);
    EXPECT_EQ(face.GetResult(2), nullptr);
    EXPECT_EQ(face.GetResultCount(2), 0xFFFFFFFFu);
    // The factory returned a plain pointer, so the object is ended through its interface. Neither
    // reference may be used after this.
    face.Destroy();
}

// ---- replies ------------------------------------------------------------------------

class SmbusReplies : public RmiReplyScript {
  protected:
    // Starts with an empty rmi reply. The tests put their own reply in place with Reply before
    // they call Execute.
    SmbusReplies() : RmiReplyScript("<rmi/>") {}
    // Reads 40 bytes at 0x0400 into buffer_ (with guard bytes behind it).
    void QueueForty(Engine& transaction) {
        // The fill value shows which bytes a reply has written: whatever still reads 0xEE
        // afterwards was not touched. The helper returns void because the ASSERT macros need that.
        std::memset(buffer_, 0xEE, sizeof buffer_);
        ASSERT_EQ(transaction.Setup(kEngineFlags, 0, 0xFFFF, 0xFFFF, 2000), ESuccess);
        ASSERT_EQ(transaction.Read2(buffer_, 40, 0x0400, 0xFFFF), ESuccess);
    }
    // Answers the two-chunk line step by step: six bytes written for a set-up, one for the code,
    // then the block. The leading 20 and 08 are the count bytes, 32 and 8 in hexadecimal, and are
    // not register data.
    std::string Good() const {
        return "<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"20" + HexOf(Counting(0, 32)) +
               "\"/><wr count=\"6\"/><wr count=\"1\"/><rd data=\"08" + HexOf(Counting(32, 8)) + "\"/></rmi>";
    }
    // 40 bytes for the read and 4 guard bytes behind them.
    uint8_t buffer_[44];
};

// The reply carries 33 + 9 = 42 bytes, of which 40 are data. The count byte of the second chunk
// would otherwise land at offset 32 and push the rest into the guard bytes.
TEST_F(SmbusReplies, DataWithoutTheCountByte) {
    Engine transaction(engine_.get());
    QueueForty(transaction);
    Reply(Good());
    ASSERT_EQ(transaction.Execute(), ESuccess) << transaction.GetLastErrorMsgString();
    EXPECT_EQ(Bytes(buffer_, 40), Counting(0, 40));
    EXPECT_EQ(Bytes(buffer_ + 40, 4), std::vector<uint8_t>(4, 0xEE));
    EXPECT_EQ(transaction.GetBytesRead(0), 40u);
    EXPECT_EQ(transaction.GetData(0), buffer_);
    // Both chunks belong to one Read2 call, so the results have a single entry and index 1 is
    // already past the end.
    EXPECT_EQ(transaction.GetBytesRead(1), 0xFFFFFFFFu);
    EXPECT_EQ(transaction.GetData(1), nullptr);
}

// A chunk shorter than asked for is no answer to the read: it fails, with the
// bytes that came copied and the rest of the buffer left as it was.
TEST_F(SmbusReplies, ShortChunkFailsTheReadAndLeavesTheRest) {
    Engine transaction(engine_.get());
    QueueForty(transaction);
    // The second block announces 8 bytes but brings only 00 and 01. These differ from the 0x20 and
    // 0x21 of a good reply, so the test can tell that they were copied.
    Reply("<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"20" + HexOf(Counting(0, 32)) +
          "\"/><wr count=\"6\"/><wr count=\"1\"/><rd data=\"080001\"/></rmi>");
    EXPECT_EQ(transaction.Execute(), EErrorResponsePacket);
    EXPECT_EQ(transaction.GetLastErrorCode(), 9u);
    EXPECT_STREQ(transaction.GetLastErrorMsgString(), "byte count is not what was requested");
    // 32 bytes from the first chunk and 2 from the second. The count byte is left out of the
    // total, also when the read fails.
    EXPECT_EQ(transaction.GetBytesRead(0), 34u);
    std::vector<uint8_t> expected = Counting(0, 32);
    expected.insert(expected.end(), {0x00, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
    EXPECT_EQ(Bytes(buffer_, 44), expected);
}

// A block without any bytes lacks even its count byte. Taking one off its length of 0 would wrap
// to a huge number, so the count must come out as 0 and the guard bytes must survive.
TEST_F(SmbusReplies, EmptyReadDoesNotUnderflow) {
    Engine transaction(engine_.get());
    QueueForty(transaction);
    Reply(
        "<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"\"/><wr count=\"6\"/><wr count=\"1\"/><rd "
        "data=\"\"/></rmi>");
    EXPECT_EQ(transaction.Execute(), EErrorResponsePacket);
    EXPECT_EQ(transaction.GetBytesRead(0), 0u);
    EXPECT_EQ(transaction.GetLastErrorCode(), 9u);
    EXPECT_EQ(Bytes(buffer_ + 40, 4), std::vector<uint8_t>(4, 0xEE));
}

// A reply to a two-byte read and the result it must give. That read has three steps: a six-byte
// set-up, a one-byte code write and a read of 2 + 1 = 3 bytes.
struct FaultCase {
    const char* name;
    const char* reply;
    EError result;
};

// Replies are matched with the steps in order, by kind and by size. Too few or too many elements
// give EErrorNoElements; an element of the wrong kind or length gives EErrorResponsePacket. For
// example, 0201020304 has five bytes where three were asked for, even though its count byte says
// 2.
const FaultCase kFaultCases[] = {
    {"MoreElementsThanSteps",
     "<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"020102\"/><rd data=\"0405060708\"/><wr "
     "count=\"9\"/></rmi>",
     EErrorNoElements},
    {"ReadLongerThanAskedFor", "<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"0201020304\"/></rmi>",
     EErrorResponsePacket},
    {"ReadNeverCame", "<rmi><wr count=\"6\"/><wr count=\"1\"/></rmi>", EErrorNoElements},
    {"NothingAtAll", "<rmi></rmi>", EErrorNoElements},
    {"SetupEchoedShort", "<rmi><wr count=\"5\"/><wr count=\"1\"/><rd data=\"020102\"/></rmi>",
     EErrorResponsePacket},
    {"ReadWhereTheSetupBelongs", "<rmi><rd data=\"020102\"/></rmi>", EErrorResponsePacket},
    {"WriteWhereTheReadBelongs", "<rmi><wr count=\"6\"/><wr count=\"1\"/><wr count=\"1\"/></rmi>",
     EErrorResponsePacket},
};

// The fixture already derives from a GoogleTest test class, so the parameter comes in through
// WithParamInterface and not through TestWithParam.
class SmbusFaults : public SmbusReplies, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SmbusFaults, GiveTheirCodesAndMapAgain) {
    const FaultCase& c = GetParam();
    // The read asks for two bytes; the two 0x77 bytes behind them must survive even the replies
    // that are too long.
    uint8_t buffer[4] = {0xEE, 0xEE, 0x77, 0x77};
    Engine transaction(engine_.get());
    ASSERT_EQ(transaction.Setup(kEngineFlags, 0, 0xFFFF, 0xFFFF, 2000), ESuccess);
    ASSERT_EQ(transaction.Read2(buffer, 2, 0x0400, 0xFFFF), ESuccess);
    Reply(c.reply);
    EXPECT_EQ(transaction.Execute(), c.result);
    EXPECT_EQ(transaction.GetLastErrorCode(), static_cast<uint32_t>(c.result));
    EXPECT_EQ(buffer[2], 0x77);
    EXPECT_EQ(buffer[3], 0x77);
    // The device may not hold the mapping: the next line sets it up again.
    Engine next(engine_.get());
    ASSERT_EQ(next.Read2(buffer, 2, 0x0400, 0xFFFF), ESuccess);
    // Set-ups begin with 0x80 to 0x87 and code writes with 00 to 07, so "wr=8" occurs only if the
    // block is set up again. Had the failed Execute left its mapping in the shared table, this
    // line would hold just wr=00 rd=3.
    EXPECT_NE(std::string(next.CommandText()).find("wr=8"), std::string::npos) << next.CommandText();
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbusFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmbusReplies, BridgeErrorOnTheRead) {
    uint8_t buffer[2] = {};
    Engine transaction(engine_.get());
    ASSERT_EQ(transaction.Read2(buffer, 2, 0x0400, 0xFFFF), ESuccess);
    // The read element is also too short, one byte instead of three. The error reported by the
    // bridge takes precedence, and its number 505 comes back unchanged as the result.
    Reply("<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"02\" err=\"505\" err_msg=\"nak\"/></rmi>");
    EXPECT_EQ(transaction.Execute(), static_cast<EError>(505));
    EXPECT_NE(std::string(transaction.GetLastErrorMsgString()).find("nak"), std::string::npos)
        << transaction.GetLastErrorMsgString();
}

TEST_F(SmbusReplies, WriteCountsLeaveOutCodeAndLength) {
    Engine transaction(engine_.get());
    ASSERT_EQ(transaction.Write2(g_data, 40, 0x0400, 0xFFFF), ESuccess);
    // A block write sends code, length and data, so the chunks count 34 and 10 bytes. Two are
    // taken off each: 32 + 8 = 40.
    Reply("<rmi><wr count=\"6\"/><wr count=\"34\"/><wr count=\"6\"/><wr count=\"10\"/></rmi>");
    ASSERT_EQ(transaction.Execute(), ESuccess);
    EXPECT_EQ(transaction.GetBytesRead(0), 40u);
    // The same line is sent a second time. Counts of 0 and 1 are smaller than the two bytes to be
    // taken off and must give 0, not wrap. Unlike a short read, a short data write leaves the
    // result at ESuccess.
    Reply("<rmi><wr count=\"6\"/><wr count=\"0\"/><wr count=\"6\"/><wr count=\"1\"/></rmi>");
    ASSERT_EQ(transaction.Execute(), ESuccess);
    EXPECT_EQ(transaction.GetBytesRead(0), 0u);
}

TEST_F(SmbusReplies, AutoResponsesUseTheSmbusWalk) {
    uint8_t buffer[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0x77};
    Rmi4 transaction(engine_.get(), 0, 2000);
    ASSERT_EQ(transaction.Read(buffer, 4, 0x0400), ESuccess);
    // The automatic reply stands ahead of the ok that answers the enabling line. It wraps an
    // ordinary rmi reply, whose leading 04 is the count byte that has to be removed before the
    // four data bytes are copied.
    Reply(
        "<autoResponse><rmi><wr count=\"6\"/><wr count=\"1\"/><rd "
        "data=\"0411223344\"/></rmi></autoResponse>\n"
        "<ok/>");
    ASSERT_EQ(transaction.EnableAttnResponse(1), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi attnResponse=low wr=800400040400 wr=00 rd=5");
    ASSERT_EQ(transaction.ReadAutoResponse(2000), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(Bytes(buffer, 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x77}));
    EXPECT_EQ(transaction.GetResultCount(0), 4u);
    // Switching the responses off sends another line, which needs a plain ok as its answer.
    Reply("<ok/>");
    EXPECT_EQ(transaction.EnableAttnResponse(0), ESuccess);
}

// ---- against the bench --------------------------------------------------------------

// An engine on the bench, target 0 configured for RMI over SMBus and powered; the module holds
// 0x00..0x7F at 0x0400.
class SmbusBench : public EngineBench {
  protected:
    // The engine has to be started before it can be configured, and the target is configured
    // before it is powered. With reset_interrupt off, the tests need not clear attention first, as
    // the I2C bench test further down does.
    void SetUp() override {
        orvane::test::VbenchScenario scenario;
        orvane::test::VbenchModule module;
        module.target = 0;
        module.reset_interrupt = false;
        module.attention_period = 8;
        module.registers = {{0x0400, Counting(0, 128)}};
        scenario.bridges[0].modules = {module};
        // A fatal failure inside a helper returns only from the helper. This macro stops SetUp as
        // well, so engine_ is not used after a failed start.
        ASSERT_NO_FATAL_FAILURE(StartEngine(scenario));
        ASSERT_EQ(engine_->ConfigRmiOverSMBus(0, ePullupsOn, static_cast<EI2CSpeed>(100), 2000), ESuccess)
            << engine_->GetLastErrorMsgString();
        ASSERT_EQ(engine_->PowerOn(0, 2000), ESuccess) << engine_->GetLastErrorMsgString();
    }
    // A register read through the engine's own (kind 1) transaction.
    EError Read(uint16_t address, uint8_t* data, uint32_t count, uint32_t* got) {
        return engine_->ReadRegister(0, 0x2C, address, data, count, got, 2000, true);
    }
};

TEST_F(SmbusBench, EngineReadsAndWritesThroughCommandCodes) {
    uint8_t data[40] = {};
    uint32_t got = 0;
    ASSERT_EQ(Read(0x0400, data, 40, &got), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(got, 40u);
    EXPECT_EQ(Bytes(data, 40), Counting(0, 40));

    // 0xA0 to 0xC7 differs from the 0x40 to 0x67 that the module holds at 0x0440, so a match
    // proves that the write arrived.
    std::vector<uint8_t> pattern = Counting(0xA0, 40);
    uint32_t written = 0;
    ASSERT_EQ(engine_->WriteRegister(0, 0x2C, 0x0440, pattern.data(), 40, &written, 2000, true), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(written, 40u);
    // Looks at the module's registers directly, so a mistake made alike in writing and reading
    // cannot hide.
    EXPECT_EQ(bench_.ReadRegisters(0x0440, 40), pattern);
    ASSERT_EQ(Read(0x0440, data, 40, &got), ESuccess);
    EXPECT_EQ(Bytes(data, 40), pattern);
}

TEST_F(SmbusBench, SameTotalAtAnotherAddressGetsItsOwnChunkMappings) {
    uint8_t first[40] = {}, second[40] = {};
    uint32_t got = 0;
    ASSERT_EQ(Read(0x0400, first, 40, &got), ESuccess);
    // The blocks are {0x0400, 32} and {0x0420, 8} for the first read, {0x0420, 32} and {0x0440, 8}
    // for the second. Keyed by the total of 40, or by address alone, the second read would use a
    // code set up for 8 bytes.
    ASSERT_EQ(Read(0x0420, second, 40, &got), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(got, 40u);
    EXPECT_EQ(Bytes(second, 40), Counting(0x20, 40));
    EXPECT_EQ(engine_->GetLastErrorCode(), 0u) << engine_->GetLastErrorMsgString();
}

TEST_F(SmbusBench, MappingsAreWrittenAgainAfterAPowerCycle) {
    uint8_t data[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(Read(0x0410, data, 16, &got), ESuccess);
    ASSERT_EQ(engine_->PowerOff(0, 2000), ESuccess);
    ASSERT_EQ(engine_->PowerOn(0, 2000), ESuccess);
    // Clearing the buffer keeps the bytes of the first read from passing for the result of the
    // second.
    std::memset(data, 0, sizeof data);
    ASSERT_EQ(Read(0x0410, data, 16, &got), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(Bytes(data, 16), Counting(0x10, 16));
}

TEST_F(SmbusBench, ModuleResetBehindTheHostsBackFailsOnceThenMapsAgain) {
    uint8_t data[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(Read(0x0410, data, 16, &got), ESuccess);
    // The reset goes through the bench and not the engine, so the engine's table still lists the
    // block while the module has lost it.
    ASSERT_TRUE(bench_.ResetModule());
    // The module no longer knows the code: refused, never wrong data.
    EXPECT_NE(Read(0x0410, data, 16, &got), ESuccess);
    std::memset(data, 0, sizeof data);
    // The failed read removed the mapping from the table, so this one writes the set-up again and
    // succeeds without any call to clear the table.
    ASSERT_EQ(Read(0x0410, data, 16, &got), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(Bytes(data, 16), Counting(0x10, 16));
}

TEST_F(SmbusBench, ReportPeriodNamesTheRegistersCommand) {
    // Two blocks first, so the register's one-byte mapping gets code 2.
    uint8_t data[40] = {};
    uint32_t got = 0;
    ASSERT_EQ(Read(0x0400, data, 40, &got), ESuccess);
    float min = 0, max = 0, avg = 0;
    // The 40-byte read took codes 0 and 1 for its two chunks. The measurement maps register 0x0019
    // as a block of its own, one byte long.
    ASSERT_EQ(engine_->MeasureAttentionPeriod(0, 0x0019, eAttentionLow, &min, &max, &avg, 2000), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_GT(avg, 0.0f);
    // 0xFF is no valid code, so the value compared below must come from Find.
    uint8_t code = 0xFF;
    ASSERT_TRUE(engine_->SmbusCommands()->Find(0x0019, 1, &code));
    EXPECT_EQ(code, 2);
}

TEST_F(SmbusBench, ProtocolTransactionAutoResponseGivesTheData) {
    uint8_t buffer[5] = {0, 0, 0, 0, 0x77};
    Rmi4 transaction(engine_.get(), 0, 2000);
    ASSERT_EQ(transaction.Begin(0, 0x2C), ESuccess);
    ASSERT_EQ(transaction.Read(buffer, 4, 0x0404), ESuccess);
    // The read is queued first because enabling sends the line with its steps. Attention is
    // asserted only afterwards, so that the bridge is already waiting for it.
    ASSERT_EQ(transaction.EnableAttnResponse(1), ESuccess) << engine_->GetLastErrorMsgString();
    ASSERT_TRUE(bench_.AssertAttention());
    ASSERT_EQ(transaction.ReadAutoResponse(5000), ESuccess) << engine_->GetLastErrorMsgString();
    // The module holds 0x00 at 0x0400, so 0x0404 starts with 0x04. The last byte is a guard.
    EXPECT_EQ(Bytes(buffer, 5), (std::vector<uint8_t>{0x04, 0x05, 0x06, 0x07, 0x77}));
    EXPECT_EQ(transaction.EnableAttnResponse(0), ESuccess);
}

// The transaction base's automatic responses against the bench, on I2C.
class AutoResponseBench : public RegisterBench {
  protected:
    // Two pairs of known values: the attention part reads 0x0040 and the polling part 0x0042, so a
    // reply left over from the first cannot pass in the second.
    AutoResponseBench() : RegisterBench({{0x0040, {0x10, 0x11, 0x12, 0x13}}}) {}
};

TEST_F(AutoResponseBench, AttentionAndPolledRepliesReachTheSteps) {
    uint8_t buffer[2] = {};
    CTplxRmiAutoPageI2CTransaction transaction(engine_.get(), 0, 2000);
    ASSERT_EQ(transaction.Begin(0, 0x2C), ESuccess);
    ASSERT_EQ(transaction.Read(buffer, 2, 0x0040), ESuccess);
    // The module came up with its reset interrupt pending: release the line first, so only the
    // assertions below answer.
    ASSERT_TRUE(bench_.ClearAttention());
    ASSERT_EQ(transaction.EnableAttnResponse(1), ESuccess) << engine_->GetLastErrorMsgString();
    for (int i = 0; i < 2; ++i) {
        // Each round starts from zeros, so it passes only if a new reply has been copied.
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_TRUE(bench_.AssertAttention());
        ASSERT_EQ(transaction.ReadAutoResponse(5000), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(Bytes(buffer, 2), (std::vector<uint8_t>{0x10, 0x11}));
        // Releases the line again, so that the next round's assertion is a new one.
        ASSERT_TRUE(bench_.ClearAttention());
    }
    // Attention responses end before Begin drops the steps they answer for; the polling part then
    // builds a line of its own.
    ASSERT_EQ(transaction.EnableAttnResponse(0), ESuccess);

    ASSERT_EQ(transaction.Begin(), ESuccess);
    ASSERT_EQ(transaction.Read(buffer, 2, 0x0042), ESuccess);
    // Polling needs no attention, so the rounds below only wait for replies.
    ASSERT_EQ(transaction.EnablePollResponse(20), ESuccess) << engine_->GetLastErrorMsgString();
    for (int i = 0; i < 2; ++i) {
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(transaction.ReadAutoResponse(5000), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(Bytes(buffer, 2), (std::vector<uint8_t>{0x12, 0x13}));
    }
    ASSERT_EQ(transaction.EnablePollResponse(-1), ESuccess);
}

}  // namespace
