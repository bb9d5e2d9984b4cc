/*
 * Runs the runner's tests in turn on one device and folds their results into one group result.
 * Around a test it updates the progress record and writes to console and log, and at the end it
 * stores the result in OverallResult. An exception out of a test fails the group, but the tests
 * after it still run.
 */
#include <iostream>

#include "tavrel/common/console_message.h"
#include "tavrel/common/text.h"
#include "tavrel/common/timeout.h"
#include "tavrel/plan/group_progress.h"
#include "tavrel/plan/runner.h"
#include "tavrel/runner/verdict.h"

namespace {

constexpr double kPauseAfterTestSeconds = 0.1;

}  // namespace

int32_t RunGroupTest(TestRunner& runner, const std::string& serialNumber, std::ostream& console, LogBuffer& log,
                     bool colour) {
    if (!runner.configuration || !runner.configuration->TestItems.Enable) return kResultNone;
    int32_t group = kResultNone;
    try {
        log << "\n Qubrik Version :" + runner.configuration->VersionText + " \n\n";
        log << "\n Group Test Started :" + CurrentTimeText() + "\n\n";
        for (const auto& test : runner.tests) {
            // The flag is looked at between tests only, so a test already running goes on to its
            // end.
            if (StopRequested().load()) {
                // The device was not tested whole: it must not pass.
                group = kResultFail;
                break;
            }
            try {
                console << "\n Executing Test: " << test->GetName();
                NoteTestStarted(test->GetName());
                const int32_t result = test->Execute(serialNumber, console, log, colour);
                NoteTestFinished(test->GetName(), result);
                // A fail sticks, because a pass is taken over only while the group is still None:
                // Pass, None, Fail, Pass leaves the group at Pass, Pass, Fail, Fail.
                if (result == kResultFail) {
                    group = kResultFail;
                } else if (result == kResultPass && group == kResultNone) {
                    group = kResultPass;
                }
                Common::Wait(kPauseAfterTestSeconds);
            } catch (...) {
                // A test that could not run has not passed.
                NoteTestFinished(test->GetName(), kResultFail);
                log << "Error Executing Tests" + test->GetName();
                console << "\n " << test->GetName() << " could not be run to its end: the device fails\n";
                group = kResultFail;
            }
        }
        log << "\n Group Test Ended :" + CurrentTimeText() + "\n\n";
    } catch (...) {
        // Reached by exceptions outside the inner try, such as one from the handler above; the
        // remaining tests are then not run.
        group = kResultFail;
        log << "Error Executing Tests";
        log << "\n Group Test Ended :" + CurrentTimeText() + "\n\n";
    }
    console.flush();
    OverallResult() = group;
    return group;
}

int32_t RunGroupTest(const std::string& serialNumber) {
    return RunGroupTest(TheTestRunner(), serialNumber, std::cout, LogBuffer::Instance(), ConsoleHasColour());
}
