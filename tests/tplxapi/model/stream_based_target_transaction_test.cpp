/*
 * Checks the target transaction that builds one text line from reads, writes, waits and delays,
 * sends it and spreads the reply over its steps. Without an engine it only builds the line, which
 * lets the first tests compare text and buffer growth. With a scripted bridge the tests go on to
 * Execute, short, long and misplaced replies, and automatic responses, which need an enabling call
 * before they can be read. A last test pins the order of the virtual methods, because callers
 * using the table by position depend on it.
 */
#include "tplxapi/model/stream_based_target_transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tplxapi/scripted_bridge.h"
#include "tplxapi/engine/capi.h"

namespace stream_based_target_transaction_test {

using T = CTplxStreamBasedTargetTransaction;

// The middle bytes are stored low byte first: from offset 2, the words 0x1122 and 0x3344. Word
// mode must print them as 11223344.
uint8_t g_data[8] = {0xAA, 0xBB, 0x22, 0x11, 0x44, 0x33, 0, 0};

// A script, the line it must give and the number of steps that expect a reply element. Address
// writes, data writes and reads count as steps; bus addresses, waits and delays do not.
struct LineCase {
    const char* name;
    uint32_t flags;
    std::function<EError(T&)> steps;
    const char* line;
    size_t stepCount;
};

constexpr uint32_t kI2c = 0x80000006;  // bus address, 8-bit addresses, byte mode

// The flags select the format: with 0x0, addresses have four digits and counts are in words, so 3
// words become rd=6. With 0x6, addresses have two digits and counts are in bytes. A value too wide
// for its format is printed in full, as 81e9 shows, and not cut. A read with an address makes two
// steps, a write with an address only one.
const LineCase kLineCases[] = {
    {"EmptyLine", kI2c, [](T& t) { return t.Begin(3); }, "target=3 rmi", 0},
    {"ReadWithBusAddress", kI2c,
     [](T& t) {
         // Begin supplies the bus address here, because the test body constructs the transaction
         // with 0xFFFF, which stands for none.
         t.Begin(0, 0x2C);
         return t.Read(g_data, 4, 0x10);
     },
     "target=0 rmi bus-addr=2c wr=10 rd=4", 2},
    {"WordReadDoublesTheCount", 0x0, [](T& t) { return t.Read(g_data, 3, 0x1234); },
     "target=0 rmi wr=1234 rd=6", 2},
    {"WordWriteHighByteFirst", 0x0, [](T& t) { return t.Write(g_data + 2, 2, 0x0010); },
     "target=0 rmi wr=001011223344", 1},
    {"ByteWrite", 0x6, [](T& t) { return t.Write(g_data, 2, 0x05); }, "target=0 rmi wr=05aabb", 1},
    {"NoDefaultBusAddressAddsNothing", kI2c, [](T& t) { return t.WriteBusAddress(0xFFFF); }, "target=0 rmi",
     0},
    {"SixteenBitBusAddress", 0x80000007, [](T& t) { return t.WriteBusAddress(0x0170); },
     "target=0 rmi bus-addr=0170", 0},
    {"WideBusAddressPrintsAllDigits", kI2c, [](T& t) { return t.WriteBusAddress(0x1234); },
     "target=0 rmi bus-addr=1234", 0},
    {"WideAddressInEightBitFormat", 0x6, [](T& t) { return t.Read(g_data, 4, 0x81E9); },
     "target=0 rmi wr=81e9 rd=4", 2},
    {"NoAddressFlag", 0x40000006, [](T& t) { return t.Read(g_data, 2, 0x10); }, "target=0 rmi rd=2", 1},
    {"RawSteps", 0x6,
     [](T& t) {
         // The raw forms put no register address on the line. The read count is far larger than
         // g_data, which is harmless here because only text is built and no reply is copied.
         t.WriteRaw(g_data, 2);
         return t.ReadRaw(g_data, 100000);
     },
     "target=0 rmi wr=aabb rd=100000", 2},
    {"WaitsAndDelays", 0x6,
     [](T& t) {
         // 4000000000 does not fit a signed 32-bit number, so it shows that the value is printed
         // as unsigned.
         t.SetWaitOnTimeout(4000000000u);
         t.WaitOn(false);
         t.WaitOn(true);
         return t.SetDelay(123456789);
     },
     "target=0 rmi waitOnTimeout=4000000000 waitOn=attnLow waitOn=attnHigh delay=123456789", 0},
    {"AppendBytesExtendsTheLastStep", 0x6,
     [](T& t) {
         // AppendBytes adds bare digits without a space or keyword, so they join whatever field
         // came last: rd=1 followed by aa becomes rd=1aa. The step count stays as it was.
         t.WriteAddress(0xFF);
         t.Read(g_data, 1, 0x20);
         return t.AppendBytes(g_data, 1);
     },
     "target=0 rmi wr=ff wr=20 rd=1aa", 2},
};

class TargetTransactionLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(TargetTransactionLines, AreByteExact) {
    const LineCase& c = GetParam();
    // The null engine means that nothing can be sent; the text and the step count are all there is
    // to compare.
    T transaction(nullptr, c.flags, 0, 0xFFFF, 1000);
    EXPECT_EQ(c.steps(transaction), ESuccess);
    EXPECT_STREQ(transaction.CommandText(), c.line);
    EXPECT_EQ(transaction.StepCount(), c.stepCount);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, TargetTransactionLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TargetTransaction, WriteWithoutAddressIsRefused) {
    T transaction(nullptr, kI2c, 0, 0x2C, 1000);
    // No default register was given and 0xFFFF names none, so the write has no destination. The
    // refusal comes before the bus address 0x2C is added, which leaves the line as it was.
    EXPECT_EQ(transaction.Write(g_data, 1, 0xFFFF), EErrorAddressNotDefined);
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi");
    EXPECT_EQ(transaction.StepCount(), 0u);
}

TEST(TargetTransaction, LargeWriteGrowsInSteps) {
    std::vector<uint8_t> data(1000, 0x5C);
    T transaction(nullptr, 0x6, 1000);
    EXPECT_EQ(transaction.BufferSize(), 1280u);
    // The opening "target=0 rmi wr=10" has 18 characters and 1000 bytes make 2000 digits. With the
    // terminator that exceeds 1280, and a single growth by 1000 to 2280 is enough.
    ASSERT_EQ(transaction.Write(data.data(), 1000, 0x10), ESuccess);
    EXPECT_EQ(transaction.BufferSize(), 2280u);
    EXPECT_EQ(transaction.CommandLength(), std::strlen("target=0 rmi wr=10") + 2000);
    // Offset 18 is the first digit after the address, so this shows that the data survived the
    // growth unbroken.
    EXPECT_EQ(std::string(transaction.CommandText()).substr(18, 4), "5c5c");
}

TEST(TargetTransaction, FieldsNearCapacityNeverOverflow) {
    // Fill the buffer up to a few characters short of its end, then append
    // fields longer than their nominal room.
    for (uint32_t pad = 1240; pad < 1280; ++pad) {
        T transaction(nullptr, kI2c, 0, 0x2C, 1000);
        std::vector<uint8_t> data((pad - 18) / 2, 0x01);
        ASSERT_EQ(transaction.Write(data.data(), static_cast<uint32_t>(data.size()), 0x10), ESuccess);
        EXPECT_EQ(transaction.WriteAddress(0x81E9), ESuccess);
        EXPECT_EQ(transaction.WriteBusAddress(0x1234), ESuccess);
        EXPECT_EQ(transaction.ReadRaw(g_data, 100000), ESuccess);
        EXPECT_EQ(transaction.SetDelay(4000000000u), ESuccess);
        // The length must stay below the buffer size to leave room for the terminator, and strlen
        // must agree with it, which shows that the terminator sits right behind the text.
        EXPECT_LT(transaction.CommandLength(), transaction.BufferSize());
        EXPECT_EQ(std::strlen(transaction.CommandText()), transaction.CommandLength());
    }
}

TEST(TargetTransaction, HugeCountsAreRefused) {
    T transaction(nullptr, 0x6, 1000);
    // Two digits a byte make 0x100000002 characters, which would wrap to 2 in 32 bits and look
    // like a small write. The count therefore has to be checked before the size is worked out.
    EXPECT_EQ(transaction.WriteRaw(g_data, 0x80000001u), EErrorApplicationBufferOverflow);
    EXPECT_EQ(transaction.Write(g_data, 0x80000001u, 0x10), EErrorApplicationBufferOverflow);
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi");
    EXPECT_EQ(transaction.StepCount(), 0u);
}

TEST(TargetTransaction, ResultQueriesOutOfRange) {
    T transaction(nullptr, kI2c, 0, 0x2C, 1000);
    ASSERT_EQ(transaction.Read(g_data, 4, 0x10), ESuccess);
    // The read has two steps, the address write at index 0 and the data at index 1, so index 2 is
    // the first one out of range.
    EXPECT_EQ(transaction.GetResultCount(2), 0xFFFFFFFFu);
    EXPECT_EQ(transaction.GetResult(2), nullptr);
    EXPECT_EQ(transaction.GetResult(1), g_data);
    // The address write has no caller's buffer, so its result pointer is null although the step
    // exists.
    EXPECT_EQ(transaction.GetResult(0), nullptr);
}

// ---- replies --------------------------------------------------------------------

class TargetTransactionReplies : public RmiReplyScript {
  protected:
    // Starts with an empty rmi reply, which the tests replace through Reply before executing.
    TargetTransactionReplies() : RmiReplyScript("<rmi/>") {}
};

TEST_F(TargetTransactionReplies, ReadCopiesTheData) {
    uint8_t buffer[4] = {};
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.Read(buffer, 4, 0x10), ESuccess);
    Reply("<rmi><wr count=\"1\"/><rd data=\"01020304\" status=\"00\"/></rmi>");
    ASSERT_EQ(transaction.Execute(), ESuccess) << transaction.GetLastErrorMsgString();
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=10 rd=4");
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    // Step 0 wrote the one address byte, and step 1 brought the four data bytes.
    EXPECT_EQ(transaction.GetResultCount(0), 1u);
    EXPECT_EQ(transaction.GetResultCount(1), 4u);
}

