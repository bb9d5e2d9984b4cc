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
// The rule: the module answers its read requests in order; each answer comes
// whole, cut short, or not at all, and at any time later. An explanation of the
// reports that came since the link was last in step gives each one to the next
// report of an owed request, or (when it fits none) takes it as a stray or an
// owed report spoilt on the way. A report reaches a read only when every
// explanation gives it to the same report of that read's request; a report some
// explanation gives to that read otherwise fails it at once; any other report
// reaches no read. No clock takes a report as lost or decides whose it is. The
// link is in step when every explanation has every request answered; a read's
// request goes out only then. Catch-up reads bring the explanations together:
// where the count byte tells lengths, one of a length no owed report has; else a
// pair of reads of the same registers a shift apart, seen when a report that may
// be the first's answer is followed by the same bytes shifted (bytes that repeat
// tell nothing), the shift chosen so that no two owed reports show it. The owed
// requests have a bound; past it no catch-up goes out and reads fail until the
// reports already asked for bring the link back. Nothing owed is forgotten.
namespace kelvo {

class OwedReports {
  public:
    // The most requests owed at once, catch-ups included.
    static constexpr size_t kMostRequests = 32;

    struct Request {
        uint16_t address = 0;
        uint32_t count = 0;
    };
    // One catch-up: one read, or a pair (second read `shift` registers after the first).
    struct CatchUp {
        Request first;
        std::optional<Request> second;
    };
    struct Arrival {
        // A whole read-data report of the input length.
        bool whole = false;
        // The data count the report says, or nothing (a count byte that tells no length).
        std::optional<uint32_t> count;
        // The report's data area.
        std::span<const uint8_t> data;
    };
    struct Verdict {
        enum class Kind { kNoRead, kRead, kFailsRead };
        Kind kind = Kind::kNoRead;
        uint64_t read = 0;    // the read's own number (kRead, kFailsRead)
        uint32_t report = 0;  // which of its reports (kRead)
    };

    // perReport: data bytes a whole report carries. Forgets everything (a new device).
    void Reset(uint32_t perReport);
    uint32_t PerReport() const { return perReport_; }

    // A request that may have gone out. `read` numbers a caller's read (not 0);
    // 0 marks a catch-up.
    void Sent(const Request& request, uint64_t read);
    Verdict Arrived(const Arrival& arrival);
    bool InStep() const;
    // Whether a whole report came whose count byte said nothing.
    bool CountSaidNothing() const { return countSaidNothing_; }
    // Registers a caller read, kept as a place a catch-up pair may read.
    void NoteCallerRegisters(const Request& request);

    // The catch-up to send next, or nullopt when none can tell (past the bound,
    // or reports too small). byContent: the count byte cannot tell lengths.
    // following: the count of the read that follows.
    std::optional<CatchUp> NextCatchUp(bool byContent, uint32_t following) const;
    // Records a catch-up's read as going out: the first, then (once the first
    // went) a pair's second.
    void SentCatchUp(const CatchUp& catchUp, bool secondRead);

    size_t OwedRequests() const { return requests_.size(); }

  private:
    struct Owed {
        Request request;
        uint64_t read = 0;
        uint32_t reports = 0;
        // The second read of a catch-up pair: the first read's shift before it.
        uint32_t pairShift = 0;
        uint32_t pairFirstCount = 0;
        uint64_t pairFirst = 0;  // the first read's serial
        uint64_t serial = 0;
    };
    // Next the report `report` of request `request` may come; request == size: all done.
    using Cursor = std::pair<size_t, uint32_t>;

    uint32_t Chunk(const Owed& owed, uint32_t report) const;
    uint16_t Start(const Owed& owed, uint32_t report) const;
    bool Fits(const Arrival& arrival, size_t request, uint32_t report) const;
    Cursor After(size_t request, uint32_t report) const;
    // The reports that may come next in some explanation and fit the arrival
    // (every one, without an arrival).
    std::vector<Cursor> Candidates(const Arrival* arrival) const;
    std::optional<std::vector<Cursor>> PairSeen(const Arrival& arrival) const;
    bool Unambiguous(const std::vector<Owed>& requests) const;
    void Prune();

    uint32_t perReport_ = 0;
    std::vector<Owed> requests_;
    std::vector<Cursor> cursors_{{0, 0}};
    // The report that came last, and the requests it may have answered: only
    // a pair's own first read shows the pair with its second.
    std::optional<std::vector<uint8_t>> previous_;
    std::vector<uint64_t> previousMayBe_;
    uint64_t nextSerial_ = 1;
    bool countSaidNothing_ = false;
    std::optional<Request> callerRegisters_;
    uint32_t pairsSent_ = 0;
};

}  // namespace kelvo
