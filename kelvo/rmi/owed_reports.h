#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The read requests whose reports the library has not accounted for, and whose
// a report is. No I/O, no clock.
//
// The rule, as this unit keeps it:
// - The module answers its read requests in order. Each answer comes in one or
//   more reports whose count bytes add up to the request's count, each at most
//   the expected chunk (the data a whole report carries, or what is left);
//   where the count byte tells nothing a report is a whole chunk. An answer may
//   come whole, cut short (its later reports missing), spoilt on the way (a
//   report cut or over-long, taken as a whole chunk of it), or not at all, and
//   at any time later.
// - An explanation of the reports that came since the link was last in step
//   gives each one to the next report of an owed request, or, where it fits
//   none, takes it as a stray or a spoilt report of any request that may come
//   next. A cut report (its count unknown) at a place may also be a piece of
//   that answer that is not its last: the rest goes on inside it (CutPiece).
//   Where catch-ups tell by their bytes (pairs), a report whose count is
//   above the chunk of a place that may come next is also that place's report
//   spoilt (its count byte over-long), whatever else it fits, unless that
//   place is a catch-up sent more than once (any number of its answers may
//   come). Where catch-ups tell by lengths, it is not: a catch-up longer than
//   every owed report would then look like the answer of the one before,
//   spoilt; a report with an over-long count that fits elsewhere is taken
//   there. A report reaches a read (the newest read's request, whether catch-ups
//   went after it or not) only when every explanation gives it to the same
//   place of that read's answer; a report some explanation gives to that read
//   otherwise fails it at once; any other report reaches no read. No clock
//   takes a report as lost or decides whose it is.
// - The link is in step when every explanation has every request answered; a
//   read's request goes out only then. In step, a read takes its reports as
//   they come: a smaller count is part of its answer and it waits for the
//   rest; a count above the expected chunk fits nothing and fails it. A count
//   above every chunk that may come next is marked overLong: the device fails
//   the read under way with it, in step or not.
// - Catch-up reads bring the explanations together. They read only the Page
//   Description Table's first two entries and its properties byte (0xE3-0xEF),
//   which reading does not change. Where the count byte tells lengths and one
//   fits: one read whose length no owed report can have. Else a pair of reads
//   a shift apart, seen when a report that may be the pair's first answer is
//   followed by the same bytes shifted, the shift one no two owed reports can
//   show. Where a caller's read over those registers (a host sending register
//   numbers alone) leaves no such shift, since a piece of its answer may
//   start anywhere, the pair goes all the same and is seen only when no
//   explanation of the two reports puts them its shift apart otherwise (the
//   previous one a piece of another answer). The other way round too: right
//   after the report taken as a pair's first whole answer, a report that does
//   not show its bytes shifted is not the second's answer, so a stray between
//   the two cannot pass for it and let a read's request go before the
//   second's answer; nor can a report after reports that fitted no place
//   there: it shows the bytes of the report taken as the first. A report that
//   fitted no place may itself be a pair's first answer (a stray may have been
//   taken for it before): it and the next one may show the pair. A report
//   whose count byte says nothing right after one that said a smaller count
//   may be the rest of that one's answer, from anywhere in it: it shows no
//   pair with the report after it. Bytes that
//   repeat tell nothing: when a report that may be the latest pair's first
//   answer repeats at its shift, TableRepeats says so (the device fails the
//   read rather than read other registers).
// - A catch-up sent again while no report that may end it came since it went
//   is the same catch-up: the copies are one owed request of which any number
//   of answers may come. A catch-up of another shape goes out only after such
//   a report came. So the bound counts shapes, not requests, and no silence
//   fills it; past it the latest catch-up is sent again. Nothing owed is
//   forgotten. Once the module answers again, the first read with 6 s sends
//   catch-ups of at most three shapes and succeeds; the exhaustive test checks
//   it for reads off the table's registers. After a read over them, the
//   first pair whose two answers come with no piece of that read's between
//   them brings the link back.
// - A read whose answer is overdue waits on while catch-ups go after it: a
//   report that some explanation, among those that gave the read just the
//   reports held for it so far, gives to its next place is held for it
//   (Verdict::held); the explanations that gave it elsewhere no longer agree
//   with what is held. The read's answer is the held reports once every
//   explanation has that read's request behind it, every one agrees and the
//   held reports fill its count (HeldAnswer kComplete); when none agrees any
//   more, the held reports fall short, or in step some still disagree, the
//   read has nothing sure (kUnsure) and asks again.
// - A report every explanation gives to the latest catch-up (its read's
//   answer, or a pair's second as its bytes show), none taking it for a stray
//   or another request's, is marked latestAnswered: the module answered that
//   catch-up by then, and the device learns from it how quick the module is.
// - A clock may make it more careful, never less: the device may mark a read's
//   answer as still to come (StillMayCome) when it doubts the report it took,
//   and a report as too quick (Arrival::tooQuick) when it came sooner after
//   the latest catch-up went than the module answers: where that catch-up is
//   a pair and an explanation gives the report to its requests or later ones
//   (other than as the pair's second answer shown by its bytes), the
//   explanations in which it is a stray stay too. So a stray in place of a
//   pair's answer (any whole report fits one where the count byte says 0)
//   no longer has that answer taken as come, nor the link as in step while
//   it is still to come; the pair's two answers one after the other still
//   bring the link back however quick. A single catch-up (told by its
//   length) is not doubted: a module turned quick would never be in step.
// - A pair of a new shape is never the shape of a pair whose second read is
//   still owed: where a stray (any whole report fits where count bytes say
//   nothing) was taken for that pair's first answer, its two answers coming
//   later would read as the new pair's, and the link as in step with the new
//   pair's answers still to come.
// Limits (outside what any host can tell; hidraw never makes such reports): a
// report that fits a read exactly and comes in place of its answer is taken by
// it, and where the next read's request goes before that answer comes, the next
// read takes the answer, and so on: every later back-to-back read of that
// length returns the bytes of the read before until the caller pauses long
// enough for an answer to come before the next request. Only a clock tells,
// through StillMayCome, and only where an answer comes in under three quarters
// of the module's time, on a module of 100 ms or more (reply_pace.h): the
// lesser of its last two replies not so doubted, or its only one while just
// one is on record (a busy host that keeps the reading thread waiting only
// adds to a reply's time; with one reply on record, a slow one counts as the
// module's), or a catch-up's answer that surely came quicker (latestAnswered).
// A module that turns slower (110 ms, then 300 ms) chains the same way, and so
// does a stray right after the first slow reply of a module that was quick
// before. A stray report
// smaller than the expected chunk is taken as a piece of the read's answer
// and its bytes are spliced in: a 100-byte read over 62-byte reports returns
// success with 38 stray bytes followed by the first 62 of its own answer, all
// 100 wrong; the rest of that answer reaches the next read the same way when
// that read's request goes before it comes. A report
// the module sends twice (HID transports deliver each report once); bytes of
// other registers that happen to equal a catch-up pair's shifted bytes. The
// ledger knows only this process's requests: every device object of the
// process on one device shares it (device_share.h), but a late report of a
// read another process made is not known.
namespace kelvo {

class OwedReports {
  public:
    // The most shapes of request owed at once (copies of one catch-up count once).
    static constexpr size_t kMostShapes = 32;
    // The registers catch-ups read: [kCatchUpStart, kCatchUpEnd).
    static constexpr uint16_t kCatchUpStart = 0x00E3;
    static constexpr uint16_t kCatchUpEnd = 0x00F0;

