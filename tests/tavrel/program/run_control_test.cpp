// The program's exit code over several devices, and the approval prompt.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tavrel/plan/runner.h"
#include "tavrel/program/approval.h"
#include "tavrel/program/run_control.h"
#include "tavrel/runner/verdict.h"

namespace run_control_test {

// Checks how the program picks its exit code from recorded device results and run failures, and
// how the approval prompt reads its answers, with no device involved. The exit code tests drive
// state that outlives a single test: the recorded results, the overall result and the flag for a
// device run in progress. Each therefore begins by clearing the recorded results, and clears them
// again at its end. The approval test needs no such care, since it passes its own options and
// string streams.
TEST(ExitCodeTest, TheFirstDeviceThatDidNotPassDecidesElseTheLastGroup) {
    const struct {
        std::vector<int32_t> devices;  // each device's overall result, in run order
        int32_t code;
    } cases[] = {
        {{}, 1},
        {{kResultPass}, 0},
        {{kResultPass, kResultPass}, 0},
        {{kResultPass, kResultFail}, 1},
        // An earlier failure is not lost behind a later pass.
        {{kResultFail, kResultPass}, 1},
        {{kResultNone, kResultPass}, 1},
    };
    for (const auto& c : cases) {
        ForgetDeviceResults();
        OverallResult() = kResultNone;
        for (int32_t result : c.devices) {
            // Set before recording, so after {Fail, Pass} the overall result is Pass and only the
            // recorded failure can give 1.
            OverallResult() = result;
            RecordDeviceResult(result);
        }
        EXPECT_EQ(ExitCode(), c.code) << ::testing::PrintToString(c.devices);
    }
    ForgetDeviceResults();
    OverallResult() = kResultNone;
}

TEST(ExitCodeTest, ADeviceRunCutShortByTheCloseFailsEvenAfterAPass) {
    ForgetDeviceResults();
    OverallResult() = kResultPass;
    RecordDeviceResult(kResultPass);
    EXPECT_FALSE(FailDeviceRunCutShort());  // none running
    EXPECT_EQ(ExitCode(), 0);
    // The next device is still running when the close gives up waiting.
    DeviceRunInProgress() = true;
    EXPECT_TRUE(FailDeviceRunCutShort());
    EXPECT_EQ(ExitCode(), 1);
    ForgetDeviceResults();
    OverallResult() = kResultNone;
}

TEST(ExitCodeTest, ARunFailureIsTheExitCodeUnlessADeviceFailedFirst) {
    ForgetDeviceResults();
    OverallResult() = kResultNone;
    RecordRunFailure(5);
    EXPECT_EQ(ExitCode(), 5);
    ForgetDeviceResults();
    // The same code 5 now follows a recorded failure, so the exit code stays 1.
    RecordDeviceResult(kResultFail);
    RecordRunFailure(5);
    EXPECT_EQ(ExitCode(), 1);
    ForgetDeviceResults();
}

TEST(ApprovalTest, AsksUntilYesOrNoAndTakesTheEndOfInputAsNo) {
    const std::string prompt =
        "\n Do you want to execute all the 'Enabled' tests listed above with the device ? \n\n press 'y' for yes, "
        "'n' to exit ";
    const struct {
        // The match is case-sensitive: "True" goes on without a prompt, just as an absent option
        // does.
        const char* option;  // nullptr: absent
        std::string input;
        bool goesOn;
        // Each character read costs a prompt, newlines included: "x\ny" prompts for 'x', for the
        // newline and for 'y', making 3.
        int prompts;
    } cases[] = {
        {"true", "y\n", true, 1},  {"true", "Y", true, 1},   {"true", "n\n", false, 1},
        {"true", "N", false, 1},   {"true", "x\ny", true, 3}, {"true", "", false, 1},
        {"true", "x\n", false, 3}, {"True", "", true, 0},    {nullptr, "", true, 0},
    };
    for (const auto& c : cases) {
        Pellumo::ConfigFile::OptionMap options;
        if (c.option != nullptr) options.Insert("TakeUserApprovalToExecute", c.option);
        std::istringstream in(c.input);
        std::ostringstream out;
        EXPECT_EQ(TakeUserApproval(options, in, out), c.goesOn) << c.input;
        std::string expected;
        for (int i = 0; i < c.prompts; ++i) expected += prompt;
        EXPECT_EQ(out.str(), expected) << c.input;
    }
}

}  // namespace run_control_test