TEST_F(TargetTransactionReplies, EmptyLineWithEmptyReply) {
    T transaction(engine_.get(), kI2c, 3, 2000);
    // With no steps queued, a reply without elements is complete. The same reply to a line with a
    // read is an error, as the fault cases below show.
    Reply("<rmi></rmi>");
    EXPECT_EQ(transaction.Execute(), ESuccess);
    EXPECT_EQ(LastLine(), "target=3 rmi");
}

// A short read fails: the bytes that came are kept, the rest left as they were.
TEST_F(TargetTransactionReplies, ShortReadFailsAndLeavesTheRest) {
    // The read asks for four bytes. Those still at 0xEE show what did not arrive, and the two 0x77
    // bytes are guards.
    uint8_t buffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0x77, 0x77};
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.Read(buffer, 4, 0x10), ESuccess);
    Reply("<rmi><wr count=\"1\"/><rd data=\"0102\" status=\"00\"/></rmi>");
    EXPECT_EQ(transaction.Execute(), EErrorResponsePacket);
    EXPECT_EQ(transaction.GetResultCount(1), 2u);
    EXPECT_EQ(transaction.GetLastErrorCode(), 9u);
    EXPECT_STREQ(transaction.GetLastErrorMsgString(), "byte count is not what was requested");
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6), (std::vector<uint8_t>{1, 2, 0xEE, 0xEE, 0x77, 0x77}));
}