    struct Request {
        uint16_t address = 0;
        uint32_t count = 0;
        bool operator==(const Request&) const = default;
    };
    // One catch-up: one read, or a pair (second read `shift` registers after the first).
    struct CatchUp {
        Request first;
        std::optional<Request> second;
        bool operator==(const CatchUp&) const = default;
    };
    struct Arrival {
        // A whole read-data report of the input length.
        bool whole = false;
        // The data count the report says, or nothing (a count byte that tells no length).
        std::optional<uint32_t> count;
        // The report's data: its count bytes, or the whole data area.
        std::span<const uint8_t> data;
        // It came sooner after the latest catch-up went than the module
        // answers (the device's clock): it may be a stray in place of that
        // catch-up's answer.
        bool tooQuick = false;
    };
    struct Verdict {
        enum class Kind { kNoRead, kRead, kFailsRead };
        Kind kind = Kind::kNoRead;
        uint64_t read = 0;    // the read's own number (kRead, kFailsRead)
        uint32_t offset = 0;  // where in the read's answer its data go (kRead)
        // Its count is above every chunk that may come next: no answer sends it.
        bool overLong = false;
        // Where in the newest read's answer it is held (HeldAnswer), when some
        // explanation that gave that read what was held before gives it
        // this place next.
        std::optional<uint32_t> held;
        // Every explanation gives it to the latest catch-up (a pair's second
        // as its bytes show): the module answered that catch-up by now.
        bool latestAnswered = false;
    };
    // Whether what was held for a read (Verdict::held) is its answer.
    enum class Held {
        kPending,   // some explanation may still give it more, or be told apart by what comes
        kComplete,  // every explanation gave it the held reports, and they fill its answer
        kUnsure,    // none gives it just the held reports and more can come, or in step some gave it others
    };

