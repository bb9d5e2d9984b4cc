/*
 * Checks how register steps queued on a transaction become one command line for the bridge, and
 * how the bridge's XML reply is spread back over the steps as buffer bytes, unit counts and a
 * status. The first tests build text without any engine; later ones run Execute against a bridge
 * whose reply the test sets, and the last ones against a virtual bench that holds registers. A
 * transaction keeps the caller's buffer pointers until Execute fills them, so the buffers must
 * outlive it. The engine's own register calls go the same way but need the bus configured first.
 * Words travel high byte first and are swapped on their way to and from the buffers.
 */
#include "tplxapi/engine/rmi_transaction.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "support/debug_capture.h"
#include "support/vbench_process.h"
#include "tests/tplxapi/scripted_bridge.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"
#include "tplxapi/diagnostics/trace.h"

namespace rmi_transaction_test {

// ---- the interface --------------------------------------------------------------

static_assert(std::is_abstract_v<ITplxRmiTransaction>);
// Under the Itanium ABI a virtual destructor takes table entries of its own, so declaring one on
// the interface would change the table whose slots are checked below.
static_assert(!std::has_virtual_destructor_v<ITplxRmiTransaction>);
static_assert(!std::is_destructible_v<ITplxRmiTransaction>,
              "deleting through the interface must not compile");
// The concrete class has the virtual destructor instead, so objects can be deleted through a
// pointer to it.
static_assert(std::has_virtual_destructor_v<CTplxRmiTransaction>);

// The table index of a virtual member under the Itanium ABI: a pointer to a
// virtual member holds 1 + its byte offset in the table.
template <class M>
size_t SlotOf(M member) {
    // Mirrors the ABI's two-word layout of a member pointer: the function part and the adjustment
    // of this. The size check below stops the build where the layout is of another size, and
    // memcpy reads the bits without an aliasing violation.
    struct {
        uintptr_t pointer;
        ptrdiff_t adjust;
    } representation;
    static_assert(sizeof(member) == sizeof(representation));
    std::memcpy(&representation, &member, sizeof(representation));
    // With 8-byte pointers the third entry lies at byte offset 16 and is held as 17, so (17 - 1) /
    // 8 gives slot 2.
    return (representation.pointer - 1) / sizeof(void*);
}

// A caller built against this interface calls by table index, so inserting, removing or reordering
// a virtual member would make it land in another method. Each entry's position in the list is the
// slot it must have.
TEST(RmiTransactionInterface, SixteenSlotsInTheirOrder) {
    using T = ITplxRmiTransaction;
    const std::vector<std::pair<const char*, size_t>> slots = {
        {"Setup", SlotOf(&T::Setup)},
        {"Begin", SlotOf(&T::Begin)},
        {"Read2", SlotOf(&T::Read2)},
        {"Read3", SlotOf(&T::Read3)},
        {"Read", SlotOf(&T::Read)},
        {"Write2", SlotOf(&T::Write2)},
        {"Write3", SlotOf(&T::Write3)},
        {"Write", SlotOf(&T::Write)},
        {"WriteBusAddress", SlotOf(&T::WriteBusAddress)},
        {"Execute", SlotOf(&T::Execute)},
        {"GetBytesRead", SlotOf(&T::GetBytesRead)},
        {"GetData", SlotOf(&T::GetData)},
        {"GetStatusCode", SlotOf(&T::GetStatusCode)},
        {"WaitOn", SlotOf(&T::WaitOn)},
        {"SetWaitOnTimeout", SlotOf(&T::SetWaitOnTimeout)},
        {"SetDelay", SlotOf(&T::SetDelay)},
    };
    for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(slots[i].second, i) << slots[i].first;
}

// ---- the command text -----------------------------------------------------------

struct LineCase {
    const char* name;
    uint32_t flags;
    uint16_t target;
    // 0xFFFF stands for no default. A step that is itself given 0xFFFF falls back on this value,
    // and with neither set no bus-addr is written.
    uint16_t busAddress;
    // Used by a step whose own address is 0xFFFF: with 0x00A0 here the line gets wr=00a0, while
    // with 0xFFFF a read goes out as a bare rd and a write is refused.
    uint16_t defaultRegister;
    // Queues the steps under test on a fresh transaction and returns the result that must be
    // ESuccess.
    std::function<EError(CTplxRmiTransaction&)> steps;
    const char* line;
};

// Byte cases use the first two bytes. Word cases start at offset 2, where the pairs 34 12 and 78
// 56 are the little-endian words 0x1234 and 0x5678 and must appear on the line as 12345678.
uint8_t g_bytes[8] = {0xAA, 0xBB, 0x34, 0x12, 0x78, 0x56, 0, 0};

// On the line rd counts bytes even when the step counts words, so 3 words give rd=6. A write joins
// address and data in one wr: address 0x0010 with AA BB gives wr=0010aabb. The flags choose the
// digits of the register address (0f or 000f) and of the bus address (2c or 0070), and without the
// bus-address flag a bus address is accepted but adds nothing.
const LineCase kLineCases[] = {
    {"BeginOnly", 0, 2, 0xFFFF, 0xFFFF, [](auto&) { return ESuccess; }, "target=2 rmi"},
    {"ReadBytes16BitAddress", kRmiFlagData8, 2, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.Read2(g_bytes, 4, 0x0010, 0xFFFF); }, "target=2 rmi wr=0010 rd=4"},
    {"ReadWordsAsksTwiceTheBytes", 0, 0, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.Read2(g_bytes, 3, 0x0010, 0); }, "target=0 rmi wr=0010 rd=6"},
    {"ReadAtTheCurrentPosition", kRmiFlagData8, 0, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.Read2(g_bytes, 2, 0xFFFF, 0); }, "target=0 rmi rd=2"},
    {"ReadAtTheDefaultRegister", kRmiFlagData8, 0, 0xFFFF, 0x00A0,
     [](auto& t) { return t.Read3(g_bytes, 2, 0xFFFF, 0); }, "target=0 rmi wr=00a0 rd=2"},
    {"ReadWithEightBitAddress", kRmiFlagData8 | kRmiFlagAddress8, 1, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.Read2(g_bytes, 1, 0x0F, 0); }, "target=1 rmi wr=0f rd=1"},
    {"ReadWithoutAnyAddress", kRmiFlagData8 | kRmiFlagNoAddress, 0, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.Read2(g_bytes, 1, 0x0010, 0); }, "target=0 rmi rd=1"},
    {"WriteBytesNoSeparator", kRmiFlagData8, 0, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.Write2(g_bytes, 2, 0x0010, 0xFFFF); }, "target=0 rmi wr=0010aabb"},
    {"WriteWordsHighByteFirst", 0, 0, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.Write2(g_bytes + 2, 2, 0x0010, 0xFFFF); }, "target=0 rmi wr=001012345678"},
    {"WriteWithBusAddressStep", kRmiFlagData8 | kRmiFlagBusAddressStep, 0, 0x2C, 0xFFFF,
     [](auto& t) { return t.Write2(g_bytes, 1, 0x00FF, 0xFFFF); }, "target=0 rmi bus-addr=2c wr=00ffaa"},
    {"WriteWithGivenBusAddressOfFourDigits", kRmiFlagData8 | kRmiFlagBusAddressStep | kRmiFlagBusAddress16, 0,
     0xFFFF, 0xFFFF, [](auto& t) { return t.Write3(g_bytes, 1, 0x0001, 0x0070); },
     "target=0 rmi bus-addr=0070 wr=0001aa"},
    {"BusAddressNeedsTheBusBit", kRmiFlagData8, 0, 0x2C, 0xFFFF,
     [](auto& t) { return t.WriteBusAddress(0x20); }, "target=0 rmi"},
    {"BusAddressWithoutAnyDefault", kRmiFlagBusAddressStep, 0, 0xFFFF, 0xFFFF,
     [](auto& t) { return t.WriteBusAddress(0xFFFF); }, "target=0 rmi"},
    {"SlotFourMakesEveryLaterStepEightBit", 0, 0, 0xFFFF, 0xFFFF,
     [](auto& t) {
         // Read switches the whole transaction to 8-bit addresses and data. The Read2 after it
         // therefore gives wr=20 rd=2, where a transaction with flags 0 would otherwise have given
         // wr=0020 rd=4.
         EError rc = t.Read(g_bytes, 1, 0x10, 0);
         return rc != ESuccess ? rc : t.Read2(g_bytes, 2, 0x0020, 0);
     },
     "target=0 rmi wr=10 rd=1 wr=20 rd=2"},
    {"SlotSevenWritesEightBit", 0, 0, 0xFFFF, 0xFFFF, [](auto& t) { return t.Write(g_bytes, 2, 0x10, 0); },
     "target=0 rmi wr=10aabb"},
    {"WaitsAndDelay", kRmiFlagData8, 3, 0xFFFF, 0xFFFF,
     [](auto& t) {
         // Waits and delays are written into the line at the point where they are called, so their
         // order is part of the command. False waits for attention low, true for high.
         t.SetWaitOnTimeout(250);
         t.WaitOn(false);
         t.WaitOn(true);
         return t.SetDelay(5);
     },
     "target=3 rmi waitOnTimeout=250 waitOn=attnLow waitOn=attnHigh delay=5"},
    {"MixedSteps", kRmiFlagData8 | kRmiFlagBusAddressStep, 0, 0x2C, 0xFFFF,
     [](auto& t) {
         // Given 0xFFFF, this step takes the default 0x2C. The write then names 0x2C itself and
         // adds a second bus-addr, as repeated addresses are not merged; the read adds none.
         t.WriteBusAddress(0xFFFF);
         t.Write2(g_bytes, 1, 0x00FF, 0x2C);
         return t.Read2(g_bytes, 4, 0x0000, 0);
     },
     "target=0 rmi bus-addr=2c bus-addr=2c wr=00ffaa wr=0000 rd=4"},
};

class RmiCommandLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(RmiCommandLines, AreByteExact) {
    const LineCase& c = GetParam();
    // Building the text needs no engine, so null is enough as long as Execute is not called.
    CTplxRmiTransaction transaction(nullptr, c.flags, c.target, c.busAddress, c.defaultRegister, 1000);
    EXPECT_EQ(c.steps(transaction), ESuccess);
    EXPECT_STREQ(transaction.CommandText(), c.line);
}

// GoogleTest builds the test names from these strings, so each name must be unique and made of
// letters, digits or underscores. The same holds for the reply cases further down.
INSTANTIATE_TEST_SUITE_P(RmiTransaction, RmiCommandLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Setup starts the transaction over: the new target replaces the old one and the steps queued
// before are gone from both the text and the step count.
TEST(RmiTransaction, DefaultConstructionAndBeginDropSteps) {
    CTplxRmiTransaction transaction(nullptr);
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi");
    EXPECT_EQ(transaction.Capacity(), CTplxRmiTransaction::kInitialCapacity);
    uint8_t buffer[2];
    ASSERT_EQ(transaction.Read2(buffer, 1, 0x10, 0), ESuccess);  // words: 2 bytes
    EXPECT_STREQ(transaction.CommandText(), "target=0 rmi wr=0010 rd=2");
    // Before Execute a step has moved nothing, and GetData hands back the caller's own pointer
    // rather than a copy of the data.
    EXPECT_EQ(transaction.GetBytesRead(0), 0u);
    EXPECT_EQ(transaction.GetData(0), buffer);
    ASSERT_EQ(transaction.Setup(kRmiFlagData8, 7, 0xFFFF, 0xFFFF, 10), ESuccess);
    EXPECT_STREQ(transaction.CommandText(), "target=7 rmi");
    EXPECT_EQ(transaction.StepCount(), 0u);
}

// A refused step must leave neither text nor a step entry behind. A half-written step would shift
// the match between reply elements and steps when the line is executed.
TEST(RmiTransaction, RefusedStepsLeaveTheLineAsItWas) {
    uint8_t buffer[4] = {};
    struct Case {
        const char* name;
        uint32_t flags;
        std::function<EError(CTplxRmiTransaction&)> step;
        EError result;
    };
    // The count has to be checked before it is doubled for words: 0x80000001 words would be
    // 0x100000002 bytes, which wraps to 2 in 32 bits and would pass as a tiny read. Likewise
    // 0x0123 does not fit an 8-bit address and is refused, not cut to 0x23.
    const Case cases[] = {
        {"WriteWithoutAnyAddress", kRmiFlagData8, [&](auto& t) { return t.Write2(buffer, 1, 0xFFFF, 0); },
         EErrorAddressNotDefined},
        {"ReadIntoNullData", kRmiFlagData8, [](auto& t) { return t.Read2(nullptr, 4, 0x10, 0); },
         EErrorNullData},
        {"WriteFromNullData", kRmiFlagData8, [](auto& t) { return t.Write2(nullptr, 4, 0x10, 0); },
         EErrorNullData},
        {"ReadCountAboveTheLimit", kRmiFlagData8, [&](auto& t) { return t.Read2(buffer, 0x10000, 0x10, 0); },
         EErrorInvalidParameter},
        {"WordReadCountThatWouldWrap", 0, [&](auto& t) { return t.Read2(buffer, 0x80000001u, 0x10, 0); },
         EErrorInvalidParameter},
        {"WriteCountAboveTheLimit", kRmiFlagData8,
         [&](auto& t) { return t.Write2(buffer, 0xFFFFFFFFu, 0x10, 0); }, EErrorInvalidParameter},
        {"WideAddressOnEightBitAddressing", kRmiFlagData8 | kRmiFlagAddress8,
         [&](auto& t) { return t.Read2(buffer, 1, 0x0123, 0); }, EErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        CTplxRmiTransaction transaction(nullptr, c.flags, 0, 1000);
        EXPECT_EQ(c.step(transaction), c.result) << c.name;
        EXPECT_STREQ(transaction.CommandText(), "target=0 rmi") << c.name;
        EXPECT_EQ(transaction.StepCount(), 0u) << c.name;
    }
    // A null buffer for nothing is no fault.
    CTplxRmiTransaction transaction(nullptr, kRmiFlagData8, 0, 1000);
    EXPECT_EQ(transaction.Read2(nullptr, 0, 0x10, 0), ESuccess);
}

// Steps are numbered from 0 in the order they were queued. An index past the end gives 0xFFFFFFFF,
// which a caller can tell from the 0 of a step that moved no data, and a null data pointer.
TEST(RmiTransaction, NoSuchStep) {
    CTplxRmiTransaction transaction(nullptr, kRmiFlagData8, 0, 1000);
    uint8_t buffer[2];
    transaction.Read2(buffer, 1, 0x10, 0);
    transaction.Read2(buffer + 1, 1, 0x11, 0);
    EXPECT_EQ(transaction.GetBytesRead(5), 0xFFFFFFFFu);
    EXPECT_EQ(transaction.GetData(5), nullptr);
    EXPECT_EQ(transaction.GetData(1), buffer + 1);
}

// One large write forces the text buffer to grow. The prefix up to the address is 20 characters
// and 4096 bytes take 8192 hex digits, so the line is 8212 characters long; the x characters only
// supply that length.
TEST(RmiTransaction, TextGrowsInSteps) {
    std::vector<uint8_t> block(4096, 0x5A);
    CTplxRmiTransaction transaction(nullptr, kRmiFlagData8, 0, 1000);
    ASSERT_EQ(transaction.Write2(block.data(), 4096, 0x0400, 0xFFFF), ESuccess);
    const std::string expected = "target=0 rmi wr=0400" + std::string(8192, 'x');
    EXPECT_EQ(transaction.CommandLength(), expected.size());
    // Growth comes in whole steps of kGrowth on top of the initial capacity, whatever length was
    // needed.
    EXPECT_EQ((transaction.Capacity() - CTplxRmiTransaction::kInitialCapacity) % CTplxRmiTransaction::kGrowth,
              0u);
    // Strictly greater, so that the terminating null still fits behind the text.
    EXPECT_GT(transaction.Capacity(), transaction.CommandLength());
    EXPECT_LT(transaction.Capacity(), transaction.CommandLength() + 1 + 9 + CTplxRmiTransaction::kGrowth);
    // Offset 20 is the first data digit, right behind the four digits of the address.
    EXPECT_EQ(std::string(transaction.CommandText() + 20, 4), "5a5a");
}

// ---- executing against a scripted bridge ------------------------------------------

// An engine on a socketpair stream; the bridge answers config lines, and rmi
// lines with the reply the test sets.
class RmiScriptedBridge : public RmiReplyScript {
  protected:
    RmiScriptedBridge() : RmiReplyScript("<ok/>") {}
    bool Answer(FakeBridge& bridge, const std::string& line) override {
        // Config lines are answered here so that configuring the engine succeeds whatever reply
        // the test has set for its rmi lines.
        if (line.find(" config ") == std::string::npos) return RmiReplyScript::Answer(bridge, line);
        bridge.Send("<config status=\"ok\"/>\n");
        return true;
    }
};

// The caller's buffers: the bytes the steps may fill, then a guard that no
// reply may reach.
struct Buffers {
    // A value that occurs in none of the scripted replies, so an untouched byte can be told from
    // one that a reply set, even one set to zero.
    static constexpr uint8_t kFill = 0xC5;
    // The longest read queued below is 3 words, or 6 bytes, which leaves at least 10 bytes of each
    // buffer as guard.
    std::array<uint8_t, 16> first{};
    std::array<uint8_t, 16> second{};
    Buffers() {
        first.fill(kFill);
        second.fill(kFill);
    }
};

enum class Queue {
    kRead4,          // 8-bit data: read 4 bytes at 0x0010
    kReadWords3,     // 16-bit data: read 3 words at 0x0010
    kReadWords2,     // 16-bit data: read 2 words at 0x0010
    kWrite2,         // 8-bit data: write 2 bytes at 0x0010
    kWriteWords2,    // 16-bit data: write 2 words at 0x0010
    kReadRead,       // two reads of 2 bytes
    kWriteThenRead,  // write 1 byte at 0x00FF, read 4 bytes with no address
    kRead3,          // 8-bit data: read 3 bytes at the current position
};

// Setup comes first in each case because it drops earlier steps and fixes the data width that the
// counts after it are measured in. With Setup(0, ...) a count of 3 means 6 bytes in the buffer.
void QueueSteps(CTplxRmiTransaction& t, Queue queue, Buffers& b) {
    switch (queue) {
        case Queue::kRead4:
            t.Setup(kRmiFlagData8, 2, 0xFFFF, 0xFFFF, 2000);
            t.Read2(b.first.data(), 4, 0x0010, 0xFFFF);
            break;
        case Queue::kReadWords3:
            t.Setup(0, 0, 0xFFFF, 0xFFFF, 2000);
            t.Read2(b.first.data(), 3, 0x0010, 0xFFFF);
            break;
        case Queue::kReadWords2:
            t.Setup(0, 0, 0xFFFF, 0xFFFF, 2000);
            t.Read2(b.first.data(), 2, 0x0010, 0xFFFF);
            break;
        case Queue::kWrite2:
            t.Setup(kRmiFlagData8, 0, 0xFFFF, 0xFFFF, 2000);
            t.Write2(b.first.data(), 2, 0x0010, 0xFFFF);
            break;
        case Queue::kWriteWords2:
            t.Setup(0, 0, 0xFFFF, 0xFFFF, 2000);
            t.Write2(b.first.data(), 2, 0x0010, 0xFFFF);
            break;
        case Queue::kReadRead:
            t.Setup(kRmiFlagData8, 0, 0xFFFF, 0xFFFF, 2000);
            t.Read2(b.first.data(), 2, 0x0010, 0xFFFF);
            t.Read2(b.second.data(), 2, 0x0020, 0xFFFF);
            break;
        case Queue::kWriteThenRead:
            t.Setup(kRmiFlagData8, 0, 0xFFFF, 0xFFFF, 2000);
            t.Write2(b.first.data(), 1, 0x00FF, 0xFFFF);
            // The address 0xFFFF with no default makes this a bare rd, so its reply has no wr
            // element in front. Using the second buffer also shows that the write step leaves the
            // first one alone.
            t.Read2(b.second.data(), 4, 0xFFFF, 0xFFFF);
            break;
        case Queue::kRead3:
            t.Setup(kRmiFlagData8, 0, 0xFFFF, 0xFFFF, 2000);
            t.Read2(b.first.data(), 3, 0xFFFF, 0xFFFF);
            break;
    }
}

struct WalkCase {
    const char* name;
    Queue queue;
    const char* reply;
    EError result;
    std::vector<uint8_t> first;   // expected start of the first buffer (the rest untouched)
    std::vector<uint8_t> second;  // expected start of the second buffer
    // Counted in the step's own units, so 6 bytes read as words give 3. A write's count leaves out
    // the address bytes.
    std::vector<uint32_t> units;  // GetBytesRead per step
    const char* lastError;        // expected start of the engine's last error text, or null
    // Most cases end with status 0 and leave this out; a case sets it when the rd element carries
    // another status.
    uint32_t status = 0;
};

// Written after the expected bytes to show where the data must stop. The check compares the rest
// of the buffer with the fill value in any case.
constexpr uint8_t F = Buffers::kFill;

// A read with an address takes two elements, wr for the address and then rd; a read without one
// takes rd alone, and a write takes one wr. The wr count includes the 2 address bytes, so count 4
// is 2 bytes of data and count 6 is 2 words. Elements are handled in order, so steps finished
// before an error keep their data and counts. For AABBCC against 2 words, one word is stored as BB
// AA, CC is dropped, the step counts 1 unit and the read fails.
const WalkCase kWalkCases[] = {
    // The documented examples.
    {"ReadExample",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><rd data=\"0A0B0C0D\" status=\"00\"/></rmi>",
     ESuccess,
     {0x0A, 0x0B, 0x0C, 0x0D, F},
     {F},
     {4},
     nullptr},
    {"WordsArriveHighByteFirst",
     Queue::kReadWords3,
     "<rmi><wr count=\"2\"/><rd data=\"010203040506\" status=\"00\"/></rmi>",
     ESuccess,
     {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, F},
     {F},
     {3},
     nullptr},
    {"WriteCountIncludesTheAddress",
     Queue::kWrite2,
     "<rmi><wr count=\"4\"/></rmi>",
     ESuccess,
     {F},
     {F},
     {2},
     nullptr},
    {"WriteOfThreeBytesIsOneUnit",
     Queue::kWrite2,
     "<rmi><wr count=\"3\"/></rmi>",
     ESuccess,
     {F},
     {F},
     {1},
     nullptr},
    {"WordWriteUnits", Queue::kWriteWords2, "<rmi><wr count=\"6\"/></rmi>", ESuccess, {F}, {F}, {2}, nullptr},
    // A read answered by no element at all fails: no zeros pass for its data.
    {"NoElementsForAReadFails", Queue::kRead4, "<rmi/>", EErrorNoElements, {F}, {F}, {0},
     "Missing nested response element from controller reply"},
    {"TwoReads",
     Queue::kReadRead,
     "<rmi><wr count=\"2\"/><rd data=\"1112\" status=\"00\"/><wr count=\"2\"/><rd data=\"2122\" "
     "status=\"00\"/></rmi>",
     ESuccess,
     {0x11, 0x12, F},
     {0x21, 0x22, F},
     {2, 2},
     nullptr},
    {"WriteThenReadWithoutAddress",
     Queue::kWriteThenRead,
     "<rmi><wr count=\"3\"/><rd data=\"01020304\" status=\"00\"/></rmi>",
     ESuccess,
     {F},
     {1, 2, 3, 4, F},
     {1, 4},
     nullptr},
    {"ReadAloneAnswersAReadStep",
     Queue::kRead3,
     "<rmi><rd b64=\"QUJD\" status=\"00\"/></rmi>",
     ESuccess,
     {'A', 'B', 'C', F},
     {F},
     {3},
     nullptr},
    {"ReadStatusIsKept",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><rd data=\"00000000\" status=\"1f\"/></rmi>",
     ESuccess,
     {0, 0, 0, 0, F},
     {F},
     {4},
     nullptr,
     0x1F},
    // Short and long reads: the smaller count is copied and the read fails.
    {"ShortRead",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><rd data=\"0A0B\" status=\"00\"/></rmi>",
     EErrorResponsePacket,
     {0x0A, 0x0B, F},
     {F},
     {2},
     "byte count is not what was requested"},
    {"LongReadFailsWithinTheBuffer",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><rd data=\"0A0B0C0D0E0F1011\" status=\"00\"/></rmi>",
     EErrorResponsePacket,
     {0x0A, 0x0B, 0x0C, 0x0D, F},
     {F},
     {4},
     "byte count is not what was requested"},
    {"OddByteOfAWordIsDropped",
     Queue::kReadWords2,
     "<rmi><wr count=\"2\"/><rd data=\"AABBCC\" status=\"00\"/></rmi>",
     EErrorResponsePacket,
     {0xBB, 0xAA, F},
     {F},
     {1},
     "byte count is not what was requested"},
    // Replies that do not fit the queued steps.
    {"MoreElementsThanSteps",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><rd data=\"0A0B0C0D\" status=\"00\"/><rd data=\"0E0F1011\" status=\"00\"/></rmi>",
     EErrorResponsePacket,
     {F},
     {F},
     {0},
     nullptr},
    {"ExtraWriteElement",
     Queue::kWrite2,
     "<rmi><wr count=\"4\"/><wr count=\"2\"/></rmi>",
     EErrorResponsePacket,
     {F},
     {F},
     {0},
     nullptr},
    {"ReadElementForAWriteStep",
     Queue::kWrite2,
     "<rmi><rd data=\"0102\" status=\"00\"/></rmi>",
     EErrorResponsePacket,
     {F},
     {F},
     {0},
     "Read element in reply to a write step"},
    {"ReadPairForAWriteStep",
     Queue::kWrite2,
     "<rmi><wr count=\"4\"/><rd data=\"0102\" status=\"00\"/></rmi>",
     EErrorResponsePacket,
     {F},
     {F},
     {0},
     nullptr},
    {"WriteElementForAReadStep",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><wr count=\"2\"/></rmi>",
     EErrorResponsePacket,
     {F},
     {F},
     {0},
     "Write element in reply to a read step"},
    {"WriteCountBelowTheAddress",
     Queue::kWrite2,
     "<rmi><wr count=\"1\"/></rmi>",
     EErrorResponsePacket,
     {F},
     {F},
     {0},
     "Write count smaller than the register address"},
    {"FewerElementsThanSteps",
     Queue::kReadRead,
     "<rmi><wr count=\"2\"/><rd data=\"1112\" status=\"00\"/></rmi>",
     EErrorNoElements,
     {0x11, 0x12, F},
     {F},
     {2, 0},
     "Missing nested response element from controller reply"},
    // The bridge's errors.
    {"ErrorOnTheReadElement",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><rd data=\"0A0B0C0D\" status=\"00\" err=\"505\" err_msg=\"nak\"/></rmi>",
     static_cast<EError>(505),
     {0x0A, 0x0B, 0x0C, 0x0D, F},
     {F},
     {4},
     "Controller Error: nak"},
    {"ErrorElementEndsTheWalk",
     Queue::kReadRead,
     "<rmi><wr count=\"2\"/><rd data=\"1112\" status=\"00\"/><rd err=\"505\" err_msg=\"no ack\"/></rmi>",
     static_cast<EError>(505),
     {0x11, 0x12, F},
     {F},
     {2, 0},
     "Controller Error: no ack"},
    {"ErrorAfterTheAddressWrite",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/><rd err=\"505\" err_msg=\"no ack\"/></rmi>",
     static_cast<EError>(505),
     {F},
     {F},
     {0},
     "Controller Error: no ack"},
    // A bare ok carries no data: a stray, and the read goes on waiting.
    {"BareOkIsNotAnRmiReply",
     Queue::kRead4,
     "<ok/>",
     EErrorReadTimeout,
     {F},
     {F},
     {0},
     "timeout of after"},
    {"OtherElement",
     Queue::kRead4,
     "<reset status=\"ok\"/>",
     EErrorResponsePacket,
     {F},
     {F},
     {0},
     "Not the correct response for <rmi>"},
    {"ReadStepMissingItsData",
     Queue::kRead4,
     "<rmi><wr count=\"2\"/></rmi>",
     EErrorNoElements,
     {F},
     {F},
     {0},
     "Missing nested response element from controller reply"},
};

// The bridge fixture is already a GoogleTest fixture, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class RmiReplyWalks : public RmiScriptedBridge, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(RmiReplyWalks, DistributeTheReplyToTheSteps) {
    const WalkCase& c = GetParam();
    Reply(c.reply);
    // Clears the text left by setting up, so the prefix check below can match only what this
    // execution stored.
    engine_->SetLastError(0, "");
    Buffers buffers;
    CTplxRmiTransaction transaction(engine_.get());
    QueueSteps(transaction, c.queue, buffers);
    EXPECT_EQ(transaction.Execute(), c.result);

    auto expectPrefix = [](const std::array<uint8_t, 16>& buffer, const std::vector<uint8_t>& expected,
                           const char* which) {
        for (size_t i = 0; i < buffer.size(); ++i) {
            // Past the expected bytes the fill value must still stand, which catches both a copy
            // that runs too long and one that lands in the wrong buffer.
            const uint8_t want = i < expected.size() ? expected[i] : Buffers::kFill;
            EXPECT_EQ(buffer[i], want) << which << " byte " << i;
        }
    };
    expectPrefix(buffers.first, c.first, "first");
    expectPrefix(buffers.second, c.second, "second");
    for (size_t i = 0; i < c.units.size(); ++i)
        EXPECT_EQ(transaction.GetBytesRead(i), c.units[i]) << "step " << i;
    if (c.lastError) {
        // Searching backwards from position 0 makes rfind a test for a prefix, so details after
        // the fixed wording may vary.
        EXPECT_EQ(engine_->GetLastErrorMsg().rfind(c.lastError, 0), 0u) << engine_->GetLastErrorMsg();
    }
    EXPECT_EQ(transaction.GetStatusCode(), c.status);
}

INSTANTIATE_TEST_SUITE_P(RmiTransaction, RmiReplyWalks, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One byte arrives for a read of four. The failure has to show up in three places: the return
// value, the engine's last error code and the debug output, where the code is printed as 9.
TEST_F(RmiScriptedBridge, ByteCountMismatchIsPrintedAndStored) {
    testsupport::DebugCapture capture;
    Reply("<rmi><wr count=\"2\"/><rd data=\"0A\" status=\"00\"/></rmi>");
    Buffers buffers;
    CTplxRmiTransaction transaction(engine_.get());
    QueueSteps(transaction, Queue::kRead4, buffers);
    EXPECT_EQ(transaction.Execute(), EErrorResponsePacket);
    EXPECT_EQ(engine_->GetLastErrorCode(), uint32_t{EErrorResponsePacket});
    EXPECT_NE(
        capture.Joined().find("CTplxRmiTransaction::Execute() = 9, byte count is not what was requested"),
        std::string::npos);
}

// The queued steps survive Execute, so the same line can be sent again without queueing anything
// anew.
TEST_F(RmiScriptedBridge, ExecuteSendsTheLineAndCanRunAgain) {
    Reply("<rmi><wr count=\"2\"/><rd data=\"0A0B0C0D\" status=\"00\"/></rmi>");
    Buffers buffers;
    CTplxRmiTransaction transaction(engine_.get());
    QueueSteps(transaction, Queue::kRead4, buffers);
    ASSERT_EQ(transaction.Execute(), ESuccess);
    EXPECT_EQ(LastLine(), "target=2 rmi wr=0010 rd=4");
    Reply("<rmi/>");
    // The first run left a count of 4 in step 0. An empty reply must not let that old count pass
    // for data from this run.
    ASSERT_EQ(transaction.Execute(), EErrorNoElements);
    EXPECT_EQ(transaction.GetBytesRead(0), 0u);  // counts belong to the last execution
}

// ---- the engine's register operations ----------------------------------------------

class RmiEngineRegisters : public RmiScriptedBridge {
  protected:
    // A given identify is placed in the stream before configuring, which lets a test pose as a
    // bridge with other firmware. The address mode set here is 16 bits, the width that register
    // calls use when they name none.
    void ConfigureI2c(const tIdentify* bridge = nullptr) {
        if (bridge) stream_->SetCachedIdentify(bridge);
        ASSERT_EQ(engine_->ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow,
                                        2000),
                  ESuccess)
            << engine_->GetLastErrorMsgString();
    }
};

// The count starts at 7 to show that a refused read sets it to 0, so a caller who looks only at
// the count does not take old data for new. Nothing may reach the bridge.
TEST_F(RmiEngineRegisters, UnconfiguredEngineAnswers68) {
    uint8_t data[4];
    uint32_t count = 7;
    EXPECT_EQ(engine_->ReadRegister(0, 0x2C, 0x10, data, 4, &count, 1000, true),
              EErrorTplxControllerNotConfigured);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(engine_->WriteRegister(0, 0x2C, 0x10, data, 4, &count, 1000, true),
              EErrorTplxControllerNotConfigured);
    EXPECT_TRUE(bridge_.Lines().empty());
}

TEST_F(RmiEngineRegisters, ByteReadThroughTheEngineTransaction) {
    ConfigureI2c();
    Reply("<rmi><wr count=\"2\"/><rd data=\"0A0B0C0D\" status=\"07\"/></rmi>");
    uint8_t data[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(engine_->ReadRegister(0, 0x2C, 0x0010, data, 4, &count, 2000, true), ESuccess);
    // Unlike the bare transactions above, the engine's calls put the bus address on the line
    // before the register step.
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=0010 rd=4");
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(data[0], 0x0A);
    EXPECT_EQ(data[3], 0x0D);
    // The status attribute of the rd element stays available from the engine after the call has
    // returned.
    EXPECT_EQ(engine_->GetStatusCode(), 7u);
}

// With false as the data width argument the count is in words, although the pointer is to bytes: 2
// asks for rd=4 and needs 4 bytes of room. The reply 12345678 becomes 0x1234 and 0x5678 in host
// order.
TEST_F(RmiEngineRegisters, WordReadAndWrite) {
    ConfigureI2c();
    Reply("<rmi><wr count=\"2\"/><rd data=\"12345678\" status=\"00\"/></rmi>");
    uint16_t words[2] = {};
    uint32_t count = 0;
    ASSERT_EQ(
        engine_->ReadRegister(0, 0x2C, 0x0010, reinterpret_cast<uint8_t*>(words), 2, &count, 2000, false),
        ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=0010 rd=4");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(words[0], 0x1234);
    EXPECT_EQ(words[1], 0x5678);

    // The count of 4 is 2 address bytes plus 2 data bytes, which is reported as 1 word.
    Reply("<rmi><wr count=\"4\"/></rmi>");
    uint16_t out[1] = {0xBEEF};
    ASSERT_EQ(
        engine_->WriteRegister(0, 0x2C, 0x0020, reinterpret_cast<uint8_t*>(out), 1, &count, 2000, false),
        ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=0020beef");
    EXPECT_EQ(count, 1u);
}

// An address mode passed with the call overrides the 16-bit mode set at configuration for that
// line, so 0x0010 goes out as wr=10. Other values are refused before anything is sent, which the
// unchanged number of lines shows.
TEST_F(RmiEngineRegisters, AddressModeChoosesTheAddressWidth) {
    ConfigureI2c();
    Reply("<rmi><wr count=\"1\"/><rd data=\"AA\" status=\"00\"/></rmi>");
    uint8_t data[1];
    uint32_t count = 0;
    ASSERT_EQ(engine_->ReadRegister(0, 0x2C, 0x0010, data, 1, &count, 2000, true, eRmiAddress8Bit), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=10 rd=1");
    const size_t sent = bridge_.Lines().size();
    EXPECT_EQ(engine_->ReadRegister(0, 0x2C, 0x0010, data, 1, &count, 2000, true, 3),
              EErrorInvalidERmiAddressValue);
    EXPECT_EQ(engine_->WriteRegister(0, 0x2C, 0x0010, data, 1, &count, 2000, true, 0x7F),
              EErrorInvalidERmiAddressValue);
    EXPECT_EQ(bridge_.Lines().size(), sent);
}

// Both directions refuse a null buffer with a count above zero before a line is built. The line
// count is taken after configuring, because the config lines are recorded too.
TEST_F(RmiEngineRegisters, NullDataIsRefusedBeforeSending) {
    ConfigureI2c();
    const size_t sent = bridge_.Lines().size();
    uint32_t count = 0;
    EXPECT_EQ(engine_->WriteRegister(0, 0x2C, 0x10, nullptr, 4, &count, 2000, true), EErrorNullData);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "You cannot write null data to the sensor");
    EXPECT_EQ(engine_->GetLastErrorCode(), uint32_t{EErrorNullData});
    EXPECT_EQ(engine_->ReadRegister(0, 0x2C, 0x10, nullptr, 4, &count, 2000, true), EErrorNullData);
    EXPECT_EQ(bridge_.Lines().size(), sent);
}

// The limit depends on the cached identify, here firmware 1.4, the low end of the range the error
// text names. 121 bytes are refused without sending, while 120 go through.
TEST_F(RmiEngineRegisters, SixtyRegisterLimitOfOldBridges) {
    tIdentify old{};
    old.bridgeType = 16;
    old.firmwareMajor = 1;
    old.firmwareMinor = 4;
    ConfigureI2c(&old);
    std::vector<uint8_t> data(121, 0x11);
    uint32_t count = 0;
    const size_t sent = bridge_.Lines().size();
    EXPECT_EQ(engine_->WriteRegister(0, 0x2C, 0x10, data.data(), 121, &count, 2000, true),
              EErrorWriteFailedDueToSixtyRegistersBug);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "Hbx firmware 1.4 to 1.10 - 60 register buffer bug");
    EXPECT_EQ(bridge_.Lines().size(), sent);
    // The bridge counts 120 data bytes and 2 address bytes; the caller gets back 120.
    Reply("<rmi><wr count=\"122\"/></rmi>");
    EXPECT_EQ(engine_->WriteRegister(0, 0x2C, 0x10, data.data(), 120, &count, 2000, true), ESuccess);
    EXPECT_EQ(count, 120u);
}

// The third argument picks the operation's type. Here reading accepts 1 and refuses 2, while
// writing accepts 0 and refuses both 1 and 2, in each refusal without sending a line.
TEST_F(RmiEngineRegisters, ByTypeOperations) {
    ConfigureI2c();
    uint8_t data[2] = {1, 2};
    uint32_t count = 0;
    const size_t sent = bridge_.Lines().size();
    EXPECT_EQ(engine_->ReadRegisterByType(0, 0x2C, 2, eRmiAddress16Bit, 0x10, data, 2, &count, 2000),
              EErrorInvalidParameter);
    EXPECT_EQ(engine_->WriteRegisterByType(0, 0x2C, 1, eRmiAddress16Bit, 0x10, data, 2, &count, 2000),
              EErrorInvalidParameter);
    EXPECT_EQ(engine_->WriteRegisterByType(0, 0x2C, 2, eRmiAddress16Bit, 0x10, data, 2, &count, 2000),
              EErrorInvalidParameter);
    EXPECT_EQ(bridge_.Lines().size(), sent);
    Reply("<rmi><wr count=\"2\"/><rd data=\"0506\" status=\"00\"/></rmi>");
    EXPECT_EQ(engine_->ReadRegisterByType(0, 0x2C, 1, eRmiAddress16Bit, 0x10, data, 2, &count, 2000),
              ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=0010 rd=2");
    Reply("<rmi><wr count=\"4\"/></rmi>");
    // The buffer now holds the 05 06 that the read stored, so the line is the one-byte address 10
    // followed by 0506.
    EXPECT_EQ(engine_->WriteRegisterByType(0, 0x2C, 0, eRmiAddress8Bit, 0x10, data, 2, &count, 2000),
              ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=100506");
}

// ---- end to end against the virtual bench -------------------------------------------

// A module addressed with one address byte: the page comes from its page-select
// register 0xFF, which the caller writes at this level.
class RmiBenchRegisters : public RegisterBench {
  protected:
    // The high byte of a register number is its page: 0x0040 and 0x0140 are both reached as
    // address 0x40, and the page selected last decides which one answers.
    RmiBenchRegisters()
        : RegisterBench(
              {{0x0040, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}}, {0x0140, {0xA0, 0xA1, 0xA2, 0xA3}}}) {}
};

// Six steps go out in one line and are carried out in order, so a page written by one step holds
// for the steps after it.
TEST_F(RmiBenchRegisters, MixedTransactionOverTwoPages) {
    uint8_t page0 = 0x00, page1 = 0x01;
    uint8_t first[3] = {}, second[2] = {}, written[2] = {0x5A, 0x5B}, other[4] = {};
    CTplxRmiTransaction transaction(engine_.get(), kRmiFlagData8 | kRmiFlagAddress8 | kRmiFlagBusAddressStep,
                                    0, 0x2C, 0xFFFF, 2000);
    ASSERT_EQ(transaction.Write2(&page0, 1, 0xFF, 0xFFFF), ESuccess);
    ASSERT_EQ(transaction.Read2(first, 3, 0x40, 0xFFFF), ESuccess);
    ASSERT_EQ(transaction.Write2(written, 2, 0x44, 0xFFFF), ESuccess);
    // Starts one register below the write just queued, so 0x13 followed by 0x5A proves that the
    // write took effect before this read within the same line.
    ASSERT_EQ(transaction.Read2(second, 2, 0x43, 0xFFFF), ESuccess);
    ASSERT_EQ(transaction.Write2(&page1, 1, 0xFF, 0xFFFF), ESuccess);
    ASSERT_EQ(transaction.Read2(other, 4, 0x40, 0xFFFF), ESuccess);
    ASSERT_EQ(transaction.Execute(), ESuccess) << engine_->GetLastErrorMsgString();
    // Writes count their data without the address byte, which is why selecting a page counts 1.
    const std::vector<uint32_t> units = {1, 3, 2, 2, 1, 4};
    for (uint32_t i = 0; i < units.size(); ++i) EXPECT_EQ(transaction.GetBytesRead(i), units[i]) << i;
    EXPECT_EQ(Bytes(first, 3), (std::vector<uint8_t>{0x10, 0x11, 0x12}));
    EXPECT_EQ(Bytes(second, 2), (std::vector<uint8_t>{0x13, 0x5A}));
    EXPECT_EQ(Bytes(other, 4), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
    // Asked of the bench with the full register number, so the result does not depend on page 1
    // being selected by now.
    EXPECT_EQ(bench_.ReadRegisters(0x0044, 2), (std::vector<uint8_t>{0x5A, 0x5B}));
    EXPECT_EQ(bench_.PageSelects(), 2u);
}

// The selected page lasts from one engine call to the next, so a caller must select a page before
// using addresses on it and select page 0 again afterwards.
TEST_F(RmiBenchRegisters, WordUnitsOnASelectedPage) {
    uint32_t count = 0;
    uint8_t page = 0x01;
    ASSERT_EQ(engine_->WriteRegister(0, 0x2C, 0xFF, &page, 1, &count, 2000, true), ESuccess);
    uint16_t words[2] = {};
    ASSERT_EQ(engine_->ReadRegister(0, 0x2C, 0x40, reinterpret_cast<uint8_t*>(words), 2, &count, 2000, false),
              ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(words[0], 0xA0A1);  // the lower register holds the high byte
    EXPECT_EQ(words[1], 0xA2A3);
    // 0xBEEF is written as BE at 0x0142 and EF at 0x0143, the same high-byte-first order in which
    // the words were read.
    uint16_t out[1] = {0xBEEF};
    ASSERT_EQ(engine_->WriteRegister(0, 0x2C, 0x42, reinterpret_cast<uint8_t*>(out), 1, &count, 2000, false),
              ESuccess);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bench_.ReadRegisters(0x0140, 4), (std::vector<uint8_t>{0xA0, 0xA1, 0xBE, 0xEF}));
    // Back on page 0 the same address reads the first page's bytes.
    page = 0x00;
    ASSERT_EQ(engine_->WriteRegister(0, 0x2C, 0xFF, &page, 1, &count, 2000, true), ESuccess);
    uint8_t bytes[2] = {};
    ASSERT_EQ(engine_->ReadRegister(0, 0x2C, 0x40, bytes, 2, &count, 2000, true), ESuccess);
    EXPECT_EQ(Bytes(bytes, 2), (std::vector<uint8_t>{0x10, 0x11}));
}

// Each fault spoils one reply, and the transaction has to end with a code while the four bytes
// behind the requested ones keep their fill value.
TEST_F(RmiBenchRegisters, BadRepliesGiveCodesWithoutTouchingMemory) {
    struct Case {
        const char* fault;
        uint16_t address;  // 0xFFFF: a read at the current position (the rd comes first)
        EError result;
    };
    const Case cases[] = {
        {"once rmi-extra", 0x40, EErrorResponsePacket},
        {"once rmi-mismatch", 0x40, EErrorResponsePacket},
        {"once rmi-missing", 0x40, EErrorNoElements},
        {"once rmi-empty", 0x40, EErrorNoElements},
        {"once rmi-err 505 nak", 0xFFFF, static_cast<EError>(505)},
        {"once rmi-long", 0x40, EErrorResponsePacket},
        {"once rmi-short", 0x40, EErrorResponsePacket},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bench_.SetFault(c.fault)) << c.fault;
        std::array<uint8_t, 8> buffer;
        buffer.fill(0xC5);
        // A new transaction for each case, so no count or step is carried over from the reply
        // before it.
        CTplxRmiTransaction transaction(engine_.get(), kRmiFlagData8 | kRmiFlagAddress8, 0, 2000);
        ASSERT_EQ(transaction.Read2(buffer.data(), 4, c.address, 0xFFFF), ESuccess);
        EXPECT_EQ(transaction.Execute(), c.result) << c.fault << ": " << engine_->GetLastErrorMsgString();
        for (size_t i = 4; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xC5) << c.fault;
        // Some faults still deliver part of the data, so the count may be anything up to the 4
        // bytes asked for, even when the reply brought more.
        EXPECT_LE(transaction.GetBytesRead(0), 4u) << c.fault;
    }
}

}  // namespace
