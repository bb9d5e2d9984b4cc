// When a call out of step sends a sync line, against the ledger, in
// milliseconds: the wait learns the bridge's pace from the sync answers, an
// answer held back until the next line went out does not stretch it, an
// answer of a copy neither times nor ends the doubling, and a request's lost
// answer doubles the wait once however its loss is told.

#include "tplxapi/engine/sync_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// A bridge answering every line late: the first sync line goes out again
// after the floor, the answers teach the pace (a smoothed time S and its
// variation V: the wait is S + max(S, 4 V)), and the next sync line waits that.
TEST_F(SyncLinesTest, LearnsTheBridgesPaceFromSyncAnswers) {
    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(300).element, kTamarindIdentify);
    EXPECT_EQ(ResendAt(301), 1300u);
    EXPECT_EQ(At(1300).element, kTamarindGpio);
    EXPECT_EQ(ResendAt(1301), 3300u);  // doubled
    Arrives(kTamarindRmi, 2500, 4);
    // 1500 ms after the gpio line, no slower than that: S 1500, V 750, the wait
    // 4500, doubled once.
    Arrives(kTamarindIdentify, 2800);
    EXPECT_EQ(ResendAt(2801), 1300u + 2 * 4500);
    // The latest line's answer, 2500 ms after it: S 1625, V 812.5, the wait 4875.
    Arrives(kTamarindGpio, 3800);
    EXPECT_EQ(At(3801).step, Step::kReady);

    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(4300).step, Step::kSend);
    EXPECT_EQ(ResendAt(4301), 4300u + 4875);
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

// A call that cannot wait for an answer as long as the bridge's answers
// typically take (the lesser of the last two) and an eighth more sends no
// request; the first call, and one after the bridge went unasked for the wait
// before any doubling, send all the same; one slow answer does not count.
TEST_F(SyncLinesTest, ACallThatCannotWaitForTheAnswerSendsNoRequest) {
    EXPECT_TRUE(sync_.MaySend(0, 1));  // nothing heard yet
    sync_.Heard(700);
    sync_.Heard(700);  // S 700, V 262.5: the wait 1750; a call needs 787
    ReadGaveUp();
    sync_.Asked(1000);
    EXPECT_FALSE(sync_.MaySend(1500, 2286));
    EXPECT_FALSE(sync_.MaySend(1500, 2200));  // the answer's time, but no room
    EXPECT_FALSE(sync_.MaySend(2749, 2749 + 786));
    EXPECT_TRUE(sync_.MaySend(2750, 2750 + 1));  // unasked for the wait
    EXPECT_TRUE(sync_.MaySend(1500, 2287));
    // A sync line goes whatever the call has left: its answer serves the next call.
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    const SyncLines::Next next = sync_.Decide(ledger_, kTamarindRmi, 1500, 1600);
    ASSERT_EQ(next.step, Step::kSend);
    sync_.Sent(ledger_, next.element, 1500);
    EXPECT_FALSE(sync_.MaySend(1600, 2386));  // asked again at 1500
    EXPECT_TRUE(sync_.MaySend(1600, kNever));
    sync_.Heard(9000);
    EXPECT_TRUE(sync_.MaySend(1600, 2387));  // one slow answer does not count
    sync_.Heard(9000);
    EXPECT_FALSE(sync_.MaySend(1600, 2387));  // two do
}

// A sync line goes after a line whose answer is overdue only when the call can
// still wait for that sync line's answer: a call about to time out just times
// out (its line owed), rather than take a refusal of the sync line that came
// within its last millisecond as the line's answer lost.
TEST_F(SyncLinesTest, ASyncLineFollowsAnOverdueLineOnlyWhereItsCallCanWaitForItsAnswer) {
    struct Case {
        uint64_t heard;  // each of the last two answers took this long (0: none heard)
        uint64_t now;
        uint64_t deadline;
        bool probe;
    };
    const Case cases[] = {
        {0, 1000, kNever, true},   {0, 1000, 1000, false}, {0, 1000, 1001, false},
        {0, 1000, 1010, false},    {0, 1000, 1011, true},  {1, 1000, 1005, false},
        {700, 1000, 1700, false},  {700, 1000, 1701, true}, {700, 1000, kNever, true},
        {700, 2000, 1000, false},  // past its time-out
    };
    for (const Case& c : cases) {
        SyncLines sync;
        if (c.heard != 0) {
            sync.Heard(c.heard);
            sync.Heard(c.heard);
        }
        EXPECT_EQ(sync.ProbeMayWait(c.now, c.deadline), c.probe)
            << "answers " << c.heard << " ms, at " << c.now << " with the time-out at " << c.deadline;
    }
}