    // perReport: data bytes a whole report carries. Forgets everything (a new device).
    void Reset(uint32_t perReport);
    // The module's reports now carry perReport data bytes (a reopen found
    // another report size): what is owed stays owed, and the rest of each
    // answer is expected in reports of the new size. 0 forgets everything.
    void Resize(uint32_t perReport);
    uint32_t PerReport() const { return perReport_; }

    // A read's request that may have gone out; `read` numbers the read (not 0).
    void Sent(const Request& request, uint64_t read);
    // The answer of a request already taken may come (again) after all.
    void StillMayCome(const Request& request) { Sent(request, 0); }
    Verdict Arrived(const Arrival& arrival);
    // For the newest read (its number): whether every explanation has its
    // answer behind it, made of the reports held for it.
    Held HeldAnswer(uint64_t read) const;
    bool InStep() const;
    // Whether a whole report came whose count byte said nothing.
    bool CountSaidNothing() const { return countSaidNothing_; }
    // A report came since the latest catch-up last went out that may end its
    // answer: the next catch-up may be of another shape.
    bool LatestMayBeAnswered() const { return heardSinceLatest_; }
    // Every explanation has every request before the latest catch-up answered:
    // a report that may end it now is its answer or a stray, never an earlier
    // request's (so its time is the catch-up's own).
    bool LatestIsNext() const;
    // Every explanation owes nothing but more copies of the latest catch-up:
    // only one of another shape can tell, and may go at once.
    bool OnlyLatestCopiesOwed() const;
    // The latest report that may be the latest catch-up pair's first answer
    // showed bytes that repeat at the pair's shift: the pair cannot tell.
    bool TableRepeats() const { return tableRepeats_; }

    // The catch-up to send next: the latest one again while no report that
    // may end its answer came since it went, else one of a new shape; nullopt (and why) when none can
    // tell. byContent: the count byte cannot tell lengths. following: the
    // count of the read that follows.
    std::optional<CatchUp> NextCatchUp(bool byContent, uint32_t following) const;
    // Whether sending it would add a copy of the latest rather than a shape.
    bool IsCopy(const CatchUp& catchUp) const { return latest_ && *latest_ == catchUp && LatestStillOwed(); }
    // Records a catch-up's read as going out: the first, then (once the first
    // went) a pair's second.
    void SentCatchUp(const CatchUp& catchUp, bool secondRead);

    // Shapes owed (copies of a catch-up count once).
    size_t OwedShapes() const { return requests_.size(); }
    // Catch-up copies that went out since the latest shape was first sent.
    uint32_t LatestCopies() const { return latestCopies_; }

  private:
    struct Owed {
        Request request;
        uint64_t read = 0;
        // Sent more than once with nothing heard between: any number of its
        // answers may come.
        bool repeats = false;
        // The second read of a catch-up pair: the shift and the first's length;
        // its copies repeat with the first's.
        uint32_t pairShift = 0;
        uint32_t pairFirstCount = 0;
        uint64_t pairFirst = 0;  // the first read's serial
        // A pair chosen although a piece of a caller's read over the same
        // registers may show its relation: seen only where no explanation
        // of the two reports puts them that far apart otherwise.
        bool checkedOnArrival = false;
        uint64_t serial = 0;
    };
    // Where a report may have gone: a request's answer at an offset, and the
    // register its data start at.
    struct Place {
        uint64_t serial = 0;
        uint32_t offset = 0;
        uint16_t firstRegister = 0;
    };
    // Next: the data at byte `offset` of request `request`'s answer;
    // request == size: all done.
    using Cursor = std::pair<size_t, uint32_t>;

