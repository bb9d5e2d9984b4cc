// When a call out of step sends a sync line, against the ledger, in
// milliseconds: the wait learns the bridge's pace from the sync answers, an
// answer held back until the next line went out does not stretch it, and an
// answer of a copy neither times nor ends the doubling.

#include "tplxapi/engine/sync_lines.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tplxapi/reply/response.h"

namespace sync_lines_test {

using Step = SyncLines::Step;

constexpr uint64_t kNever = SyncLines::kNoDeadline;

class SyncLinesTest : public ::testing::Test {
  protected:
    // A read went out and its call gave up: the engine is out of step.
    void ReadGaveUp() { ledger_.Sent(OwedLines::Line{kTamarindRmi, 4, false}); }
    // Decides at now and, when a sync line is due, sends it; the step taken.
    SyncLines::Next At(uint64_t now) {
        const SyncLines::Next next = sync_.Decide(ledger_, kTamarindRmi, now, kNever);
        if (next.step == Step::kSend) sync_.Sent(ledger_, next.element, now);
        return next;
    }
    void Arrives(uint32_t element, uint64_t now, uint32_t length = 0) {
        const OwedLines::Accounted accounted =
            ledger_.Arrived(OwedLines::Arrival{element, length, false}, OwedLines::kNoLine, OwedLines::Pace::kUsual);
        sync_.Arrived(ledger_, accounted, element, now);
    }
    // When the sync line just sent goes out again, unanswered.
    uint64_t ResendAt(uint64_t now) {
        const SyncLines::Next next = sync_.Decide(ledger_, kTamarindRmi, now, kNever);
        EXPECT_EQ(next.step, Step::kWait);
        return next.until;
    }

    OwedLines ledger_;
    SyncLines sync_;
};

// A bridge answering every line 2.5 s late: the first sync line goes out
// again after the floor, the answers teach the pace, and the next sync line
// waits twice that.
TEST_F(SyncLinesTest, LearnsTheBridgesPaceFromSyncAnswers) {
    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(300).element, kTamarindIdentify);
    EXPECT_EQ(ResendAt(301), 1300u);
    EXPECT_EQ(At(1300).element, kTamarindGpio);
    EXPECT_EQ(ResendAt(1301), 3300u);  // doubled
    Arrives(kTamarindRmi, 2500, 4);
    Arrives(kTamarindIdentify, 2800);  // 1500 ms after the gpio line: no slower than that
    EXPECT_EQ(ResendAt(2801), 1300u + 2 * 2 * 1500);
    Arrives(kTamarindGpio, 3800);  // the latest line's answer, 2500 ms after it
    EXPECT_EQ(At(3801).step, Step::kReady);

    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(4300).step, Step::kSend);
    EXPECT_EQ(ResendAt(4301), 4300u + 2 * 2500);
}

// A bridge that holds an answer back until the next line comes: the answer
// counts from that line, so the wait is not stretched by the wait itself.
TEST_F(SyncLinesTest, AnAnswerHeldBackUntilTheNextLineDoesNotStretchTheWait) {
    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(0).element, kTamarindIdentify);
    EXPECT_EQ(At(1000).element, kTamarindGpio);
    Arrives(kTamarindIdentify, 1001);
    Arrives(kTamarindGpio, 1010);
    EXPECT_EQ(At(1011).step, Step::kReady);

    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(2000).step, Step::kSend);
    EXPECT_EQ(ResendAt(2001), 2000 + SyncLines::kFloorMs);
}

// A silent bridge gets a run of gpio lines; an answer of the run may be an
// earlier copy's: the wait stays doubled, and is not timed from it.
TEST_F(SyncLinesTest, ACopysAnswerNeitherTimesNorEndsTheDoubling) {
    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(0).element, kTamarindIdentify);
    EXPECT_EQ(At(1000).element, kTamarindGpio);
    EXPECT_EQ(ResendAt(1001), 3000u);
    EXPECT_EQ(At(3000).element, kTamarindGpio);  // joins the gpio line: a copy
    EXPECT_EQ(ResendAt(3001), 7000u);
    Arrives(kTamarindGpio, 3100);
    // Any number of gpio answers may still come: an identify line goes out at
    // once, and waits as the doubled wait says.
    EXPECT_EQ(At(3100).element, kTamarindIdentify);
    EXPECT_EQ(ResendAt(3101), 3100u + 4000);
}

// No call sends more than its share of sync lines, and one with a time-out
// ends when it is over.
TEST_F(SyncLinesTest, ACallEndsAtItsTimeOutAndSendsAtMostItsShare) {
    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    uint64_t now = 0;
    uint32_t sent = 0;
    for (;;) {
        const SyncLines::Next next = sync_.Decide(ledger_, kTamarindRmi, now, 5000000);
        if (next.step == Step::kSend) {
            sync_.Sent(ledger_, next.element, now);
            ++sent;
        } else if (next.step == Step::kWait) {
            ASSERT_GT(next.until, now);
            now = next.until;
        } else {
            EXPECT_EQ(next.step, Step::kNoWayBack);
            break;
        }
    }
    EXPECT_EQ(sent, OwedLines::kSyncLinesPerCall);
    EXPECT_EQ(sync_.SentThisCall(), OwedLines::kSyncLinesPerCall);
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(sync_.Decide(ledger_, kTamarindRmi, now + 100, now).step, Step::kTimedOut);
}

}  // namespace sync_lines_test
