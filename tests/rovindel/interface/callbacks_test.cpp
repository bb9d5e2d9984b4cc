// Registering and removing the host's callbacks, and what reaches them.
#include "rovindel/interface/callbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovindel/interface/rovindel_object.h"
#include "support/debug_capture.h"

namespace rovindel::test {
namespace callbacks_test {

// Log shared by the callbacks below and by both suites in this file. The callbacks are plain
// function pointers and can carry no state of their own, so they reach the log through this
// function. It outlives each test, so a test has to start by emptying it.
std::vector<std::string>& Seen() {
    static std::vector<std::string> seen;
    return seen;
}

void PlainA(const char* text) { Seen().push_back(std::string("A:") + text); }
void PlainB(const char* text) { Seen().push_back(std::string("B:") + text); }
// The key is printed as a number, which shows which registration was called: Key(5) with the text
// "x" logs "K5:x".
void Keyed(void* key, const char* text) {
    Seen().push_back("K" + std::to_string(reinterpret_cast<uintptr_t>(key)) + ":" + text);
}
void Progress(unsigned current, unsigned total) {
    Seen().push_back("P " + std::to_string(current) + "/" + std::to_string(total));
}
void KeyedProgress(void* key, unsigned current, unsigned total) {
    Seen().push_back("KP" + std::to_string(reinterpret_cast<uintptr_t>(key)) + " " + std::to_string(current) + "/" +
                     std::to_string(total));
}
// The only progress form that also gets the command number, so ReportProgress(2, 10, 25, ...)
// under Key(3) logs "BP3 c2 10/25".
void BlockProgress(void* key, unsigned command, unsigned current, unsigned total) {
    Seen().push_back("BP" + std::to_string(reinterpret_cast<uintptr_t>(key)) + " c" + std::to_string(command) + " " +
                     std::to_string(current) + "/" + std::to_string(total));
}

// Makes a key out of a number. It points at no object, so it may be compared and printed but not
// dereferenced.
void* Key(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

class CallbacksTest : public ::testing::Test {
  protected:
    // callbacks_ is new for each test but the log is not, so it is emptied here.
    void SetUp() override { Seen().clear(); }
    ReflashCallbacks callbacks_;
};

TEST_F(CallbacksTest, MessagesGoToPlainThenKeyedCallbacksInKeyOrderWithoutTheirLineFeed) {
    // Keys are added out of order on purpose. The plain ones run first by key (A under 2, B under
    // 9), then the keyed ones (1, 5), so keyed 1 still comes after plain 9.
    ASSERT_EQ(callbacks_.AddMessage(PlainB, Key(9)), 0u);
    ASSERT_EQ(callbacks_.AddMessage(PlainA, Key(2)), 0u);
    ASSERT_EQ(callbacks_.AddKeyedMessage(Keyed, Key(5)), 0u);
    ASSERT_EQ(callbacks_.AddKeyedMessage(Keyed, Key(1)), 0u);
    OutputMessage(callbacks_, "Image information:\n");
    EXPECT_EQ(Seen(), (std::vector<std::string>{"A:Image information:", "B:Image information:",
                                                "K1:Image information:", "K5:Image information:"}));
    // A text without a closing line feed keeps its last character.
    Seen().clear();
    OutputMessage(callbacks_, "%s", "the response.");
    EXPECT_EQ(Seen().front(), "A:the response.");
    // An empty text reaches nobody.
    Seen().clear();
    OutputMessage(callbacks_, "%s", "");
    EXPECT_TRUE(Seen().empty());
}

TEST_F(CallbacksTest, AKeyRegisteredTwiceKeepsItsFirstCallback) {
    ASSERT_EQ(callbacks_.AddMessage(PlainA, Key(1)), 0u);
    // The second registration also returns 0 although PlainB is not taken, so a caller can't tell
    // from the result that its callback was ignored. To replace a callback, the key has to be
    // removed first.
    ASSERT_EQ(callbacks_.AddMessage(PlainB, Key(1)), 0u);
    OutputMessage(callbacks_, "x\n");
    EXPECT_EQ(Seen(), (std::vector<std::string>{"A:x"}));
}

TEST_F(CallbacksTest, NullCallbacksAreRefused) {
    EXPECT_EQ(callbacks_.AddProgress(nullptr, Key(1)), 3u);
    EXPECT_EQ(callbacks_.AddMessage(nullptr, Key(1)), 3u);
    EXPECT_EQ(callbacks_.AddKeyedProgress(nullptr, Key(1)), 3u);
    EXPECT_EQ(callbacks_.AddKeyedMessage(nullptr, Key(1)), 3u);
    EXPECT_EQ(callbacks_.AddBlockProgress(nullptr, Key(1)), 3u);
}

TEST_F(CallbacksTest, RemovingMessagesTouchesOnlyThePlainOnes) {
    ASSERT_EQ(callbacks_.AddKeyedMessage(Keyed, Key(3)), 0u);
    // Key 3 exists only as a keyed message here, so the plain removal finds nothing and returns 3.
    // Once a plain one is added under the same key, removal takes that one and the keyed one still
    // gets "still".
    EXPECT_EQ(callbacks_.RemoveMessage(Key(3)), 3u);
    ASSERT_EQ(callbacks_.AddMessage(PlainA, Key(3)), 0u);
    EXPECT_EQ(callbacks_.RemoveMessage(Key(3)), 0u);
    OutputMessage(callbacks_, "still\n");
    EXPECT_EQ(Seen(), (std::vector<std::string>{"K3:still"}));
}

TEST_F(CallbacksTest, RemovingProgressTakesBlockThenPlainThenKeyed) {
    ASSERT_EQ(callbacks_.AddProgress(Progress, Key(4)), 0u);
    ASSERT_EQ(callbacks_.AddKeyedProgress(KeyedProgress, Key(4)), 0u);
    ASSERT_EQ(callbacks_.AddBlockProgress(BlockProgress, Key(4)), 0u);
    // One call removes one entry, even when the key is registered in all three kinds. A host has
    // to call once per registration: three calls return 0 and the fourth returns 3.
    EXPECT_EQ(callbacks_.RemoveProgress(Key(4)), 0u);
    // The block callback is already gone, so only the plain and keyed ones report.
    callbacks_.ReportProgress(2, 1, 1, true, 1);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"P 1/1", "KP4 1/1"}));
    EXPECT_EQ(callbacks_.RemoveProgress(Key(4)), 0u);
    EXPECT_EQ(callbacks_.RemoveProgress(Key(4)), 0u);
    EXPECT_EQ(callbacks_.RemoveProgress(Key(4)), 3u);
}