    uint32_t Chunk(size_t request, uint32_t offset) const;
    // Whether the arrival may be the answer at `at` with its count byte spoilt
    // on the way (over-long there), whatever else it fits.
    bool SpoiltByCount(const Arrival& arrival, const Cursor& at) const;
    bool Fits(const Arrival& arrival, size_t request, uint32_t offset) const;
    // The cursor after the arrival (of `bytes` data bytes) at a place.
    Cursor After(size_t request, uint32_t offset, uint32_t bytes) const;
    // The first request of the copies the request repeats with (itself when none).
    size_t CopiesStart(size_t request) const;
    // The places that may come next in some explanation and fit the arrival
    // (every one, without an arrival).
    std::vector<Cursor> Candidates(const Arrival* arrival) const;
    // The same from one place.
    std::vector<Cursor> CandidatesFrom(const Cursor& cursor, const Arrival* arrival) const;
    // Where the newest read's request stands among those owed (their count:
    // none of them any more).
    size_t HeldRequest() const;
    // Sorts the explanations by whether they gave the newest read the reports
    // held for it: pairAfter (with the pairs' seconds), a catch-up pair's
    // answers; stray, a report that fits nothing.
    // alsoStray: the explanations in which it is a stray stay beside those that
    // give it a place.
    void Track(const Arrival& arrival, const std::vector<Cursor>* pairAfter, const std::vector<size_t>* pairSeconds,
               bool stray, bool alsoStray, Verdict* verdict);
    // seen: the pairs' second requests whose answers it shows.
    // seconds: the requests of those pairs' seconds.
    std::optional<std::vector<Cursor>> PairSeen(const Arrival& arrival, std::vector<uint64_t>* seen,
                                                std::vector<size_t>* seconds = nullptr) const;
    // Whether the arrival may be the second's answer (`request`, a place
    // reached by the previous report): where that report is the pair's first
    // answer, only when it shows those bytes shifted.
    bool ShowsPairFirst(const Arrival& arrival, size_t request) const;
    // pastCallerReads: pieces of a caller's read may show the relation (the
    // pair is then checked as its answers come).
    bool Unambiguous(const std::vector<Owed>& requests, bool pastCallerReads) const;
    // Whether some explanation of the previous report and the arrival, other
    // than the pair's own answers, puts them `shift` registers apart.
    bool ShownOtherwise(const Arrival& arrival, const Owed& second) const;
    // A cut report (its count unknown) taken at `at` may be a piece of that
    // answer, not its last: the place inside it where the rest goes on (its
    // start being past `at`, the rest's first report is not taken as a
    // pair's first whole answer). None when a piece would be all of it.
    std::optional<Cursor> CutPiece(const Arrival& arrival, const Cursor& at) const;
    std::optional<CatchUp> FreshCatchUp(bool byContent, uint32_t following) const;
    // Whether the second read of a pair of that shift is owed.
    bool OwesPairSecond(const Request& second, uint32_t shift) const;
    bool LatestStillOwed() const;
    void Prune();

    uint32_t perReport_ = 0;
    std::vector<Owed> requests_;
    std::vector<Cursor> cursors_{{0, 0}};
    // The report that came last, and the requests it may have answered: only
    // a pair's own first read shows the pair with its second.
    std::optional<std::vector<uint8_t>> previous_;
    std::optional<uint32_t> previousCount_;
    // Whether the report before the previous one said its count, and whether
    // the latest one did: where count bytes may say nothing, one saying its
    // count is a piece of an answer in several reports.
    bool previousFollowsPiece_ = false;
    bool lastWasPiece_ = false;
    std::vector<uint64_t> previousMayBe_;
    bool previousFitNothing_ = false;
    std::vector<Place> previousPlaces_;
    // The pairs' seconds whose answer is next only where it shows the bytes
    // of the report taken as their first's answer (pairFirstData_) shifted:
    // the previous report, or the one before strays that fitted no place.
    std::vector<uint64_t> afterPairFirst_;
    std::vector<uint8_t> pairFirstData_;
    uint64_t nextSerial_ = 1;
    bool countSaidNothing_ = false;
    // A report that may be a pair's first answer showed bytes that repeat.
    bool tableRepeats_ = false;
    // The latest catch-up, its requests' serials, whether a report that may
    // end its answer came since it last went out, and how many copies went.
    std::optional<CatchUp> latest_;
    uint64_t latestFirst_ = 0;
    uint64_t latestSecond_ = 0;
    bool heardSinceLatest_ = false;
    uint32_t latestCopies_ = 0;
    // The newest read, its count and the bytes held for it; the explanations
    // that gave it just the reports held, and the others.
    uint64_t heldRead_ = 0;
    uint32_t heldCount_ = 0;
    uint32_t heldBytes_ = 0;
    std::vector<Cursor> agreeing_;
    std::vector<Cursor> disagreeing_;
};

}  // namespace kelvo
