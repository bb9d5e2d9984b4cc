#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The lines sent to the bridge whose answers are not accounted for, and every
// explanation of what has arrived since the engine was last in step. It decides
// whose an arrival is and what the waiting call does with it. No I/O, no clock,
// no lock: the engine calls it under its reply lock, and whatever it knows of
// time it passes in.
//
// The rule, as kept here:
// - The bridge answers the lines it receives in order, one answer each. An answer
//   may be lost or come any time later; a sync line's answer may come twice, the
//   copy right after itself (the chance ends with the next arrival of any kind).
//   A stray line may come anywhere and look like ok, an error, an unknown element,
//   an unreadable line or data, never like identify or gpio.
// - An explanation says where the first line not yet accounted for is. An arrival
//   is the answer of any owed line it fits (the lines between lost), a doubled
//   sync answer, or a stray where a stray can look like it.
// - An arrival reaches the waiting call only when every explanation gives it to
//   the call's line. Where the call's line is the only one owed, some explanations
//   give it the arrival and the others call it a stray, the call judges it (a
//   refusal, a read of another length: it fails there). Where some give it to
//   the call and others to another line or a doubled answer, the call fails at
//   once. An arrival no explanation gives to the call reaches no call: the call
//   goes on waiting. Every explanation is kept in each case.
// - An exact fit is taken for sure only by the call that waits on that line, and
//   only when it did not come sooner than this link has answered (AnswerPace):
//   fitting a line no call waits on, or coming that soon, it is a possible stray
//   too, so the next request gets back in step first.
// - An exact fit for the call that comes later than this link answers (however
//   much later), where the line before has the call's element and length and was
//   taken by its call, may be that line's answer (what its call took was then a
//   stray): the call holds it (kHold), and the explanation in which it was, the
//   call's line still owed, is kept. Should another arrival come that the call's
//   line may take, the first may have been the line before's and the second the
//   call's: the call fails at once. Once the call has waited a grace (a few times
//   this link's pace) with none, it takes what it holds (Keep); the next request
//   gets back in step first. A call whose time-out comes before its grace is
//   over takes nothing (Release) and fails with its time-out. A slow answer (a loaded host, a busy bridge) so
//   costs a grace and a sync line, never the call. A raw request takes the next
//   line whole and holds nothing.
// - A call that fails at once takes nothing for sure: an exact fit for it stays
//   a possible stray too.
// - A call that turns down what it was given (its shape, its step count) gives it
//   back (GiveBack): the explanations in which it was a stray and the call's line
//   still owed are kept again, as every arrival since has moved them.
// - A request's line goes out only when every explanation agrees that every
//   earlier line is done and no doubled sync answer could pass for its answer,
//   but on a bridge that refuses the other sync element (nothing else could end
//   that chance): there a request of the sync element goes out, and an answer
//   that may be the copy fails it at once. Where gpio is refused (a refusal
//   that may answer the latest sync gpio line, none of its answers heard
//   since: a bridge without pins, one updating its own firmware), an
//   identify request also goes out out of step, with no sync line first, when
//   no explanation owes an identify line, may see a doubled identify answer or
//   owes a run of sync lines: its answer can only be its own and passes every
//   earlier line, so it brings the explanations together itself (a sync
//   identify first would leave a doubled answer that could pass for the
//   request's, and nothing that could tell them apart). A late answer of an
//   earlier line that may be its own fails it at once.
// - Sync lines bring the explanations together: an element no explanation owes a
//   line of can only be answered by the new line; an answer of one element passes
//   every line of the other sent before it. A sync line of the element of the
//   newest line, while that line is still owed, joins it in one entry ("any number
//   of answers of this element may come"), so no silence or run of refusals fills
//   the ledger. A refused element is left for the other; where only an element
//   some explanation still owes a line of is left, nothing can tell how many of
//   its answers are still to come, and no sync line is asked for.
// - Only an identify or gpio arrival that may answer a sync line is heard (strays
//   never look like one).
// The limits (TCP and USB deliver each line once, so they never make these
// lines): a line that fits a waiting call exactly and arrives on its own (not
// sooner than this link has answered) is that call's, and so is a copy of the
// reply of the request before it. So, where the line before is of the same
// shape and its call took such a line, that line's own answer is taken by the
// call when it comes at this link's pace after the call's line, and the call's
// own answer then reaches the next call of that shape the same way, and so on,
// for as long as calls follow one another (reads of one length, pin reads): on
// a bridge answering in 300 ms, one exact fit 140-170 ms after a read's line,
// or a copy of a read's reply 140-170 ms after it, made every later
// back-to-back read of that length return the read before's bytes (31 of 31,
// 33 of 33) until the caller paused (the last answer then comes with no call
// waiting: a stray, costing nothing). Also taken: that answer when no arrival
// the call may take follows it within the grace (the bridge held the call's
// own answer back, replaced or lost it: the next request gets back in step
// first), or when the call is a raw request; a copy of a sync answer before a
// raw request. On a bridge that refuses the other sync element (one without
// pins, one updating its own firmware), a request of the sync element right
// after a sync line of it was answered fails, and once an answer of that
// element was lost, nothing can tell whether it is still to come: the first
// call that meets the refusal with no sync line left waits for the latest
// line's answer as long as a further line would have waited (SyncLines: the
// bridge's smoothed answer time plus the larger of it and four times its
// variation, doubled for each line that followed an unanswered one; its
// time-out ends it first when shorter) and fails with the refusal,
// and every later call asks once more and fails with the refusal at once
// (RefusedForGood), until an answer of that element is heard or the engine
// starts afresh (Reset). When a line goes out, and when a call stops waiting
// (its time-out, or its answer taken as lost for the call, the line still owed
// here), is not this ledger's to say: tplxapi/engine/sync_lines.h. A clock
// never takes a line as answered or lost here, nor decides whose an arrival is.
class OwedLines {
  public:
    // A line every arrival fits (a raw request, whose reply is taken whole).
    static constexpr uint32_t kAnyElement = 0xFFFFFFFFu;
    // A line whose answer carries no length that tells it from another's.
    static constexpr uint32_t kAnyLength = 0xFFFFFFFFu;
    // The element of an arrival that could not be read (unparsable or over-long).
    static constexpr uint32_t kUnreadable = 0xFFFFFFFEu;
    // Lines kept at most: past it no line goes out.
    static constexpr size_t kCapacity = 256;
    static constexpr uint64_t kNoLine = UINT64_MAX;
    // Sync lines one call sends at most.
    static constexpr uint32_t kSyncLinesPerCall = 16;
    // No sync line can bring the explanations together (NextSync).
    static constexpr uint32_t kNoSync = 0;

