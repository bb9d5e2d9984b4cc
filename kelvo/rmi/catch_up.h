#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Getting a link back in step after a read gave up with its request out, on a
// module whose count byte cannot say whose answer a report is (the SPB form's 0
// for "the expected chunk", or count trust off). The module answers its
// requests in order, so every earlier reply comes before the catch-up's; what is
// needed is to know the catch-up's answer when it comes. Two reads of the same
// few registers, the second starting `shift` bytes later, answer with one view
// of those bytes and the same view moved by `shift`: a pair of reports related
// that way is taken as their answers, and the shift is chosen so that no two
// replies still owed can show that relation by reading the same registers.
namespace kelvo {

class OwedReplies {
  public:
    using Clock = std::chrono::steady_clock;

    // A reply owed this long is taken as lost for good: its shifts are free again.
    static constexpr std::chrono::milliseconds kForgetAfter{10000};
    // The most report starts kept; past it no catch-up pair is tried until some are forgotten.
    static constexpr size_t kMostStarts = 256;

    // A read of count bytes at address, sent at `sent`, whose reply did not come
    // whole: each report it may still send starts perReport bytes after the last.
    void Owe(uint16_t address, uint32_t count, uint32_t perReport, Clock::time_point sent);
    void Clear() { starts_.clear(); }
    // The smallest shift in 1..most that no two owed reports (the later one
    // starting shift bytes after the earlier) show, or 0 when there is none.
    uint32_t FreeShift(uint32_t most, Clock::time_point now);

  private:
    struct Start {
        uint16_t address;
        Clock::time_point sent;
    };
    // In the order the reports will come.
    std::vector<Start> starts_;
};

// A catch-up pair unanswered this long is taken as lost, and another is sent.
inline constexpr std::chrono::milliseconds kCatchUpResendAfter{1000};

// The two catch-up reads: `length` bytes at `first`, then `length - shift` at `first + shift`.
struct CatchUpPair {
    uint16_t first = 0;
    uint32_t length = 0;
    uint32_t shift = 0;

    uint16_t Second() const { return static_cast<uint16_t>(first + shift); }
    uint32_t SecondLength() const { return length - shift; }
};

// The pair's read length on a link whose reports carry perReport data bytes,
// ending below `end`; nullopt when reports are too small to tell a pair apart.
std::optional<CatchUpPair> PlanCatchUp(uint32_t perReport, uint16_t end, uint32_t shift);
// The most shift a pair of that length may use.
uint32_t MostCatchUpShift(uint32_t length);

// Whether a whole read-data report may answer a read of count bytes: its count
// byte says that count, or says nothing (0 in the SPB form; anything with count
// trust off).
bool MayAnswer(std::span<const uint8_t> report, uint32_t inputLength, uint32_t count, bool countByteTrusted);

// Whether two reports that came one after the other are the pair's answers.
bool AnswersPair(std::span<const uint8_t> first, std::span<const uint8_t> second, const CatchUpPair& pair,
                 uint32_t inputLength, bool countByteTrusted);

}  // namespace kelvo
