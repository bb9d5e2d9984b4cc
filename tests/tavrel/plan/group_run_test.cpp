// The group run over stand-in tests: the group-result rules, the log lines,
// a throwing test and the progress record kept for a console close.

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavrel/plan/group_progress.h"
#include "tavrel/plan/runner.h"
#include "tavrel/runner/verdict.h"

namespace group_run_test {

// A test that answers a fixed result (or throws) and notes its runs.
class FixedTest : public ICommonTest {
  public:
    // The list of runs belongs to the fixture and is only pointed to, so it must outlive every
    // call of Run.
    FixedTest(std::string name, int32_t result, std::vector<std::string>* runs, bool throws = false)
        : result_(result), runs_(runs), throws_(throws) {
        // The name and code are members of the base class, so they are assigned in the body; an
        // initialiser list can set only the class's own members.
        testName_ = std::move(name);
        testCode_ = 99;
    }
    int32_t Run(const std::string& serial) override {
        // Noted before the throw, so a test that breaks off still counts as started.
        runs_->push_back(testName_ + "@" + serial);
        if (throws_) throw std::runtime_error("broken");
        return result_;
    }

  private:
    int32_t result_;
    std::vector<std::string>* runs_;
    bool throws_;
};

class GroupRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runner_.configuration = std::make_shared<Pellumo::ConfigFile::QubrikConfigFile>();
        runner_.configuration->TestItems.Enable = true;
        runner_.configuration->VersionText = "2.0.0.0";
        log_.Consume();
        // The overall result, the stop request and the progress record are reached through free
        // functions and outlast a fixture. Without these resets a test would start with what the
        // one before it left.
        OverallResult() = kResultNone;
        StopRequested() = false;
        ClearGroupProgress();
    }
    void Add(const std::string& name, int32_t result, bool throws = false) {
        // Members are destroyed in reverse order, runs_ before runner_, so FixedTest must not use
        // its pointer in a destructor.
        runner_.tests.push_back(std::make_unique<FixedTest>(name, result, &runs_, throws));
    }
    int32_t Run() { return RunGroupTest(runner_, "SN1", console_, log_, false); }

    TestRunner runner_;
    std::vector<std::string> runs_;
    std::ostringstream console_;
    LogBuffer log_;
};

// A fail decides the group wherever it stands in the list. Without one, a single pass is enough,
// and a group with neither, or with no tests, stays at kResultNone.
TEST_F(GroupRunTest, AnyFailFailsTheGroupAndAPassNeedsNoFail) {
    struct Case {
        std::vector<int32_t> results;
        int32_t group;
    };
    const Case cases[] = {
        {{kResultPass, kResultNone, kResultFail}, kResultFail},
        {{kResultNone, kResultNone}, kResultNone},
        {{kResultPass, kResultNone}, kResultPass},
        {{kResultNone, kResultPass}, kResultPass},
        {{kResultFail, kResultPass}, kResultFail},
        {{}, kResultNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.results));
        // All cases share one fixture, so the tests of the case before must go first.
        runner_.tests.clear();
        for (size_t i = 0; i < c.results.size(); ++i) Add("T" + std::to_string(i), c.results[i]);
        // Makes the check below depend on this run's own write. Otherwise the fourth case would
        // find the kResultPass of the third already there.
        OverallResult() = 7;
        EXPECT_EQ(Run(), c.group);
        EXPECT_EQ(OverallResult().load(), c.group);
    }
}

TEST_F(GroupRunTest, TestsRunInListOrderWithTheirConsoleAndLogLines) {
    // Added against alphabetical order, so a runner that sorted by name would fail the check on
    // runs_.
    Add("Second", kResultPass);
    Add("First", kResultPass);
    EXPECT_EQ(Run(), kResultPass);
    EXPECT_EQ(runs_, (std::vector<std::string>{"Second@SN1", "First@SN1"}));
    // rfind with position 0 matches only at the very start, so this checks a prefix and leaves the
    // later output open.
    EXPECT_EQ(console_.str().rfind("\n Executing Test: Second\n Second test result on device SN1: Pass\n", 0), 0u)
        << console_.str();
    const std::string log = log_.Unread();
    EXPECT_EQ(log.rfind("\n Qubrik Version :2.0.0.0 \n\n\n Group Test Started :", 0), 0u) << log;
    EXPECT_NE(log.find("\n Group Test Ended :"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
}

TEST_F(GroupRunTest, AThrowingTestIsLoggedTheGroupGoesOnAndTheDeviceFails) {
    Add("Passing", kResultPass);
    // The pass given here is never returned, since Run throws first. The fail of the group can
    // therefore come only from the exception.
    Add("Broken", kResultPass, true);
    Add("Last", kResultPass);
    // A test that could not run has not passed, whatever the others did.
    EXPECT_EQ(Run(), kResultFail);
    EXPECT_EQ(OverallResult().load(), kResultFail);
    EXPECT_EQ(runs_.size(), 3u);
    EXPECT_NE(log_.Unread().find("Error Executing TestsBroken"), std::string::npos) << log_.Unread();
    EXPECT_NE(console_.str().find("Broken could not be run to its end: the device fails"), std::string::npos)
        << console_.str();
    // What a shutdown that cannot wait for the run would tell of it.
    const GroupProgress progress = GroupProgressSnapshot();
    // No test is current once the run is over, while the finished ones stay listed in run order,
    // the broken one as Fail.
    EXPECT_EQ(progress.current, "");
    EXPECT_EQ(progress.done, (std::vector<std::pair<std::string, std::string>>{
                                 {"Passing", "Pass"}, {"Broken", "Fail"}, {"Last", "Pass"}}));
}

TEST_F(GroupRunTest, DisabledTestItemsRunNothingLogNothingAndKeepTheOverallResult) {
    runner_.configuration->TestItems.Enable = false;
    Add("Any", kResultFail);
    // The run returns kResultNone but must not store it: this earlier pass has to be still there
    // afterwards.
    OverallResult() = kResultPass;
    EXPECT_EQ(Run(), kResultNone);
    EXPECT_TRUE(runs_.empty());
    EXPECT_EQ(log_.Unread(), "");
    EXPECT_EQ(OverallResult().load(), kResultPass);
}

TEST_F(GroupRunTest, AStopRequestStartsNoFurtherTestAndFailsTheDevice) {
    Add("One", kResultPass);
    // Set before the run, so even the first test is not started. The group still fails and does
    // not end as kResultNone, as an empty list would.
    StopRequested() = true;
    EXPECT_EQ(Run(), kResultFail);
    EXPECT_TRUE(runs_.empty());
    EXPECT_EQ(OverallResult().load(), kResultFail);
    // SetUp clears the request only for this fixture; tests outside it in the same process would
    // otherwise still see it.
    StopRequested() = false;
}

}  // namespace group_run_test
