// Who takes a stop signal: every sequence of up to five steps (a turn of the
// flash step opened or closed, a SIGTERM or a SIGINT) against the rule, told
// from the history of the sequence alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tavrel/reflash/stop.h"

namespace flash_stop_test {

enum class Step { kOpen, kClose, kTerm, kInterrupt };
constexpr Step kSteps[] = {Step::kOpen, Step::kClose, Step::kTerm, Step::kInterrupt};

std::string Describe(const std::vector<Step>& steps) {
    std::string text;
    for (const Step step : steps) {
        text += step == Step::kOpen ? "open " : step == Step::kClose ? "close " : step == Step::kTerm ? "TERM " : "INT ";
    }
    return text;
}

void Check(const std::vector<Step>& steps) {
    SCOPED_TRACE(Describe(steps));
    FlashStepStop stop;
    bool open = false;          // a turn opened and not closed since
    int first = 0;              // the first signal of the sequence
    bool takenInTurn = false;   // a signal came while the open turn was open
    bool takenByStep = false;   // ever
    for (const Step step : steps) {
        if (step == Step::kOpen) {
            const bool opened = stop.Open();
            EXPECT_EQ(opened, first == 0);
            if (opened && !open) takenInTurn = false;
            open = open || opened;
        } else if (step == Step::kClose) {
            EXPECT_EQ(stop.Close(), open && takenInTurn ? first : 0);
            open = false;
        } else {
            const int signal = step == Step::kTerm ? SIGTERM : SIGINT;
            EXPECT_EQ(stop.Take(signal), open);
            if (first == 0) first = signal;
            takenInTurn = takenInTurn || open;
            takenByStep = takenByStep || open;
        }
        EXPECT_EQ(stop.Signal(), first);
        EXPECT_EQ(*stop.Flag() != 0, takenByStep);
    }
}

void Every(std::vector<Step>& steps, size_t length) {
    Check(steps);
    if (steps.size() == length) return;
    for (const Step step : kSteps) {
        steps.push_back(step);
        Every(steps, length);
        steps.pop_back();
    }
}

TEST(FlashStepStopTest, EverySequenceOfUpToFiveStepsKeepsTheRule) {
    std::vector<Step> steps;
    Every(steps, 5);
}

}  // namespace flash_stop_test
