#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The lines sent to the bridge whose answers are not accounted for, and every
// explanation of what has arrived since the engine was last in step. No I/O, no
// clock, no lock: the engine calls it under its reply lock.
//
// The rule:
// - The bridge answers the lines it receives in order, one answer each. An answer
//   may be lost, come any time later, or come twice (right after itself). A stray
//   line may come anywhere and look like ok, an error, an unknown element, an
//   unreadable line or data, never like identify or gpio.
// - An explanation says, for what arrived, which line each arrival answered (or
//   that it was a stray or a doubled sync answer) and which lines lost theirs.
// - An arriving line reaches the waiting call only when every explanation gives it
//   to that call's line; when only some do, the call fails at once; otherwise it
//   reaches no call. Every explanation is kept either way.
// - A request's line goes out only when every explanation agrees that every
//   earlier line is done, and no doubled sync answer could pass for its answer.
// - Nothing here knows the time: a time-out ends a wait and nothing else.
class OwedLines {
  public:
    // A line every arrival fits (a raw request, whose reply is taken whole).
    static constexpr uint32_t kAnyElement = 0xFFFFFFFFu;
    // A line whose answer carries no length that tells it from another's.
    static constexpr uint32_t kAnyLength = 0xFFFFFFFFu;
    // The code of an arrival that could not be read (unparsable or over-long).
    static constexpr uint32_t kUnreadable = 0xFFFFFFFEu;
    // Lines kept at most: past it no line goes out until explanations agree.
    static constexpr size_t kCapacity = 256;
    static constexpr uint64_t kNoLine = UINT64_MAX;

    struct Line {
        uint32_t code;    // the element that answers it, or kAnyElement
        uint32_t length;  // the data bytes its answer carries, or kAnyLength
        bool sync;        // a line sent only to get back in step
    };
    struct Arrival {
        uint32_t code;    // its element (0: one no line is answered with), or kUnreadable
        uint32_t length;  // the data bytes it carries
        bool refusal;     // an error element, or an element with an error code
    };
    enum class Verdict {
        kNoCall,    // the waiting call goes on waiting
        kCall,      // every explanation gives it to the waiting call's line
        kFailCall,  // some do, some do not: the waiting call fails at once
        // The waiting call's line is the only one owed in every explanation, yet
        // not every one gives this line to it: the call judges it as its first
        // reply (a stray or a damaged answer fails there), the explanations stay.
        kJudge,
    };

    OwedLines();

    // A new connection: nothing owed, in step.
    void Reset();
    // No room for another line.
    bool Full() const { return next_ - base_ >= kCapacity; }
    // Books a line about to go out; returns its serial. Not when Full.
    uint64_t Sent(const Line& line);
    // Accounts for an arriving line. waited: the serial of the line a call waits
    // on, or kNoLine.
    Verdict Arrived(const Arrival& arrival, uint64_t waited);

    // Every explanation has every line done.
    bool InStep() const;
    // In step, and no doubled sync answer still to come could pass for the
    // answer of a request answered by requestCode.
    bool Ready(uint32_t requestCode) const;
    // The sync element (identify or gpio) to send next before a request answered
    // by requestCode: one that no explanation still owes a line of (rather not
    // the request's own), else that of the latest sync line again, until the
    // other one is free.
    uint32_t NextSync(uint32_t requestCode) const;
    // Every explanation has the latest sync line done (answered or lost).
    bool LatestSyncDone() const;
    // Since the latest sync line went out, a line came that may be its answer: on
    // a sound link no other answer is coming, so the next may go out.
    bool LatestSyncMayBeAnswered() const { return latestAnswered_; }
    // Refusals that may answer the latest sync line have come for both sync
    // elements, and no answer that may be its own element's since: while the
    // bridge refuses both, calls fail with its refusal (stray error lines may pass
    // for that too: the call fails, and the lines it sent stay few).
    bool BothSyncRefused() const;
    // A new call starts counting refusals afresh (the bridge may have stopped).
    void ForgetRefusals() { refusedIdentify_ = refusedGpio_ = 0; }

    size_t Kept() const { return static_cast<size_t>(next_ - base_); }
    size_t Explanations() const { return states_.size(); }

  private:
    struct State {
        uint64_t p;  // the first line not yet accounted for
        bool a;      // line p - 1 was answered (its answer may come twice)
    };
    enum class Fit { kNone, kExact, kFailing };

    static Fit Fits(const Arrival& x, const Line& line);
    static bool Strayable(const Arrival& x);
    static uint32_t SyncBit(uint32_t code);
    const Line& At(uint64_t serial) const { return ring_[serial % kCapacity]; }
    // The sync line a doubled answer may still come for in this explanation.
    const Line* Doubled(const State& s) const;
    uint64_t MinP() const;
    // Sorts states and moves the distinct ones to the front; their number.
    static size_t Distinct(std::vector<State>& states);

    void Trim();

    std::vector<Line> ring_;
    uint64_t base_ = 0;  // the oldest line kept
    uint64_t next_ = 0;  // the serial the next line gets
    std::vector<State> states_;
    std::vector<State> scratch_;  // room to work in, kept to spare allocations
    uint64_t latestSync_ = kNoLine;
    uint32_t latestSyncCode_ = 0;
    bool latestAnswered_ = false;
    static constexpr uint32_t kRefusalsOfEach = 1;
    uint32_t refusedIdentify_ = 0;
    uint32_t refusedGpio_ = 0;
    uint32_t RefusedElements() const;
};
