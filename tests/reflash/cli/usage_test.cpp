// The usage text byte for byte against its golden copy, and the version line.
#include <gtest/gtest.h>

#include <regex>

#include "reflash/run_harness.h"
#include "support/test_files.h"

namespace reflash::test {
namespace usage_test {

// The path is joined at compile time, so ORVANE_SOURCE_DIR has to be a string literal. Reading
// from the source tree makes the test independent of the working directory.
std::string Golden() { return testsupport::ReadWholeFile(ORVANE_SOURCE_DIR "/tests/reflash/cli/usage_golden.txt"); }

TEST(UsageTest, TheTextIsExactAndEndsWithTheEngineVersion) {
    FakeEngine fake;
    fake.version = {2, 5, 0};
    const RunOutput run = RunFake(fake, {});
    const std::string golden = Golden();
    // An empty or truncated golden copy would match as a prefix of nearly anything; this floor
    // rules that out.
    ASSERT_GT(golden.size(), 5000u);
    // Must stop the test here, as substr below throws when the output is shorter than the golden
    // text.
    ASSERT_GE(run.err.size(), golden.size());
    EXPECT_EQ(run.err.substr(0, golden.size()), golden);
    const std::string version = run.err.substr(golden.size());
    EXPECT_TRUE(std::regex_match(version, std::regex("\nVersion: 2\\.5, built on [A-Z][a-z]{2} [ 0-9]\\d \\d{4}, "
                                                     "\\d\\d:\\d\\d:\\d\\d\n")))
        << version;
    EXPECT_EQ(run.out, "");
}

TEST(UsageTest, AThirdVersionPartShowsWhenNotZero) {
    FakeEngine fake;
    fake.version = {1, 2, 3};
    const RunOutput run = RunFake(fake, {"-nothing"});
    EXPECT_NE(run.err.find("\nVersion: 1.2.3, built on "), std::string::npos);
}

TEST(UsageTest, NoVersionLineWhenTheEngineCannotTell) {
    FakeEngine fake;
    // Any result but 0 will do; the output must then end exactly where the golden text does.
    fake.results["GetVersionInfo"] = 67;
    const RunOutput run = RunFake(fake, {});
    EXPECT_EQ(run.err, Golden());
}

}  // namespace usage_test
}  // namespace reflash::test
