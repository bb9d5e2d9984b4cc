// How soon a link answers, over every short sequence of kept answers: a plain
// reference keeps the whole history and says what the pace must be; the pace
// under test keeps two answers and a count of early ones, and must agree after
// every step, for every answer time asked about.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tplxapi/engine/ledger.h"

namespace answer_pace_test {

// Margins in the same unit as the answers (think milliseconds).
const AnswerPace::Margins kMargins{20, 60, 1, 20};

// The reference: every kept answer that counts, and the early ones in a row
// that do not count yet. Two early in a row mean the link got faster: its pace
// starts again from the slower of them.
class Reference {
  public:
    void Took(uint64_t took) {
        if (Early(took)) {
            earlyRun_.push_back(took);
            if (earlyRun_.size() < 2) return;
            counted_.assign(1, *std::max_element(earlyRun_.begin(), earlyRun_.end()));
            earlyRun_.clear();
            return;
        }
        earlyRun_.clear();
        counted_.push_back(took);
    }
    OwedLines::Pace Of(uint64_t took) const {
        if (counted_.empty()) return OwedLines::Pace::kUsual;
        const uint64_t quickest = Quickest();
        if (Early(took)) return OwedLines::Pace::kEarly;
        if (took > 4 * quickest + kMargins.late) return OwedLines::Pace::kLate;
        if (took > 2 * quickest + kMargins.slow) return OwedLines::Pace::kSlow;
        return OwedLines::Pace::kUsual;
    }
    uint64_t HoldFor() const { return (counted_.empty() ? 0 : 2 * Quickest()) + kMargins.hold; }

  private:
    // The quicker of the last two answers that count.
    uint64_t Quickest() const {
        const size_t from = counted_.size() > 2 ? counted_.size() - 2 : 0;
        return *std::min_element(counted_.begin() + static_cast<std::ptrdiff_t>(from), counted_.end());
    }
    // One answer that counts is no pace yet.
    bool Early(uint64_t took) const { return counted_.size() >= 2 && 2 * took + kMargins.early < Quickest(); }

    std::vector<uint64_t> counted_;
    std::vector<uint64_t> earlyRun_;
};

// Answer times that fall on every side of every threshold of the others.
const std::vector<uint64_t> kTimes = {1, 3, 12, 30, 70, 200};

std::string Describe(const std::vector<uint64_t>& sequence) {
    std::string text;
    for (uint64_t took : sequence) text += " " + std::to_string(took);
    return text.empty() ? " (none)" : text;
}

TEST(AnswerPace, AgreesWithTheWholeHistoryOverEveryShortSequence) {
    constexpr size_t kLongest = 6;
    std::vector<size_t> digits;
    long disagreements = 0;
    for (size_t length = 0; length <= kLongest; ++length) {
        digits.assign(length, 0);
        for (;;) {
            AnswerPace pace(kMargins);
            Reference reference;
            std::vector<uint64_t> sequence;
            for (size_t i = 0; i <= length; ++i) {
                for (uint64_t asked : kTimes) {
                    if (pace.Of(asked) != reference.Of(asked) && ++disagreements <= 5)
                        ADD_FAILURE() << "after" << Describe(sequence) << ": an answer in " << asked << " reads as "
                                      << static_cast<int>(pace.Of(asked)) << ", should be "
                                      << static_cast<int>(reference.Of(asked));
                }
                if (pace.HoldFor() != reference.HoldFor() && ++disagreements <= 5)
                    ADD_FAILURE() << "after" << Describe(sequence) << ": holds for " << pace.HoldFor()
                                  << ", should be " << reference.HoldFor();
                if (i == length) break;
                sequence.push_back(kTimes[digits[i]]);
                pace.Took(sequence.back());
                reference.Took(sequence.back());
            }
            size_t d = 0;
            while (d < length && ++digits[d] == kTimes.size()) digits[d++] = 0;
            if (d == length) break;
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// A link whose first answer was slow (a connection's set-up, a loaded host) and
// whose next came fast has the fast pace: a third fast answer is on time, not
// early (which would make the next request get back in step first, and a bridge
// busy programming refuses the line it would send). Two fast answers after a
// slow pace start it again from them.
TEST(AnswerPace, ASlowAnswerIsNoPaceOnceTheLinkAnswersFast) {
    AnswerPace first(kMargins);
    first.Took(60);
    EXPECT_EQ(first.Of(1), OwedLines::Pace::kUsual);
    first.Took(2);
    EXPECT_EQ(first.Of(1), OwedLines::Pace::kUsual);
    EXPECT_EQ(first.Of(30), OwedLines::Pace::kSlow);
    EXPECT_EQ(first.Of(100), OwedLines::Pace::kLate);

    AnswerPace faster(kMargins);
    faster.Took(60);
    faster.Took(70);
    EXPECT_EQ(faster.Of(1), OwedLines::Pace::kEarly);
    faster.Took(2);
    EXPECT_EQ(faster.Of(1), OwedLines::Pace::kEarly);
    faster.Took(1);
    faster.Took(1);
    EXPECT_EQ(faster.Of(1), OwedLines::Pace::kUsual);
    EXPECT_EQ(faster.Of(30), OwedLines::Pace::kSlow);
}

}  // namespace answer_pace_test
