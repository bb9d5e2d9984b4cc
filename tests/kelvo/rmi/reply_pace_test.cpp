#include "kelvo/rmi/reply_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The device's pace, driven through every sequence of up to four read replies
// from a set of times around the rule's edges, and the resend waits it gives.
namespace reply_pace_test {

using kelvo::ReplyPace;

// Reply times around the edges: under and over the slow-module mark, and
// pairs of them three quarters apart.
constexpr uint64_t kTimes[] = {0, 20, 74, 75, 99, 100, 101, 133, 134, 300, 1050, 2500};

// One step: a read's reply came after `ms`, or a report every explanation
// gives to the latest catch-up came within `ms` after it went.
struct Event {
    bool catchUp = false;
    uint64_t ms = 0;
};

void ForEverySequence(size_t most, const std::function<void(const std::vector<Event>&)>& check) {
    std::vector<Event> sequence;
    std::function<void()> grow = [&] {
        if (!sequence.empty()) check(sequence);
        if (sequence.size() == most) return;
        for (bool catchUp : {false, true}) {
            for (uint64_t time : kTimes) {
                sequence.push_back({catchUp, time});
                grow();
                sequence.pop_back();
            }
        }
    };
    grow();
}

std::string Describe(const std::vector<Event>& sequence) {
    std::string text;
    for (const Event& event : sequence) text += (event.catchUp ? "c" : "") + std::to_string(event.ms) + " ";
    return text;
}

TEST(ReplyPace, AQuickReplyIsKeptOwedOnlyAgainstTheModulesTime) {
    long sequences = 0;
    ForEverySequence(4, [&](const std::vector<Event>& events) {
        ++sequences;
        ReplyPace pace;
        // The times on record: the replies not kept owed, and the catch-ups'
        // answers quicker than the module.
        std::vector<uint64_t> record;
        for (size_t i = 0; i < events.size(); ++i) {
            const uint64_t took = events[i].ms;
            // The module's time: the lesser of the last two on record, or the only one.
            std::optional<uint64_t> module;
            if (!record.empty()) {
                module = record.back();
                if (record.size() >= 2) module = std::min(*module, record[record.size() - 2]);
            }
            EXPECT_EQ(pace.ModuleMs(), module) << Describe(events);
            if (events[i].catchUp) {
                pace.LatestAnsweredWithin(took);
                if (module && took < *module) record.push_back(took);
                continue;
            }
            const bool kept = pace.ReadReplied(took);
            if (!module || *module < ReplyPace::kSlowModuleMs) {
                EXPECT_FALSE(kept) << Describe(events) << "at " << i << ": no slow module on record";
            } else {
                EXPECT_EQ(kept, took * 4 < *module * 3) << Describe(events) << "at " << i;
            }
            // A reply as slow as every one before is never kept owed.
            if (std::all_of(events.begin(), events.begin() + static_cast<long>(i),
                            [&](const Event& before) { return before.ms <= took; })) {
                EXPECT_FALSE(kept) << Describe(events) << "at " << i;
            }
            if (!kept) record.push_back(took);
        }
    });
    EXPECT_GT(sequences, 20000);
}

TEST(ReplyPace, OneSlowReplyOnRecordIsTheModulesTime) {
    // A busy host made one reply slow: the next quick ones are kept owed
    // (costing the next read a catch-up, never bytes) until a catch-up's
    // answer surely came as quickly; a second slow reply takes the lesser.
    ReplyPace pace;
    EXPECT_FALSE(pace.ReadReplied(300));
    EXPECT_TRUE(pace.ReadReplied(20));
    EXPECT_EQ(pace.ModuleMs(), 300u);
    EXPECT_TRUE(pace.ReadReplied(20));
    pace.LatestAnsweredWithin(25);
    EXPECT_EQ(pace.ModuleMs(), 25u);
    EXPECT_FALSE(pace.ReadReplied(20));
    EXPECT_FALSE(pace.ReadReplied(400));
    EXPECT_EQ(pace.ModuleMs(), 20u);
}

// A slow module answering in 150 ms; a stray taken at once by one read, then
// by the read after next: the first stray's time never made the module look
// quick, so the second read's answer is kept owed too.
TEST(ReplyPace, AStrayTakenNeverMakesASlowModuleLookQuick) {
    ReplyPace pace;
    pace.ReadReplied(150);
    pace.ReadReplied(151);
    EXPECT_TRUE(pace.ReadReplied(0));
    // The catch-up after it waited behind the read's own late answer.
    pace.LatestAnsweredWithin(152);
    EXPECT_FALSE(pace.ReadReplied(152));
    EXPECT_TRUE(pace.ReadReplied(0));
    EXPECT_EQ(pace.ModuleMs(), 151u);
}

TEST(ReplyPace, CatchUpsWaitAtTheModulesPace) {
    ReplyPace pace;
    // Nothing heard: a lost answer is overdue at once, a copy goes after the floor.
    EXPECT_EQ(pace.CatchUpWaitMs(false, false, false), 0u);
    EXPECT_EQ(pace.CatchUpWaitMs(true, false, true), ReplyPace::kResendFloorMs);
    // A module answering steadily in 1.5 s: a catch-up waits 3 s before a copy goes.
    for (int i = 0; i < 30; ++i) pace.ReadReplied(1500);
    EXPECT_EQ(pace.CatchUpWaitMs(false, false, false), 0u);
    EXPECT_EQ(pace.CatchUpWaitMs(true, false, true), 3000u);
    // Unanswered, the wait doubles, up to the ceiling, for the read sending
    // the copies; a new read may send one once the undoubled wait passed.
    for (int i = 0; i < 10; ++i) pace.Resent();
    EXPECT_EQ(pace.CatchUpWaitMs(true, false, true), ReplyPace::kResendCeilingMs);
    EXPECT_EQ(pace.CatchUpWaitMs(true, false, false), 3000u);
    EXPECT_EQ(pace.WaitMs(), ReplyPace::kResendCeilingMs);
    // One a report may have answered is not resent: the next goes at once
    // from a new read, else after the undoubled wait.
    EXPECT_EQ(pace.CatchUpWaitMs(true, true, false), 0u);
    EXPECT_EQ(pace.CatchUpWaitMs(true, true, true), ReplyPace::kResendCeilingMs);
    // An answer to a catch-up that went more than once may be any copy's: it
    // neither ends the doubling nor tells a time, however long since the first
    // copy went (the waits before the last copy are not the module's).
    pace.CatchUpAnswered(100, 3);
    EXPECT_EQ(pace.WaitMs(), ReplyPace::kResendCeilingMs);
    EXPECT_EQ(pace.SmoothedMs(), 1500u);
    pace.CatchUpAnswered(10000, 3);
    EXPECT_EQ(pace.WaitMs(), ReplyPace::kResendCeilingMs);
    EXPECT_EQ(pace.SmoothedMs(), 1500u);
    // One that went once is its own: the doubling ends, its time counts.
    pace.CatchUpAnswered(1500, 1);
    EXPECT_EQ(pace.Doublings(), 0u);
    EXPECT_EQ(pace.WaitMs(), 3000u);
    // One that came behind a late report of an earlier request is its own,
    // but its time is that report's too: it tells nothing, and the doubling
    // goes on (else a module slower than the wait is chased for ever).
    pace.Resent();
    pace.Resent();
    pace.CatchUpAnswered(std::nullopt, 1);
    EXPECT_EQ(pace.Doublings(), 2u);
    EXPECT_EQ(pace.SmoothedMs(), 1500u);
    EXPECT_EQ(pace.WaitMs(), 12000u);
    // A read's reply tells the pace and ends it.
    pace.ReadReplied(1500);
    EXPECT_EQ(pace.Doublings(), 0u);
    EXPECT_EQ(pace.WaitMs(), 3000u);
}

TEST(ReplyPace, OneSlowAnswerIsForgottenAsQuickOnesCome) {
    ReplyPace pace;
    for (int i = 0; i < 30; ++i) pace.ReadReplied(10);
    EXPECT_EQ(pace.WaitMs(), ReplyPace::kResendFloorMs);
    pace.ReadReplied(20000);
    EXPECT_GT(pace.WaitMs(), 20000u);
    // It does not count as what the answers typically take.
    EXPECT_EQ(pace.TypicalMs(), 10u);
    for (int i = 0; i < 50; ++i) pace.ReadReplied(10);
    EXPECT_EQ(pace.WaitMs(), ReplyPace::kResendFloorMs);
    EXPECT_LT(pace.SmoothedMs(), 50u);
}

TEST(ReplyPace, ARequestGoesOnlyWhenItsCallCanWaitForTheAnswer) {
    ReplyPace pace;
    // Pace unknown: any call sends.
    EXPECT_TRUE(pace.CallMayWait(1, 0));
    for (int i = 0; i < 30; ++i) pace.ReadReplied(700);
    // The answer's time and room for the host's delays.
    EXPECT_TRUE(pace.CallMayWait(787, 0));
    EXPECT_FALSE(pace.CallMayWait(786, 0));
    // A module left unasked for the wait before any doubling is asked all the same.
    EXPECT_FALSE(pace.CallMayWait(10, pace.WaitMs() - 1));
    EXPECT_TRUE(pace.CallMayWait(10, pace.WaitMs()));
    // One slow answer does not count; two do.
    pace.ReadReplied(5000);
    EXPECT_TRUE(pace.CallMayWait(787, 0));
    pace.ReadReplied(5000);
    EXPECT_FALSE(pace.CallMayWait(787, 0));
}

}  // namespace reply_pace_test