    struct Line {
        uint32_t element;  // the element that answers it, or kAnyElement
        uint32_t length;   // the data bytes its answer carries, or kAnyLength
        bool sync;         // a line sent only to get back in step
    };
    struct Arrival {
        uint32_t element;  // its element (0: one no line is answered with), or kUnreadable
        uint32_t length;   // the data bytes it carries
        bool refusal;      // an error element, or an element (or a step) with an error code
    };
    enum class Verdict {
        kNoCall,    // reaches no call: the waiting call goes on waiting
        kCall,      // reaches the waiting call, which judges it
        kFailCall,  // may be the call's answer or not: the call fails at once
        kHold,      // reaches the waiting call, which keeps it after a grace (Keep)
    };
    // How soon an arrival came after the waited line went out, against this
    // link's pace (AnswerPace).
    enum class Pace {
        kUsual,
        kEarly,  // sooner than this link has answered
        kSlow,   // later than this link answers, not far later
        kLate,   // far later than this link has answered (held like kSlow)
    };
    struct Accounted {
        Verdict verdict;
        bool heard;           // an identify or gpio arrival that may answer a sync line
        bool refusesLatest;   // a refusal that may answer the latest sync line
    };

    OwedLines();

    // A new link that can bring no line of the one before (a new socket):
    // nothing owed, in step. A link that may (a USB pipe) keeps the ledger.
    void Reset();
    // No room for another line.
    bool Full() const { return next_ - base_ >= kCapacity; }
    // Books a line about to go out; returns its serial (a sync line joining the
    // entry of the one before returns that one's). Not when Full.
    uint64_t Sent(const Line& line);
    // Accounts for an arriving line. waited: the serial of the line a call waits
    // on, or kNoLine; pace: how soon it came after the waited line went out.
    // While a call holds an arrival, waited is still its line.
    Accounted Arrived(const Arrival& arrival, uint64_t waited, Pace pace);
    // The call that holds an arrival (kHold) waited its grace with no other it
    // may take, and takes it.
    void Keep();
    // The call that holds an arrival reached its time-out before its grace was
    // over: nothing told the arrival from the line before's answer, and the
    // call takes nothing (it may have been the line before's, the call's, or a
    // stray).
    void Release();
    // The call that was given the latest arrival turned it down. Only until the
    // next line goes out.
    void GiveBack();
    // What the call does with what reached it: keeps it when it is the line's
    // element, or a bare ok where the line asks for no data, without an error
    // code of its own (the data length is the transaction's to check).
    static bool Accepts(const Line& line, uint32_t element, bool errorCode);