// A longer read is another line's answer: it fails, and nothing past the
// buffer is touched.
TEST_F(TargetTransactionReplies, LongReadFailsWithinTheBuffer) {
    uint8_t buffer[4] = {0, 0, 0x77, 0x77};
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.Read(buffer, 2, 0x10), ESuccess);
    Reply("<rmi><wr count=\"1\"/><rd data=\"0102030405\" status=\"00\"/></rmi>");
    EXPECT_EQ(transaction.Execute(), EErrorResponsePacket);
    // Five bytes came for a request of two. The count gives what was copied, not what was sent.
    EXPECT_EQ(transaction.GetResultCount(1), 2u);
    EXPECT_EQ(transaction.GetLastErrorCode(), 9u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{1, 2, 0x77, 0x77}));
}

struct FaultCase {
    const char* name;
    const char* reply;
    EError result;
};

// The line under test has two steps, an address write and a one-byte read. Missing and surplus
// elements both give EErrorNoElements, while a write answer in the place of the read gives
// EErrorResponsePacket.
const FaultCase kFaultCases[] = {
    {"MoreElementsThanSteps",
     "<rmi><wr count=\"1\"/><rd data=\"01\"/><rd data=\"02\"/><rd data=\"03\"/><wr count=\"9\"/></rmi>",
     EErrorNoElements},
    {"ReadDataNeverCame", "<rmi><wr count=\"1\"/></rmi>", EErrorNoElements},
    {"NoElementForTheRead", "<rmi></rmi>", EErrorNoElements},
    {"WriteAnswerForARead", "<rmi><wr count=\"1\"/><wr count=\"1\"/></rmi>", EErrorResponsePacket},
};

