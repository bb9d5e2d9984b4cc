/*
 * Checks how program arguments become run options. The parser splits the line into plain arguments
 * and named options with their values, and a separate step then turns the named options into typed
 * settings that remember where they came from. The configuration is consulted after the command
 * line and fills in only what the line left open.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quorin/cli/command_line.h"
#include "quorin/cli/run_options.h"
#include "quorin/config/configuration.h"

namespace command_line_test {

// Parse expects the program's name in front, as main receives it, and does not report it as a
// plain argument. The vector is taken by value, so the insertion leaves the caller's case
// unchanged.
Result ParseLine(CommandLine& line, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "Quorin");
    return line.Parse(static_cast<int>(arguments.size()), arguments.data());
}

// For a line that is rejected, plain and named hold what had been taken before the error.
struct ParseCase {
    std::vector<const char*> arguments;
    int32_t code;
    bool help;
    std::vector<std::string> plain;
    std::vector<std::pair<std::string, std::string>> named;
};

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, SplitsTheLine) {
    const ParseCase& expected = GetParam();
    CommandLine line;
    const Result result = ParseLine(line, expected.arguments);
    EXPECT_EQ(result.code, expected.code);
    // A rejected line has a fixed message; the part that varies goes into errorDetail, which only
    // has to be filled.
    if (result.code == 1016) {
        EXPECT_STREQ(result.message, "command line argument is not recognized");
        EXPECT_FALSE(line.errorDetail.empty());
    }
    EXPECT_EQ(line.helpRequested, expected.help);
    EXPECT_EQ(line.plainArguments, expected.plain);
    using Named = std::vector<std::pair<std::string, std::string>>;
    // The options are copied into a vector of pairs so that they can be compared with the row.
    EXPECT_EQ(Named(line.namedOptions.begin(), line.namedOptions.end()), expected.named);
}

// An option takes the next argument as its value, and both are lowercased, while plain arguments
// keep their case. A single dash makes a plain argument, and "--" is an option with an empty name.
// Exact "--help" ends parsing, so the option without a value behind it is no error. A repeated
// name is refused even in other case, and the first value stays.
INSTANTIATE_TEST_SUITE_P(
    Lines, Parse,
    testing::Values(
        ParseCase{{}, 0, false, {}, {}},
        ParseCase{{"my.config", "--SilentMode", "TRUE"}, 0, false, {"my.config"}, {{"silentmode", "true"}}},
        ParseCase{{"--silentmode", "yes", "a.config"}, 0, false, {"a.config"}, {{"silentmode", "yes"}}},
        ParseCase{{"-x", "file.config", "--Verbose", "On"}, 0, false, {"-x", "file.config"}, {{"verbose", "on"}}},
        ParseCase{{"--", "value", "c"}, 0, false, {"c"}, {{"", "value"}}},
        ParseCase{{"a", "--help", "--PauseAtTheEnd"}, 0, true, {"a"}, {}},
        // --HELP is an ordinary option that needs a value.
        ParseCase{{"--HELP", "x"}, 0, false, {}, {{"help", "x"}}},
        ParseCase{{"--HELP"}, 1016, false, {}, {}},
        ParseCase{{"c", "--PauseAtTheEnd"}, 1016, false, {"c"}, {}},
        ParseCase{{"--PauseAtTheEnd", "true", "--pauseattheend", "false"}, 1016, false, {}, {{"pauseattheend", "true"}}},
        ParseCase{{"--PauseAtTheEnd", "true", "--PAUSEATTHEEND"}, 1016, false, {}, {{"pauseattheend", "true"}}}));

// The value was given as "False" and comes back as "false", so callers can compare it with
// lowercase text.
TEST(CommandLine, HasAndValueIgnoreTheCaseOfTheName) {
    CommandLine line;
    ASSERT_TRUE(ParseLine(line, {"--TreatWarningAsError", "False"}).ok());
    EXPECT_TRUE(line.Has("treatwarningaserror"));
    EXPECT_TRUE(line.Has("TREATWARNINGASERROR"));
    ASSERT_NE(line.Value("TreatWarningAsError"), nullptr);
    EXPECT_EQ(*line.Value("TreatWarningAsError"), "false");
    EXPECT_FALSE(line.Has("SilentMode"));
    EXPECT_EQ(line.Value("SilentMode"), nullptr);
}

TEST(CommandLine, UsageText) {
    std::ostringstream out;
    PrintUsage(out);
    EXPECT_EQ(out.str(),
              "Usage:\n"
              "  Quorin [<config file>]...default to \"quorin.config\"\n"
              "                 [--PauseAtTheEnd <true|false>]\n"
              "                 [--ShowPassFailAtTheEnd <true|false>]\n"
              "                 [--TreatWarningAsError <true|false>]\n"
              "                 [--SilentMode <true|false>]\n");
}

// The two Take calls must run in this order, since an option already set by the line is not
// replaced. PauseAtTheEnd shows it: true on the line wins over false in the configuration.
TEST(RunOptions, CommandLineThenConfigurationThenDefault) {
    CommandLine line;
    // Verbose is not a run option, yet the line parses; names are not checked at this stage.
    ASSERT_TRUE(ParseLine(line, {"--SilentMode", "yes", "--PauseAtTheEnd", "TRUE", "--Verbose", "true"}).ok());
    Configuration config;
    config.options.Add("SilentMode", "true");
    config.options.Add("ShowPassFailAtTheEnd", "True");
    config.options.Add("PauseAtTheEnd", "false");

    RunOptions options;
    TakeFromCommandLine(line, options);
    TakeFromConfiguration(config, options);

    EXPECT_EQ(options.silentMode.source, OptionSource::CommandArgument);
    EXPECT_FALSE(options.silentMode.value);  // "yes" is false, and the configuration's true is not taken
    EXPECT_EQ(options.pauseAtTheEnd.source, OptionSource::CommandArgument);
    EXPECT_TRUE(options.pauseAtTheEnd.value);
    // The line does not mention this option, so the configuration supplies it, and "True" counts
    // as true despite its capital.
    EXPECT_EQ(options.showPassFailAtTheEnd.source, OptionSource::ConfigFile);
    EXPECT_TRUE(options.showPassFailAtTheEnd.value);
    EXPECT_EQ(options.treatWarningAsError.source, OptionSource::Default);
    EXPECT_FALSE(options.treatWarningAsError.value);

    EXPECT_STREQ(OptionSourceName(OptionSource::Default), "Default");
    EXPECT_STREQ(OptionSourceName(OptionSource::ConfigFile), "ConfigFile");
    EXPECT_STREQ(OptionSourceName(OptionSource::CommandArgument), "CommandArgument");
    // The first and last positions are pinned, in the same order as the usage text.
    EXPECT_STREQ(kRunOptionNames[0].name, "PauseAtTheEnd");
    EXPECT_STREQ(kRunOptionNames[3].name, "SilentMode");
}

}  // namespace