    // Every explanation has every line done.
    bool InStep() const;
    // In step, and no doubled sync answer still to come could pass for the
    // answer of a request answered by requestElement (unless the bridge refuses
    // the other sync element: see the rule); or, for an identify while gpio is
    // refused, nothing owed or doubled could pass for its answer.
    bool Ready(uint32_t requestElement) const;
    // The sync element (identify or gpio) to send next before a request answered
    // by requestElement; kNoSync when none can bring the explanations together.
    uint32_t NextSync(uint32_t requestElement) const;
    // Every explanation has the latest sync line done (answered or lost).
    bool LatestSyncDone() const;
    // Since the latest sync line went out, a line came that may be its answer.
    bool LatestSyncMayBeAnswered() const { return latestMayBeAnswered_; }
    // Refusals that may answer the latest sync line came for both elements, and
    // no answer of either since (stray errors, and an earlier line's refusal, may
    // pass for them too: the call fails with the refusal, a later one tries again).
    bool BothSyncRefused() const { return refused_ == kBothElements; }
    // The call ends on the refusal (NextSync has no line left): it is kept until
    // an answer of that element is heard.
    void EndedOnRefusal() { refusedBefore_ |= refused_; }
    // The element refused in this call is one an earlier call ended on, with no
    // answer of it heard since: the bridge refuses it for good, as far as
    // anything can tell, and where NextSync has no line left the call fails at
    // once with the refusal instead of waiting for an answer (each call still
    // asks again).
    bool RefusedForGood() const { return (refused_ & refusedBefore_) != 0; }
    // A new call asks the bridge afresh (it may have stopped refusing); so
    // does one that has sent no sync line yet, whatever refusals of earlier
    // calls' lines came meanwhile.
    void ForgetRefusals() { refused_ = 0; }

    size_t Kept() const { return static_cast<size_t>(next_ - base_); }
    size_t Explanations() const { return explanations_.size(); }

  private:
    struct Explanation {
        uint64_t firstOwed;    // the first line whose answer is not accounted for
        bool answerMayRepeat;  // the line before firstOwed is a sync line just answered
    };
    struct Entry {
        Line line;
        bool run;  // sync lines of one element joined: any number of answers may come
        bool takenByCall;  // a call took an arrival for it
    };
    enum class Fit { kNone, kExact, kFailing };
    struct Tally {
        bool forCall = false;
        bool forOther = false;  // another line's answer, or a doubled one
        bool stray = false;
        bool heard = false;
        bool answersLatest = false;
    };
    static constexpr uint32_t kBothElements = 3;