// WithParamInterface adds the parameter to a fixture that already derives from a GoogleTest test
// class.
class TargetTransactionFaults : public TargetTransactionReplies,
                                public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TargetTransactionFaults, GiveCodesWithoutTouchingOtherMemory) {
    const FaultCase& c = GetParam();
    // One byte is asked for, so buffer[0] may be overwritten even when the call fails and is not
    // checked. The two bytes behind it must stay.
    uint8_t buffer[3] = {0xEE, 0xEE, 0x77};
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.Read(buffer, 1, 0x10), ESuccess);
    Reply(c.reply);
    EXPECT_EQ(transaction.Execute(), c.result);
    EXPECT_EQ(transaction.GetLastErrorCode(), static_cast<uint32_t>(c.result));
    // The fixed message belongs to the element-count error and is the same for too few and too
    // many elements.
    if (c.result == EErrorNoElements) {
        EXPECT_STREQ(transaction.GetLastErrorMsgString(),
                     "Missing nested response element from controller reply");
    }
    EXPECT_EQ(buffer[1], 0xEE);
    EXPECT_EQ(buffer[2], 0x77);
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetTransactionFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TargetTransactionReplies, WriteCountZeroDoesNotUnderflow) {
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.Write(g_data, 2, 0x10), ESuccess);
    // The bridge's count includes the address byte, which is taken off for the result. A count of
    // 0 has nothing to take off and must stay 0, not wrap to 0xFFFFFFFF.
    Reply("<rmi><wr count=\"0\"/></rmi>");
    EXPECT_EQ(transaction.Execute(), ESuccess);
    EXPECT_EQ(transaction.GetResultCount(0), 0u);
    Reply("<rmi><wr count=\"3\"/></rmi>");
    EXPECT_EQ(transaction.Execute(), ESuccess);
    // 3 bytes written less 1 for the address leaves the 2 data bytes. The same line was executed
    // twice, and the second result replaced the first.
    EXPECT_EQ(transaction.GetResultCount(0), 2u);
}

TEST_F(TargetTransactionReplies, BridgeErrorOnAnElement) {
    uint8_t buffer[2] = {};
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.Read(buffer, 2, 0x10), ESuccess);
    Reply("<rmi><wr count=\"1\"/><rd err=\"17\" err_msg=\"nak\"/></rmi>");
    // The test asks only for a failure with a code set, not for a particular number.
    EXPECT_NE(transaction.Execute(), ESuccess);
    EXPECT_NE(transaction.GetLastErrorCode(), 0u);
}

TEST_F(TargetTransactionReplies, WordModeSwapsPairs) {
    uint8_t buffer[4] = {};
    T transaction(engine_.get(), 0x0, 2000);
    ASSERT_EQ(transaction.Read(buffer, 2, 0x1234), ESuccess);
    // Words arrive high byte first and are stored low byte first, so a1a2 becomes a2, a1 in the
    // buffer. The request of 2 words went out as rd=4, and the result count is again in words.
    Reply("<rmi><wr count=\"2\"/><rd data=\"a1a2b1b2\" status=\"00\"/></rmi>");
    ASSERT_EQ(transaction.Execute(), ESuccess) << transaction.GetLastErrorMsgString();
    EXPECT_EQ(LastLine(), "target=0 rmi wr=1234 rd=4");
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), (std::vector<uint8_t>{0xa2, 0xa1, 0xb2, 0xb1}));
    EXPECT_EQ(transaction.GetResultCount(1), 2u);
}

}  // namespace

// ---- automatic responses ----------------------------------------------------------

namespace stream_based_target_transaction_test {

class AutoResponses : public ScriptedBridge {
  protected:
    // Plays the bridge's side of the automatic modes. The "none" test must come first, because
    // "Response=" also matches those lines. Lines without either are left to the base class by
    // returning false.
    bool Answer(FakeBridge& bridge, const std::string& line) override {
        if (line.find("Response=none") != std::string::npos) {
            bridge.Send("<ok/>\n");
            return true;
        }
        if (line.find("Response=") == std::string::npos) return false;
        // Shares its lock with Unsolicited, which sets the text from the test. The prepared lines
        // go out ahead of the ok, so they have arrived by the time the enabling call returns. They
        // are kept and sent again on the next enabling.
        std::lock_guard lock(mutex_);
        bridge.Send(unsolicited_ + "<ok/>\n");
        return true;
    }
    void Unsolicited(const std::string& lines) {
        std::lock_guard lock(mutex_);
        unsolicited_ = lines;
    }