// A request's line waits for its answer the clock's wait; taken as lost, the
// wait doubles until an answer of the latest sync line comes.
TEST_F(SyncLinesTest, ALostAnswerDoublesTheWait) {
    EXPECT_EQ(sync_.AnswerWaitMs(), SyncLines::kFloorMs);
    sync_.Heard(100);  // S 100, V 50: the floor
    EXPECT_EQ(sync_.AnswerWaitMs(), SyncLines::kFloorMs);
    ReadGaveUp();
    sync_.Lost();
    EXPECT_EQ(sync_.AnswerWaitMs(), 2 * SyncLines::kFloorMs);
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(1000).element, kTamarindIdentify);
    EXPECT_EQ(ResendAt(1001), 1000 + 2 * SyncLines::kFloorMs);
    Arrives(kTamarindIdentify, 1010);
    EXPECT_EQ(sync_.AnswerWaitMs(), SyncLines::kFloorMs);
}

// A quick bridge went silent: one call's lines doubled the wait, the last
// sent just before the call ended. Once the bridge answers again, the next call
// sends its first sync line as soon as the latest is overdue at the bridge's
// typical pace (not after the doubled wait), that line doubles nothing, and the
// call is back in step within a few round trips.
TEST_F(SyncLinesTest, AFreshCallAfterASilenceSendsItsFirstLineAtTheTypicalPace) {
    sync_.Heard(2);
    sync_.Heard(2);
    ReadGaveUp();
    sync_.Lost();  // the read's answer was lost: the wait 2000
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(1000).step, Step::kSend);
    EXPECT_EQ(ResendAt(1001), 3000u);
    EXPECT_EQ(At(3000).step, Step::kSend);  // the call ends at its time-out
    EXPECT_EQ(sync_.AnswerWaitMs(), 4000u);

    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(ResendAt(3001), 3002u);  // overdue at the typical 2 ms
    uint64_t now = 3010;
    SyncLines::Next next = At(now);
    ASSERT_EQ(next.step, Step::kSend);
    EXPECT_EQ(sync_.AnswerWaitMs(), 4000u);  // not doubled again
    for (int line = 1; next.step == Step::kSend && line <= 3; ++line) {
        Arrives(next.element, now += 2);
        next = At(now);
    }
    EXPECT_EQ(next.step, Step::kReady);
    EXPECT_LE(now, 3020u);

    // A call that has sent a line waits the wait; a slower bridge's latest line
    // is waited for as long as its answers typically take.
    SyncLines slow;
    slow.Heard(700);
    slow.Heard(700);
    OwedLines owed;
    owed.Sent(OwedLines::Line{kTamarindRmi, 4, false});
    ASSERT_FALSE(slow.Begin(owed, kTamarindRmi));
    SyncLines::Next first = slow.Decide(owed, kTamarindRmi, 100, kNever);
    ASSERT_EQ(first.step, Step::kSend);
    slow.Sent(owed, first.element, 100);
    EXPECT_EQ(slow.Decide(owed, kTamarindRmi, 200, kNever).until, 100u + 1750);
    ASSERT_FALSE(slow.Begin(owed, kTamarindRmi));
    EXPECT_EQ(slow.Decide(owed, kTamarindRmi, 200, kNever).until, 800u);
    EXPECT_EQ(slow.Decide(owed, kTamarindRmi, 800, kNever).step, Step::kSend);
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

// A silent bridge: the sync lines of one call double the wait. The next call
// sends a sync line at once all the same (no answer has told the bridge's pace,
// so its answers may be due at once): a bridge that answers again is heard
// within a short time-out. It sends one such line only, without doubling the
// wait; its second line waits the doubled wait.
TEST_F(SyncLinesTest, ANewCallAsksABridgeUnaskedForTheWaitBeforeAnyDoubling) {
    ReadGaveUp();
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    EXPECT_EQ(At(0).step, Step::kSend);
    EXPECT_EQ(At(1000).step, Step::kSend);
    EXPECT_EQ(At(3000).step, Step::kSend);
    const uint64_t doubled = ResendAt(3001);
    EXPECT_EQ(doubled, 3000u + 4 * SyncLines::kFloorMs);
    // The next call, 500 ms after the latest line, sends at once.
    ASSERT_FALSE(sync_.Begin(ledger_, kTamarindRmi));
    const SyncLines::Next early = sync_.Decide(ledger_, kTamarindRmi, 3500, 3500 + 2000);
    ASSERT_EQ(early.step, Step::kSend);
    sync_.Sent(ledger_, early.element, 3500);
    // Its second line waits the doubled wait, which that line did not double.
    EXPECT_EQ(ResendAt(3501), 3500u + 4 * SyncLines::kFloorMs);
}

// The ledgers a request's watch is tried on, and what it may meet next.
enum class WatchedLedger { kProbe, kFull, kIdentifyRefused };
enum class WatchEvent { kTime, kProbeAnswered };

// An arrival of element, accounted for by the ledger and then the sync lines.
void Arrive(OwedLines& ledger, SyncLines& sync, uint32_t element, bool refusal, uint64_t now) {
    const OwedLines::Accounted accounted =
        ledger.Arrived(OwedLines::Arrival{element, 0, refusal}, OwedLines::kNoLine, OwedLines::Pace::kUsual);
    sync.Arrived(ledger, accounted, element, now);
}

