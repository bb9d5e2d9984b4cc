#pragma once

#include <cstdint>
#include <optional>

#include "platform/threads/resend_clock.h"

// How long one HID module takes to answer, as its answers tell, and what the
// device does with it. No I/O and no clock: the device measures and tells.
//
// The rules, as this unit keeps them:
// - The module's time is the lesser of its last two times on record, or its
//   only one while just one is (a busy host that kept the reading thread
//   waiting only ever adds to a reply's time, so of two the lesser is the
//   module's own; with one on record, one slow reply counts as the module's).
//   On record go the read replies not kept owed, and the time within which a
//   catch-up's answer surely came (LatestAnsweredWithin: every explanation
//   gives the report to it), when that is under the module's time: the module
//   answers at least that quickly now.
// - A read whose reply came in under three quarters of the module's time, on a
//   module of kSlowModuleMs or more (TooQuick), keeps its answer owed
//   (ReadReplied): the report it took may be a stray in its answer's place,
//   and the answer must reach no later read. Such a reply is not on record,
//   nor heard by the resend clock: a stray's time is not the module's, and
//   taken as its time it would let the next stray pass as an answer. A
//   module turned quick shows it by a catch-up's answer that surely came
//   quickly. A reply slower than every one before makes no read keep
//   anything; being wrong about a reply costs a catch-up, never bytes. A
//   report as quick after the latest catch-up went may be a stray in place
//   of that catch-up's answer: the device tells the ledger so
//   (OwedReports::Arrival::tooQuick), which keeps the explanation in which
//   it is one.
// - A read's request or a catch-up goes out again only once it went
//   unanswered for WaitMs (platform::ResendClock): the module's smoothed
//   answer time plus the larger of it and four times its variation (read
//   replies and catch-up answers whose time is known), never under
//   kResendFloorMs nor over kResendCeilingMs; one slow answer is forgotten as
//   quick ones come. Each time it goes again the wait doubles, up to the
//   ceiling, whatever the read's time-out. Only an answer whose time is known
//   ends the doubling (Karn's rule): an answer to a catch-up that went more
//   than once may be any copy's, the others' still to come, and tells no
//   time (timed from the first copy it would count the waits before the last
//   copy as the module's, so every lost answer would lengthen every later wait
//   for good); nor does an answer to a catch-up that went once but after
//   which a report of an earlier request came: the module answers in order,
//   so it waited behind that report, whose time is not known (a read that
//   gave up is answered late, after later requests went). Neither ends the
//   doubling: a module slower than the wait keeps being asked less often
//   until one of its answers tells its pace.
// - A call sends a request (a read's or a catch-up) only when it can still
//   wait for the answer as long as the module's recent answers typically took
//   (the lesser of the last two answers whose time is known, so one slow
//   answer does not count) and an eighth more, at most a tenth of a second
//   (CallMayWait: room for the host's own delays, so a call with barely that
//   time left does not give up just before its answer and leave the link out
//   of step for the next one), or when no answer told the pace yet, or
//   when the module went unasked for the wait before any doubling. Otherwise
//   the call ends at once with its time-out and sends nothing: no answer comes
//   that nobody waits for.
// - Out of step, the first catch-up goes at once (a quick module's lost
//   answer is overdue at once, and a slow one's late answer is accounted for
//   whenever it comes, the catch-up's own answer following it).
// - A catch-up a report may have answered is not resent: the next one (of
//   another shape, the ledger says) goes at once from a read that sent none
//   yet, else once the wait passed (the rest of the answers coming
//   meanwhile). Every catch-up after the first one out of step doubles the
//   wait until an answer that is surely a catch-up's own ends the doubling
//   (a report that may be an earlier request's answer tells no catch-up's
//   time), so a module slower than the wait is not chased with a new catch-up
//   before each answer.
// - A read that sent no catch-up yet may send a copy of the latest once the
//   wait before any doubling passed since the latest went: a caller's new read
//   shows it still wants the module, so the first read after a silence gets
//   back in step within a wait of the module's pace (and silence sees one copy
//   per read at most, never more often than that wait).
namespace kelvo {

class ReplyPace {
  public:
    static constexpr uint64_t kSlowModuleMs = 100;
    static constexpr uint64_t kResendFloorMs = 1000;
    static constexpr uint64_t kResendCeilingMs = 64000;

    // A read's reply started to come tookMs after its request went out: whether
    // its answer is kept owed all the same. Records the reply unless so.
    bool ReadReplied(uint64_t tookMs);
    // A report every explanation gives to the latest catch-up came withinMs
    // after it first went: recorded when under the module's time.
    void LatestAnsweredWithin(uint64_t withinMs);
    // Whether a report that came tookMs after a request went is too quick to
    // be sure it is that request's answer (under three quarters of the
    // module's time, on a module of kSlowModuleMs or more).
    bool TooQuick(uint64_t tookMs) const;
    // The module's time; none before a reply came.
    std::optional<uint64_t> ModuleMs() const;

    // A catch-up (or a read's request) goes out again, or another catch-up
    // goes, no answer having told the module's pace since the first.
    void Resent() { clock_.Resent(); }
    // A report that may answer the latest catch-up came tookMs after it went
    // (nothing: it came behind a report of an earlier request, so its own
    // time is not known); `copies`: how many times it went out in all.
    void CatchUpAnswered(std::optional<uint64_t> tookMs, uint32_t copies);
    // How long after the latest request or catch-up went a catch-up may go:
    // catchUpOwed, a catch-up went since the latest read's request; heard, a
    // report that may end the latest catch-up came since it went;
    // sentByThisRead, the read deciding sent one of them.
    uint64_t CatchUpWaitMs(bool catchUpOwed, bool heard, bool sentByThisRead) const;
    // How long a read's request goes unanswered before it goes again.
    uint64_t WaitMs() const { return clock_.WaitMs(); }
    // Whether a call that can wait leftMs more may send a request, the module
    // having gone unasked for unaskedMs.
    bool CallMayWait(uint64_t leftMs, uint64_t unaskedMs) const { return clock_.CallMayWait(leftMs, unaskedMs); }
    std::optional<uint64_t> TypicalMs() const { return clock_.TypicalMs(); }
    std::optional<uint64_t> CallNeedsMs() const { return clock_.CallNeedsMs(); }
    // The device asked the module (a request or a catch-up went out) at atMs
    // of its steady clock; how long it then went unasked at nowMs (as long as
    // can be before anything was asked).
    void Asked(uint64_t atMs) { askedMs_ = atMs; }
    uint64_t UnaskedMs(uint64_t nowMs) const;
    uint32_t Doublings() const { return clock_.Doublings(); }
    uint64_t SmoothedMs() const { return clock_.SmoothedMs(); }

  private:
    void Record(uint64_t ms);

    platform::ResendClock clock_{kResendFloorMs, kResendCeilingMs};
    std::optional<uint64_t> latest_;
    std::optional<uint64_t> before_;
    std::optional<uint64_t> askedMs_;
};

}  // namespace kelvo
