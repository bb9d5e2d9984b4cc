// The ASIC memory transaction: the exact "mem" line of every step form, the
// checks made before a line is built, and the walk of the bridge's mem reply.
#include "tplxapi/model/memory_transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tplxapi/scripted_bridge.h"

namespace memory_transaction_test {

using Words = std::vector<uint16_t>;

// Answers every mem line with the reply the test sets.
class MemoryReplies : public ScriptedBridge {
  protected:
    // Claims only lines that hold " mem" and returns false for the others, so lines the engine
    // sends on its own account do not get a mem reply. The lock pairs with the ones in Reply and
    // Silent: the text is read whole even when another thread sets it.
    bool Answer(FakeBridge& bridge, const std::string& line) override {
        if (line.find(" mem") == std::string::npos) return false;
        std::lock_guard lock(mutex_);
        // When silent, the line still counts as answered but nothing is sent, so the caller can
        // only run into its time-out.
        if (!silent_) bridge.Send(reply_ + "\n");
        return true;
    }
    // The text is given without its line feed, which Answer adds. It stays in force for every
    // later mem line until the next Reply.
    void Reply(const std::string& reply) {
        std::lock_guard lock(mutex_);
        reply_ = reply;
    }
    void Silent() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }
    // The engine stays with the fixture and is only lent here, so the transaction must not outlive
    // the test body.
    CTplxStreamBasedMemoryTransaction Make(uint16_t target = 0, uint32_t timeoutMs = 2000) {
        return CTplxStreamBasedMemoryTransaction(engine_.get(), target, timeoutMs);
    }

    // This default answers a line without steps only. A test that queues a step has to call Reply
    // first, or Execute ends in EErrorNoElements.
    std::string reply_ = "<mem/>";
    bool silent_ = false;
};

// No engine is needed: lines are built as steps are added, and CommandText shows them without
// sending anything.
TEST(MemoryTransactionLine, EveryStepForm) {
    CTplxStreamBasedMemoryTransaction t(nullptr, 0, 2000);
    EXPECT_STREQ(t.CommandText(), "target=0 mem");
    uint16_t data[2] = {};
    ASSERT_EQ(t.SetBank(eMemoryBankData), ESuccess);
    ASSERT_EQ(t.Read(0x0010, data, 2), ESuccess);
    ASSERT_EQ(t.Write(0x0020, uint16_t{0x12AB}), ESuccess);
    // Addresses and words are written as four lower-case hex digits, so 0x0010 becomes 0010 and
    // 0x12AB becomes 12ab.
    EXPECT_STREQ(t.CommandText(), "target=0 mem bank=data addr=0010 rd=2 addr=0020 wr=12ab");

    const uint16_t words[] = {0x0102, 0xA0B0};
    // Begin drops the bank and both steps queued above and takes target 3 with a time-out of 500
    // ms. Step numbers start at 0 again.
    ASSERT_EQ(t.Begin(0, 3, 500), ESuccess);
    ASSERT_EQ(t.SetBank(eMemoryBankCacheTag), ESuccess);
    ASSERT_EQ(t.SetThread(7), ESuccess);
    ASSERT_EQ(t.Write(0x1234, words, 2), ESuccess);
    ASSERT_EQ(t.Fill(0, 0xFFFF, 16), ESuccess);
    ASSERT_EQ(t.Write(5, uint16_t{0x00F0}, uint16_t{0x0FF0}), ESuccess);
    ASSERT_EQ(t.Read(0xFFFF, data), ESuccess);
    // The words of one write are joined high digit first, 0x0102 and 0xA0B0 giving 0102a0b0.
    // Counts are decimal: the fill of 16 reads count=16, not 10.
    EXPECT_STREQ(t.CommandText(),
                 "target=3 mem bank=cachetag thr=7 addr=1234 wr=0102a0b0 addr=0000 fill=$ffff count=16"
                 " addr=0005 wr=00f0 mask=0ff0 addr=ffff rd=1");
    EXPECT_EQ(t.TimeoutMs(), 500u);
    // SetBank and SetThread are not steps, so index 0 is the two-word write. The pointer is the
    // caller's own array, not a copy, and the array must therefore stay alive as long as the step
    // is used.
    EXPECT_EQ(t.GetStepData(0), words);
    EXPECT_EQ(t.GetStepData(1), nullptr);  // a fill has no words
    ASSERT_NE(t.GetStepData(2), nullptr);  // a one-word write keeps its value
    EXPECT_EQ(*t.GetStepData(2), 0x00F0);
    EXPECT_EQ(t.GetStepData(3), data);
    EXPECT_EQ(t.GetStepData(4), nullptr);  // the index equal to the step count

    // Begin again: same target, no steps; an infinite time-out keeps the protocol's.
    ASSERT_EQ(t.Begin(0, 3, TIMEOUT_INFINITE), ESuccess);
    EXPECT_STREQ(t.CommandText(), "target=3 mem");
    // The 500 ms of the Begin before does not carry over; 2000 is the value given to the
    // constructor.
    EXPECT_EQ(t.TimeoutMs(), 2000u);
    EXPECT_EQ(t.GetStepData(0), nullptr);
}