void WatchOneLine(WatchedLedger kind, bool once, uint64_t deadline, const std::vector<WatchEvent>& events) {
    constexpr const char* kLedgerNames[] = {"a sync line may go", "ledger full", "identify refused"};
    std::string what = std::string(kLedgerNames[static_cast<int>(kind)]) +
                       (once ? ", once" : ", repeatable") + ", deadline " +
                       (deadline == kNever ? "none" : std::to_string(deadline)) + ", events:";
    for (WatchEvent e : events) what += e == WatchEvent::kTime ? " time" : " answer";
    SyncLines sync;
    OwedLines ledger;
    sync.Heard(2);
    sync.Heard(2);
    uint32_t element = kTamarindRmi;
    if (kind == WatchedLedger::kIdentifyRefused) {
        // In step through a gpio line after the identify line was refused.
        element = kTamarindGpio;
        sync.Sent(ledger, kTamarindIdentify, 0);
        Arrive(ledger, sync, kTamarindError, true, 0);
        sync.Sent(ledger, kTamarindGpio, 0);
        Arrive(ledger, sync, kTamarindGpio, false, 0);
        ASSERT_TRUE(ledger.Ready(element)) << what;
    }
    const size_t lines = kind == WatchedLedger::kFull ? OwedLines::kCapacity - ledger.Kept() : 1;
    for (size_t i = 0; i < lines; ++i) ledger.Sent(OwedLines::Line{element, 4, false});
    ASSERT_EQ(ledger.Full(), kind == WatchedLedger::kFull) << what;
    ASSERT_EQ(ledger.NextSync(element) == OwedLines::kNoSync, kind == WatchedLedger::kIdentifyRefused)
        << what;

    const uint64_t wait = sync.AnswerWaitMs();
    ASSERT_EQ(wait, SyncLines::kFloorMs) << what;
    SyncLines::AnswerWatch watch(0, wait, once);
    uint64_t now = 0;
    uint32_t probe = OwedLines::kNoSync;
    bool probeAnswered = false;
    std::optional<uint64_t> lostAt;
    // Watches until the call waits or its answer is lost (a call near its
    // time-out looks again until that ends it: a few turns show it).
    auto look = [&] {
        for (int turn = 0; turn < 4 && !lostAt; ++turn) {
            const SyncLines::WatchNext next = sync.Watch(ledger, watch, element, now, deadline);
            if (next.step == SyncLines::Watched::kProbe) {
                EXPECT_EQ(probe, OwedLines::kNoSync) << what << ": a second sync line";
                probe = next.element;
            } else if (next.step == SyncLines::Watched::kLost) {
                lostAt = now;
            } else if (next.step == SyncLines::Watched::kWait) {
                return;
            }
        }
    };
    for (WatchEvent e : events) {
        if (lostAt) break;
        if (e == WatchEvent::kTime) {
            now = std::max(now, watch.lostAt);
        } else if (probe != OwedLines::kNoSync && !probeAnswered) {
            probeAnswered = true;
            Arrive(ledger, sync, probe, false, ++now);
        }
        look();
        EXPECT_LE(sync.AnswerWaitMs(), 2 * wait) << what << ": doubled twice";
    }
    if (!lostAt) return;
    if (!probeAnswered) {
        EXPECT_EQ(sync.AnswerWaitMs(), 2 * wait) << what;
    }
    if (probe == OwedLines::kNoSync) {
        EXPECT_EQ(*lostAt, once ? 4 * wait : wait) << what;
    }
    if (kind == WatchedLedger::kProbe) {
        EXPECT_NE(probe, OwedLines::kNoSync) << what << ": lost with no sync line to tell";
    }
}

// A request's line whose answer does not come, watched over every short
// sequence of what may happen next (its watch's time comes, the sync line sent
// after it is answered): on a ledger where a sync line may follow it, and on
// ones where none may (the ledger full; identify refused with gpio the line's
// own element), for a line carried out at most once and a repeatable one, with
// time-outs that do and do not leave room for a sync line's answer. The wait
// never doubles twice for the one line, and an answer taken as lost with no
// sync answer heard leaves it doubled once; a line that goes at most once,
// with no sync line to tell, is given four times the wait first.
TEST(SyncLinesWatch, OneLostAnswerDoublesTheWaitOnce) {
    constexpr size_t kLongest = 4;
    std::vector<std::vector<WatchEvent>> sequences = {{}};
    for (size_t i = 0; i < sequences.size(); ++i) {
        if (sequences[i].size() == kLongest) continue;
        for (WatchEvent e : {WatchEvent::kTime, WatchEvent::kProbeAnswered}) {
            std::vector<WatchEvent> longer = sequences[i];
            longer.push_back(e);
            sequences.push_back(longer);
        }
    }
    for (WatchedLedger kind : {WatchedLedger::kProbe, WatchedLedger::kFull, WatchedLedger::kIdentifyRefused})
        for (bool once : {true, false})
            for (uint64_t deadline : {kNever, uint64_t{1005}, uint64_t{3000}, uint64_t{4005}})
                for (const std::vector<WatchEvent>& events : sequences)
                    WatchOneLine(kind, once, deadline, events);
}

}  // namespace sync_lines_test