    std::string unsolicited_;
};

TEST_F(AutoResponses, ReadBeforeEnableIsCancelled) {
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    // Without an active mode no reply can come, so the answer is a cancel and not a time-out.
    EXPECT_EQ(transaction.ReadAutoResponse(0), EErrorUserCanceled);
}

TEST_F(AutoResponses, ModeFieldGoesAfterTheKeywordAndRepliesArrive) {
    uint8_t buffer[2] = {};
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.Read(buffer, 2, 0x10), ESuccess);
    Unsolicited("<autoResponse><rmi><wr count=\"1\"/><rd data=\"0a0b\"/></rmi></autoResponse>\n");
    ASSERT_EQ(transaction.EnableAttnResponse(1), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi attnResponse=low bus-addr=2c wr=10 rd=2");
    ASSERT_EQ(transaction.ReadAutoResponse(2000), ESuccess);
    EXPECT_EQ(buffer[0], 0x0a);
    EXPECT_EQ(buffer[1], 0x0b);
    // The single prepared reply is used up, but the mode is still on, so this wait ends in a
    // time-out. After switching off, the same call answers with a cancel at once.
    EXPECT_EQ(transaction.ReadAutoResponse(20), EErrorReadTimeout);
    ASSERT_EQ(transaction.EnableAttnResponse(0), ESuccess);
    // The line that ends the mode carries only the mode field and none of the queued steps.
    EXPECT_EQ(LastLine(), "target=0 rmi attnResponse=none");
    EXPECT_EQ(transaction.ReadAutoResponse(2000), EErrorUserCanceled);
}

TEST_F(AutoResponses, PolledLines) {
    uint8_t buffer[1] = {};
    T transaction(engine_.get(), kI2c, 1, 0x2C, 2000);
    ASSERT_EQ(transaction.Read(buffer, 1, 0x20), ESuccess);
    // The argument is printed as the field's value, ahead of the bus address and the steps. A
    // value of -1 ends the mode and is sent as none.
    ASSERT_EQ(transaction.EnablePollResponse(50), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 rmi polledResponse=50 bus-addr=2c wr=20 rd=1");
    ASSERT_EQ(transaction.EnablePollResponse(-1), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 rmi polledResponse=none");
}

TEST_F(AutoResponses, CancelWakesABlockedReader) {
    T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(transaction.EnableAttnResponse(2), ESuccess);
    EError result = ESuccess;
    // Waits with the largest time-out, so the test ends only if switching off wakes the reader.
    std::thread reader([&] { result = transaction.ReadAutoResponse(0xFFFFFFFFu); });
    // Gives the reader time to block. Should it start later, the result is the same, because a
    // read after switching off is cancelled too.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(transaction.EnableAttnResponse(0), ESuccess);
    // The result is written by the other thread, so it may be read only after the join.
    reader.join();
    EXPECT_EQ(result, EErrorUserCanceled);
}

TEST_F(AutoResponses, OneHolderPerEngine) {
    T first(engine_.get(), kI2c, 0, 0x2C, 2000);
    T second(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(first.EnableAttnResponse(1), ESuccess);
    // The engine has one place for a receiver of automatic replies, and the first transaction
    // holds it. The second is refused and does not take it over.
    EXPECT_EQ(second.EnableAttnResponse(1), EErrorGeneralError);
    // Ending the second one's (never active) responses leaves the first one's.
    ASSERT_EQ(second.EnableAttnResponse(0), ESuccess);
    Unsolicited("<autoResponse><rmi></rmi></autoResponse>\n");
    // The holder may enable again without switching off first. This also makes the fixture send
    // the reply that was prepared after the first enabling.
    ASSERT_EQ(first.EnableAttnResponse(1), ESuccess);
    EXPECT_EQ(first.ReadAutoResponse(2000), ESuccess);
}

TEST_F(AutoResponses, DeletedTransactionIsNoLongerCalled) {
    {
        // Leaves the scope with the mode still on, so the destructor has to give up the engine's
        // receiver place. Otherwise the enabling of the next transaction would be refused, as in
        // the test above.
        T transaction(engine_.get(), kI2c, 0, 0x2C, 2000);
        ASSERT_EQ(transaction.EnableAttnResponse(1), ESuccess);
    }
    // A reply after deletion goes nowhere (and under the sanitizer, never into freed memory).
    Unsolicited("<autoResponse><rmi></rmi></autoResponse>\n");
    T other(engine_.get(), kI2c, 0, 0x2C, 2000);
    ASSERT_EQ(other.EnableAttnResponse(1), ESuccess);
    EXPECT_EQ(other.ReadAutoResponse(2000), ESuccess);
}

TEST_F(AutoResponses, QueueIsBounded) {
    std::string many;
    // 1100 replies are more than the queue takes, and none is read in between. They precede the
    // ok, so the number dropped is settled when the enabling call returns.
    for (int i = 0; i < 1100; ++i) many += "<autoResponse><rmi></rmi></autoResponse>\n";
    Unsolicited(many);
    T transaction(engine_.get(), kI2c, 0, 0x2C, 5000);
    ASSERT_EQ(transaction.EnableAttnResponse(1), ESuccess);
    EXPECT_EQ(transaction.DroppedAutoResponses(), 1100u - T::kMaxQueuedAutoResponses);
}

}  // namespace

namespace stream_based_target_transaction_test {

// The table index of a virtual member under the Itanium ABI.
template <class M>
size_t SlotOf(M member) {
    // A member pointer has two words here: for a virtual method, the first is 1 plus the byte
    // offset in the table. With 8-byte pointers, the third entry has offset 16 and is stored as
    // 17, and (17 - 1) / 8 gives index 2.
    struct {
        uintptr_t pointer;
        ptrdiff_t adjust;
    } representation;
    // Stops the build where member pointers have another size, since the copy below would then
    // misread them. The copy avoids reading the object through an unrelated type.
    static_assert(sizeof(member) == sizeof(representation));
    std::memcpy(&representation, &member, sizeof(representation));
    return (representation.pointer - 1) / sizeof(void*);
}

TEST(TargetTransaction, SlotsInTheirDocumentedOrder) {
    using B = EError (T::*)(uint16_t, uint16_t);
    using B1 = EError (T::*)(uint16_t);
    using B0 = EError (T::*)();
    using R3 = EError (T::*)(uint8_t*, uint32_t, uint16_t);
    using R4 = EError (T::*)(uint8_t*, uint32_t, uint16_t, uint16_t);
    using W3 = EError (T::*)(const uint8_t*, uint32_t, uint16_t);
    using W4 = EError (T::*)(const uint8_t*, uint32_t, uint16_t, uint16_t);
    using E1 = EError (T::*)(uint32_t);
    // The order of this list is the expected table order, so a virtual method inserted, removed or
    // moved in the class shifts the indices and fails the test. The casts select one overload
    // where a name has several.
    const std::vector<size_t> slots = {
        SlotOf(static_cast<B>(&T::Begin)),
        SlotOf(static_cast<B1>(&T::Begin)),
        SlotOf(static_cast<B0>(&T::Begin)),
        SlotOf(static_cast<R3>(&T::Read)),
        SlotOf(static_cast<R4>(&T::Read)),
        SlotOf(&T::ReadRaw),
        SlotOf(static_cast<W3>(&T::Write)),
        SlotOf(static_cast<W4>(&T::Write)),
        SlotOf(&T::WriteRaw),
        SlotOf(&T::WaitOn),
        SlotOf(&T::SetWaitOnTimeout),
        SlotOf(&T::WriteBusAddress),
        SlotOf(static_cast<E1>(&T::Execute)),
        SlotOf(static_cast<B0>(&T::Execute)),
        SlotOf(&T::SetDelay),
        SlotOf(&T::GetResultCount),
        SlotOf(&T::GetResult),
        SlotOf(&T::GetStatusCode),
        SlotOf(&T::GetLastErrorMsgString),
        SlotOf(&T::GetLastErrorCode),
        SlotOf(&T::EnableAttnResponse),
        SlotOf(&T::EnablePollResponse),
        SlotOf(&T::ReadAutoResponse),
        SlotOf(&T::WriteAddress),
        SlotOf(&T::AppendBytes),
        SlotOf(&T::EnsureSpace),
        SlotOf(&T::ParseReply),
        SlotOf(&T::SendWithAutoResponse),
    };
    // The destructor takes the first two entries under this ABI.
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i], i + 2) << i;
}

}  // namespace
