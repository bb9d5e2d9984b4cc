// The run frame every test goes through, with a stand-in test class.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tavrel/runner/base_test.h"

namespace base_test_test {

// A test whose Begin and Run give what it is told, noting each call.
class StandInTest : public ICommonTest {
  public:
    StandInTest(bool begins, int32_t result, Failures found) : begins_(begins), result_(result), found_(std::move(found)) {
        testCode_ = 50;
        testName_ = "GuardPinShort";
        failureLabel_ = "Guard Pin- ";
        failureNotation_ = kNotationLabel;
    }
    bool Begin(const std::string& serial) override {
        calls += "Begin(" + serial + ") ";
        return begins_;
    }
    void End(const std::string&) override { calls += "End "; }
    int32_t Run(const std::string&) override {
        calls += "Run ";
        // The failures are appended, not assigned, so a second run would show them doubled if
        // Execute did not start from an empty list.
        failures_.insert(failures_.end(), found_.begin(), found_.end());
        return result_;
    }
    void Report(const std::string&) override {
        calls += "Report";
        // This goes to the shared log instance, not to the log passed to Execute, so it is not
        // part of the record matched below.
        LogBuffer::Instance() << "";
    }

    std::string calls;

  private:
    bool begins_;
    int32_t result_;
    Failures found_;
};

struct Outcome {
    const char* what;
    bool begins;
    int32_t result;
    Failures found;
    std::string calls;
    std::string console;
    std::string verdict;
    std::string failures;  // the log's failure line, if any
};

TEST(BaseTestTest, ExecuteFramesEachOutcomeOnTheConsoleAndInTheLog) {
    // When Begin fails, Run is skipped but End and Report still happen. Its listed failure is
    // never added, so the details line has a heading and no entries. A code outside the known
    // verdicts, such as 7, is returned unchanged with an empty verdict and no details.
    const Outcome outcomes[] = {
        {"a pass", true, 1, {}, "Begin(S1) Run End Report", "\n GuardPinShort test result on device S1: Pass\n", "Pass", ""},
        {"a fail", true, 2, {{0, 3}, {0, 11}}, "Begin(S1) Run End Report",
         "\n GuardPinShort test result on device S1: Fail\n", "Fail", "Failed on : Guard Pin- 3  Guard Pin- 11  "},
        {"a Begin that fails", false, 1, {{0, 1}}, "Begin(S1) End Report",
         "\n GuardPinShort failed on device S1 \n\n GuardPinShort test result on device S1: Fail\n", "Fail",
         "Failed on : "},
        {"an unknown code", true, 7, {}, "Begin(S1) Run End Report", "\n GuardPinShort test result on device S1: \n", "",
         ""},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.what);
        StandInTest test(o.begins, o.result, o.found);
        std::ostringstream console;
        LogBuffer log;
        const int32_t code = test.Execute("S1", console, log, false);
        // A failed Begin gives 2 whatever result the row holds, here 1.
        EXPECT_EQ(code, o.begins ? o.result : 2);
        EXPECT_EQ(test.calls, o.calls);
        EXPECT_EQ(console.str(), o.console);
        // The times come from the clock and are matched by shape, with a two-digit day. The
        // verdict and failures become part of the pattern, so new rows must avoid or escape regex
        // characters. regex_match covers the whole text, so an extra line in the log fails the
        // case.
        const std::regex record("\n\nTest Started\tTime: \\w{3} \\w{3} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
                                "Test Finished\tTime: \\w{3} \\w{3} \\d\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
                                "Bin #: 50\t\tName: GuardPinShort\nTest Result: " +
                                o.verdict + "\nDetails: " + o.failures);
        EXPECT_TRUE(std::regex_match(log.Unread(), record)) << log.Unread();
    }
}

TEST(BaseTestTest, ASecondRunStartsWithNoFailures) {
    StandInTest test(true, 2, {{1, 2}});
    std::ostringstream console;
    LogBuffer log;
    test.Execute("S1", console, log, false);
    test.Execute("S2", console, log, false);
    // Both runs add {1, 2}; a single entry shows that the second Execute dropped the first one's
    // failures.
    EXPECT_EQ(test.GetFailures(), (Failures{{1, 2}}));
    EXPECT_EQ(test.GetName(), "GuardPinShort");
}

TEST(BaseTestTest, SettingsCarryTheFourFlagsAndTheTimeout) {
    class Probe : public ICommonTest {
      public:
        int32_t Run(const std::string&) override { return 1; }
        std::string Flags() const {
            // to_string prints a flag as 0 or 1, so the whole state fits in one comparable string.
            return std::to_string(disableCbc_) + std::to_string(resetAtTheEnd_) + std::to_string(disableInterrupt_) +
                   std::to_string(setNoSleep_) + " " + std::to_string(timeoutSecond_) + " " +
                   std::to_string(sixteenBitValues_);
        }
    } probe;
    EXPECT_EQ(probe.Flags(), "0000 10 1");
    // resetAtTheEnd_ is the one flag that stays 0, so a mix-up with a neighbour would show in the
    // string. The timeout goes from its default of 10 to 45.
    probe.ApplySettings(TestSettings{1, 0, 1, 1, 1, 45});
    EXPECT_EQ(probe.Flags(), "1011 45 1");
}

}  // namespace base_test_test