TEST_F(CallbacksTest, ProgressAtIntervalsWhilePeriodicElseOnlyTheLastBlock) {
    ASSERT_EQ(callbacks_.AddProgress(Progress, Key(1)), 0u);
    ASSERT_EQ(callbacks_.AddKeyedProgress(KeyedProgress, Key(2)), 0u);
    ASSERT_EQ(callbacks_.AddBlockProgress(BlockProgress, Key(3)), 0u);
    // With interval 10 and 25 blocks, reports come at 10 and 20 and once more at 25, which is no
    // multiple of 10 but is the last block. Each step calls plain, keyed, then block callbacks.
    for (unsigned block = 1; block <= 25; ++block) callbacks_.ReportProgress(2, block, 25, true, 10);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"P 10/25", "KP2 10/25", "BP3 c2 10/25", "P 20/25", "KP2 20/25",
                                                "BP3 c2 20/25", "P 25/25", "KP2 25/25", "BP3 c2 25/25"}));
    Seen().clear();
    // The same interval is passed, but without the periodic flag it has no effect and blocks 10
    // and 20 stay silent.
    for (unsigned block = 1; block <= 25; ++block) callbacks_.ReportProgress(6, block, 25, false, 10);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"P 25/25", "KP2 25/25", "BP3 c6 25/25"}));
}

TEST_F(CallbacksTest, AnIntervalOfZeroCountsAsOneAndCountsAreSixteenBits) {
    ASSERT_EQ(callbacks_.AddProgress(Progress, Key(1)), 0u);
    for (unsigned block = 1; block <= 3; ++block) callbacks_.ReportProgress(2, block, 3, true, 0);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"P 1/3", "P 2/3", "P 3/3"}));
    Seen().clear();
    // 0x10005 cut to sixteen bits is 5. Block and total are cut alike, so the last block still
    // reads as 5/5.
    callbacks_.ReportProgress(2, 0x10005, 0x10005, false, 1);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"P 5/5"}));
}

TEST_F(CallbacksTest, DebugNotesGoToTheDebuggerOutputNotToTheCallbacks) {
    ASSERT_EQ(callbacks_.AddMessage(PlainA, Key(1)), 0u);
    // Set up before the trace, so the note falls within its lifetime.
    testsupport::DebugCapture debug;
    DebugTrace("Reflash - in %s mode\n", "UI");
    EXPECT_EQ(debug.Joined(), "Reflash - in UI mode\n");
    EXPECT_TRUE(Seen().empty());
}

TEST(CallbackSlotsTest, TheSlotsRegisterIntoTheirMaps) {
    Seen().clear();
    CRovindel engine;
    EXPECT_EQ(engine.RegisterCallbackOutputMessage(nullptr, Key(1)), 3u);
    EXPECT_EQ(engine.RegisterCallbackReportProgress(nullptr, Key(1)), 3u);
    EXPECT_EQ(engine.RegisterCallbackReportProgress2(nullptr, Key(1)), 3u);
    EXPECT_EQ(engine.RegisterCallbackOutputMessage2(nullptr, Key(1)), 3u);
    EXPECT_EQ(engine.RegisterCallbackReportBlockProgress(nullptr, Key(1)), 3u);
    EXPECT_EQ(engine.RegisterCallbackOutputMessage2(Keyed, Key(7)), 0u);
    // The only message under key 7 so far is a keyed one, which this slot doesn't remove.
    EXPECT_EQ(engine.UnregisterCallbackOutputMessage(Key(7)), 3u);
    EXPECT_EQ(engine.RegisterCallbackOutputMessage(PlainA, Key(7)), 0u);
    EXPECT_EQ(engine.RegisterCallbackReportProgress2(KeyedProgress, Key(7)), 0u);
    EXPECT_EQ(engine.RegisterCallbackReportBlockProgress(BlockProgress, Key(8)), 0u);
    // Sent straight through the engine's own callbacks object, which shows that the slots fill the
    // one the flash code holds.
    OutputMessage(engine.flash().callbacks, "Image information:\n");
    EXPECT_EQ(Seen(), (std::vector<std::string>{"A:Image information:", "K7:Image information:"}));
    EXPECT_EQ(engine.UnregisterCallbackOutputMessage(Key(7)), 0u);
    // Key 8 has only a block entry and key 7 only a keyed one, so one call empties each and the
    // second call for 7 returns 3.
    EXPECT_EQ(engine.UnregisterCallbackReportProgress(Key(8)), 0u);
    EXPECT_EQ(engine.UnregisterCallbackReportProgress(Key(7)), 0u);
    EXPECT_EQ(engine.UnregisterCallbackReportProgress(Key(7)), 3u);
}

}  // namespace
}  // namespace rovindel::test