    static Fit Fits(const Arrival& x, const Entry& entry);
    static bool Strayable(const Arrival& x);
    static uint32_t SyncBit(uint32_t element);
    const Entry& At(uint64_t serial) const { return ring_[serial % kCapacity]; }
    Entry& At(uint64_t serial) { return ring_[serial % kCapacity]; }
    // SyncBit of each element some explanation still owes a line of, or may see a
    // doubled answer of: an arrival of such an element may be that answer.
    uint32_t OwedSyncElements() const;
    // Some explanation still owes a run of sync lines.
    bool OwesRun() const;
    // The sync element whose answer may come once more in this explanation, or 0.
    uint32_t DoubledElement(const Explanation& e) const;
    // Moves every explanation of from by the arrival into to. callMayTake: an
    // exact fit for the waiting call may be taken for sure (see Arrived).
    void Step(const std::vector<Explanation>& from, const Arrival& x, uint64_t waited, Pace pace, bool callMayTake,
              std::vector<Explanation>* to, Tally* tally) const;
    // Moves a kept set of explanations by an arrival no call waits on.
    void Move(std::vector<Explanation>* explanations, const Arrival& x);
    // The arrival may be the answer of the line before the waited one, a line of
    // the same shape whose call took a line that fits it exactly.
    bool MayAnswerLineBefore(const Arrival& x, uint64_t waited) const;
    // Sorts explanations and drops the repeated ones.
    static void Distinct(std::vector<Explanation>* explanations);
    void Trim();

    std::vector<Entry> ring_;
    uint64_t base_ = 0;  // the oldest line kept
    uint64_t next_ = 0;  // the serial the next line gets
    std::vector<Explanation> explanations_;
    // While a call judges what it was given: the explanations in which that was
    // a stray, moved by every arrival since.
    std::vector<Explanation> ifGivenBack_;
    // A call holds an arrival (kHold).
    bool holding_ = false;
    // Room to work in, kept to spare allocations.
    std::vector<Explanation> scratch_;
    std::vector<Explanation> givenBackScratch_;
    uint64_t latestSync_ = kNoLine;
    uint32_t latestSyncElement_ = 0;
    bool latestMayBeAnswered_ = false;
    uint32_t refused_ = 0;  // SyncBit of each element refused since
    // SyncBit of each element an earlier call ended on the refusal of, none of its answers heard since.
    uint32_t refusedBefore_ = 0;
};

// How soon this link answers, for the ledger's "came sooner than this link has
// answered": sooner than half the quicker of the last two answers calls kept,
// by more than a margin (so the jitter of a fast link never counts), once two
// have been kept since the pace began or last started again (one alone may be
// slowed by what came before it: a connection's set-up, a loaded host); for
// "far later than this link has answered": later than four times the quicker
// of them plus a margin of its own (held like a slow one; it counts for the
// pace once its call has it); and for "later than this link answers": later
// than twice the quicker plus a small margin.
// A call holds such an answer for twice the quicker plus a margin of its own:
// a bridge writes the answers of two lines it already has back to back.
// Durations in any unit the caller keeps to; no clock here.
class AnswerPace {
  public:
    struct Margins {
        uint64_t early = 0;
        uint64_t late = 0;
        uint64_t slow = 0;
        uint64_t hold = 0;
    };
    AnswerPace() = default;
    explicit AnswerPace(const Margins& margins) : margins_(margins) {}
    bool Early(uint64_t took) const;
    bool Late(uint64_t took) const;
    bool Slow(uint64_t took) const;
    OwedLines::Pace Of(uint64_t took) const;
    // How long a call holds an answer that came slow (OwedLines::Verdict::kHold).
    uint64_t HoldFor() const;
    // An answer a call kept (the engine never tells one the bridge held on
    // purpose, which says nothing of the link). One that came early moves the pace only once such
    // answers keep coming (the link got faster: the pace starts again from the
    // slower of them), so a stray that came early never makes the next one look
    // on time.
    void Took(uint64_t took);

  private:
    static constexpr uint32_t kRecent = 2;
    static constexpr uint32_t kEarlyToTrust = 2;
    static constexpr uint64_t kLateTimes = 4;
    static constexpr uint64_t kSlowTimes = 2;
    static constexpr uint64_t kHoldTimes = 2;
    uint64_t Quickest() const;
    Margins margins_;
    uint64_t recent_[kRecent] = {};
    uint32_t count_ = 0;  // answers in recent_ (up to kRecent)
    uint32_t nextSlot_ = 0;
    uint64_t slowestEarly_ = 0;
    uint32_t earlyInARow_ = 0;
};