TEST(MemoryTransactionLine, BankNames) {
    const char* const names[] = {"data", "program", "cpu", "debug", "dcs", "cache", "cachetag"};
    // The bank number is the position in names. A new transaction for each bank keeps the line
    // down to a single bank= part.
    for (uint32_t bank = 0; bank < 7; ++bank) {
        CTplxStreamBasedMemoryTransaction t(nullptr, 1, 2000);
        ASSERT_EQ(t.SetBank(bank), ESuccess);
        EXPECT_EQ(std::string(t.CommandText()), std::string("target=1 mem bank=") + names[bank]);
    }
}

// Every refusal leaves the line as it was and queues nothing.
TEST(MemoryTransactionLine, CallerValuesAreCheckedFirst) {
    CTplxStreamBasedMemoryTransaction t(nullptr, 0, 2000);
    uint16_t data[4] = {};
    uint8_t bytes[4] = {};
    struct Case {
        const char* name;
        EError result;
        // The calls capture the one transaction by reference. All cases can share it because a
        // refused call must leave it untouched, which the loop below verifies after each.
        std::function<EError()> call;
    };
    // The range checks allow address plus count up to 0x10000. 0xFFFE + 3 is 0x10001 and is
    // refused, as are 0xFFFF + 2 and 1 + 0x10000, while one word at 0xFFFF is accepted in the test
    // above. The casts choose the overload: the byte forms answer EErrorNotImplemented, the null
    // word pointers EErrorInvalidParameter.
    const Case cases[] = {
        {"bank 7", EErrorInvalidParameter, [&] { return t.SetBank(7); }},
        {"bank all ones", EErrorInvalidParameter, [&] { return t.SetBank(0xFFFFFFFFu); }},
        {"byte read", EErrorNotImplemented, [&] { return t.Read(0, bytes, 4); }},
        {"byte write", EErrorNotImplemented, [&] { return t.Write(0, static_cast<const uint8_t*>(bytes), 4); }},
        {"null read buffer", EErrorInvalidParameter, [&] { return t.Read(0, static_cast<uint16_t*>(nullptr), 4); }},
        {"null write words", EErrorInvalidParameter,
         [&] { return t.Write(0, static_cast<const uint16_t*>(nullptr), 4); }},
        {"read of none", EErrorInvalidParameter, [&] { return t.Read(0, data, 0); }},
        {"fill of none", EErrorInvalidParameter, [&] { return t.Fill(0, 1, 0); }},
        {"read past 0xffff", EErrorInvalidParameter, [&] { return t.Read(0xFFFE, data, 3); }},
        {"write past 0xffff", EErrorInvalidParameter, [&] { return t.Write(0xFFFF, data, 2); }},
        {"fill past 0xffff", EErrorInvalidParameter, [&] { return t.Fill(1, 0, 0x10000); }},
        {"fill of all ones", EErrorInvalidParameter, [&] { return t.Fill(0, 0, 0xFFFFFFFFu); }},
        {"read of all ones", EErrorInvalidParameter, [&] { return t.Read(0, data, 0xFFFFFFFFu); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
        EXPECT_STREQ(t.CommandText(), "target=0 mem") << c.name;
        EXPECT_EQ(t.GetStepData(0), nullptr) << c.name;
    }
    // The reads of one line must fit one reply line.
    std::vector<uint16_t> big(0x8000);
    // 0x8000 words, or 131072 hex digits of reply, are still accepted. The sum runs over all reads
    // of the line, so one more word is refused with the overflow code although that read would be
    // fine alone.
    ASSERT_EQ(t.Read(0, big.data(), 0x8000), ESuccess);
    EXPECT_EQ(t.Read(0, data, 1), EErrorApplicationBufferOverflow);
    // Begin also sets the running sum of read words back to zero, so the same small read now
    // passes.
    ASSERT_EQ(t.Begin(), ESuccess);
    ASSERT_EQ(t.Read(0, data, 1), ESuccess);
}

TEST_F(MemoryReplies, ReadAndWriteRoundTheirSteps) {
    auto t = Make(2);
    uint16_t data[3] = {0x7777, 0x7777, 0x7777};
    const uint16_t words[] = {1, 2};
    ASSERT_EQ(t.Read(0x10, data, 2), ESuccess);
    ASSERT_EQ(t.Write(0x20, words, 2), ESuccess);
    // Each element answers the step at its position. Eight hex digits make the two words asked
    // for, and the write's count is in words as well.
    Reply("<mem><rd data=\"AAAABBBB\"/><wr count=\"2\"/></mem>");
    ASSERT_EQ(t.Execute(), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(LastLine(), "target=2 mem addr=0010 rd=2 addr=0020 wr=00010002");
    // The third word keeps its marker 0x7777, which shows that the read stored two words and no
    // more.
    EXPECT_EQ(Words(data, data + 3), (Words{0xAAAA, 0xBBBB, 0x7777}));
    EXPECT_EQ(t.GetReturnedCount(0), 2u);
    EXPECT_EQ(t.GetReturnedCount(1), 2u);
}

TEST_F(MemoryReplies, NoStepsSendTheBeginTextAlone) {
    auto t = Make(4);
    // An empty mem element is a full answer here because there are no steps to match; with steps
    // queued the same text is an error.
    Reply("<mem/>");
    EXPECT_EQ(t.Execute(), ESuccess);
    EXPECT_EQ(LastLine(), "target=4 mem");
}

// A short read fails; the words that came are kept, the rest of what was asked
// is zeroed, and nothing past it is touched.
TEST_F(MemoryReplies, ShortReadFailsWithTheWordsThatCame) {
    auto t = Make();
    uint16_t data[4] = {0x7777, 0x7777, 0x7777, 0x7777};
    ASSERT_EQ(t.Read(0, data, 3), ESuccess);
    // Eight digits are two words where three were asked for: data[2] is zeroed and data[3] keeps
    // 0x7777.
    Reply("<mem><rd data=\"01020304\"/></mem>");
    EXPECT_EQ(t.Execute(), EErrorResponsePacket);
    EXPECT_EQ(t.GetReturnedCount(0), 2u);
    EXPECT_EQ(t.ReplyNote(), "byte count is not what was requested");
    EXPECT_EQ(Words(data, data + 4), (Words{0x0102, 0x0304, 0, 0x7777}));
}

// A longer read is another line's answer: it fails, within what was asked.
TEST_F(MemoryReplies, LongReadFailsWithinWhatWasAsked) {
    auto t = Make();
    uint16_t data[3] = {0x7777, 0x7777, 0x7777};
    ASSERT_EQ(t.Read(0, data, 2), ESuccess);
    // Sixteen digits are four words against two asked for. The first two are stored, and the
    // returned count stays at 2, not 4.
    Reply("<mem><rd data=\"0102030405060708\"/></mem>");
    EXPECT_EQ(t.Execute(), EErrorResponsePacket);
    EXPECT_EQ(t.GetReturnedCount(0), 2u);
    EXPECT_EQ(t.ReplyNote(), "byte count is not what was requested");
    EXPECT_EQ(Words(data, data + 3), (Words{0x0102, 0x0304, 0x7777}));
}

struct WalkCase {
    const char* name;
    const char* reply;
    EError result;
    const char* text;  // the start of the engine's last error text
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from MemoryReplies.
class MemoryReplyFaults : public MemoryReplies, public ::testing::WithParamInterface<WalkCase> {};

// Two steps, a read of two words and a write of one; no case may write the
// caller's words beyond the read step's two.
TEST_P(MemoryReplyFaults, AreErrorsThatTouchNothingElse) {
    const WalkCase& c = GetParam();
    auto t = Make();
    uint16_t data[3] = {0x7777, 0x7777, 0x7777};
    uint16_t source[2] = {0x1111, 0x2222};
    ASSERT_EQ(t.Read(0, data, 2), ESuccess);
    ASSERT_EQ(t.Write(8, source, 1), ESuccess);
    Reply(c.reply);
    EXPECT_EQ(t.Execute(), c.result);
    // rfind with position 0 can match only at the very start, so this compares a prefix and leaves
    // the rest of the message open.
    EXPECT_EQ(std::string(engine_->GetLastErrorMsgString()).rfind(c.text, 0), 0u)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(data[2], 0x7777);
    EXPECT_EQ(Words(source, source + 2), (Words{0x1111, 0x2222}));
}

// The element's place decides: the second must carry a count because the second step is a write.
// In ElementError the reply also lacks its second element, yet the first element's err comes back,
// so an error on an element wins over a missing one. The err number itself becomes the result, 600
// or 209.
INSTANTIATE_TEST_SUITE_P(
    Replies, MemoryReplyFaults,
    ::testing::Values(
        WalkCase{"MoreElementsThanSteps", "<mem><rd data=\"00010002\"/><wr count=\"1\"/><rd data=\"0003\"/></mem>",
                 EErrorResponsePacket, "More nested response elements"},
        WalkCase{"FewerElementsThanSteps", "<mem><rd data=\"00010002\"/></mem>", EErrorNoElements,
                 "Missing nested response element"},
        WalkCase{"EmptyReply", "<mem/>", EErrorNoElements, "Missing nested response element"},
        WalkCase{"DataForTheWriteStep", "<mem><rd data=\"00010002\"/><rd data=\"ABCD\"/></mem>",
                 EErrorResponsePacket, "Nested response element does not match"},
        WalkCase{"CountForTheReadStep", "<mem><wr count=\"2\"/><wr count=\"1\"/></mem>", EErrorResponsePacket,
                 "Nested response element does not match"},
        WalkCase{"ElementError", "<mem><rd err=\"600\" err_msg=\"debug mode not entered\"/></mem>",
                 static_cast<EError>(600), "Controller Error: debug mode not entered"},
        WalkCase{"ErrorReply", "<error err=\"209\" err_msg=\"target not configured\"/>", static_cast<EError>(209),
                 "Controller Error: target not configured"}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST_F(MemoryReplies, SilentBridgeTimesOut) {
    Silent();
    auto t = Make(0, 300);
    uint16_t word = 0;
    ASSERT_EQ(t.Read(0, &word), ESuccess);
    // This Begin drops the read queued above, so it is queued again below. TIMEOUT_INFINITE must
    // not turn into an endless wait: Execute still ends with a read time-out.
    ASSERT_EQ(t.Begin(0, 0, TIMEOUT_INFINITE), ESuccess);  // keeps the 300 ms
    ASSERT_EQ(t.Read(0, &word), ESuccess);
    EXPECT_EQ(t.Execute(), EErrorReadTimeout);
}

}  // namespace memory_transaction_test
