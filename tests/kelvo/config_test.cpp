/*
 * Tests the configuration text format, its integer parser and the once-only reading of the file.
 * The table-driven cases and the integer cases work on strings alone, through FromText and
 * ParseConfigInt. The process tests go through the shared Configuration() instead: they point the
 * library at a temporary folder and must reset that folder before they end, because the setting
 * outlives the test.
 */
#include "kelvo/config.h"

#include <gtest/gtest.h>

#include "support/debug_capture.h"
#include "support/test_files.h"

namespace config_test {

using kelvo::CConfiguration;
using kelvo::ParseConfigInt;

struct ConfigCase {
    const char* name;
    std::string text;
    bool loaded;
    // Empty both when the key is absent and when its value holds no usable number; IsLoaded tells
    // a refused header apart from these.
    std::optional<int32_t> logEnable;  // GetIntValue("LogEnable")
};

class ConfigFileTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigFileTest, ReadsAsTheFormatSays) {
    const ConfigCase& c = GetParam();
    CConfiguration config = CConfiguration::FromText(c.text);
    EXPECT_EQ(config.IsLoaded(), c.loaded);
    EXPECT_EQ(config.GetIntValue("LogEnable"), c.logEnable);
}

const std::string kHeader = "$Orvane.Kelvo.dll.config$";

// The name of each case becomes part of the test's name through the lambda at the end, so it must
// be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ConfigFileTest,
    ::testing::Values(
        ConfigCase{"GoodHeader", kHeader + "\nLogEnable=2\n", true, 2},
        ConfigCase{"HeaderWithTrailingBlank", kHeader + " \nLogEnable=2\n", false, std::nullopt},
        ConfigCase{"HeaderOtherCase", "$orvane.Kelvo.dll.config$\nLogEnable=2\n", false, std::nullopt},
        ConfigCase{"Empty", "", false, std::nullopt},
        ConfigCase{"Crlf", kHeader + "\r\nLogEnable=1\r\nAllowDeviceShare=0\r\n", true, 1},
        ConfigCase{"NoFinalLineEnd", kHeader + "\nLogEnable=1", true, 1},
        ConfigCase{"CommentedOut", kHeader + "\n//LogEnable=1\n", true, std::nullopt},
        ConfigCase{"SlashesLaterBelongToValue", kHeader + "\nLogEnable=1 // on\n", true, 1},
        ConfigCase{"TrailingLetters", kHeader + "\nLogEnable=12abc\n", true, 12},
        ConfigCase{"Hexadecimal", kHeader + "\nLogEnable=0x2\n", true, 2},
        ConfigCase{"BlanksAroundEquals", kHeader + "\nLogEnable = 1\n", true, std::nullopt},
        ConfigCase{"NoDigits", kHeader + "\nLogEnable=abc\n", true, std::nullopt},
        ConfigCase{"OutOfRange", kHeader + "\nLogEnable=2147483648\n", true, std::nullopt},
        ConfigCase{"FirstEntryWins", kHeader + "\nLogEnable=1\nLogEnable=2\n", true, 1},
        ConfigCase{"BlankAndBareLinesSkipped", kHeader + "\n\nno equals here\nLogEnable=2\n", true, 2}),
    [](const ::testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.name); });

// A plain TEST, so it runs under ConfigFileTest, while the table's cases run under
// Fixtures/ConfigFileTest.
TEST(ConfigFileTest, KeysAndValuesAreKeptAsWritten) {
    CConfiguration config =
        CConfiguration::FromText(kHeader + "\r\nFilterProductNameInclude= Touch=Pad \r\nLogEnable = 1\n");
    ASSERT_TRUE(config.IsLoaded());
    // The header line is not an entry: two lines follow it, and two entries are kept.
    ASSERT_EQ(config.Entries().size(), 2u);
    auto entry = config.GetEntry("FilterProductNameInclude");
    // Must stop the test on failure, since the next check dereferences the entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->value, " Touch=Pad ");  // split at the first '=', nothing trimmed, '\r' gone
    // The blank before '=' belongs to the key, so "LogEnable = 1" is found only under "LogEnable "
    // with that blank.
    EXPECT_NE(config.GetEntry("LogEnable "), nullptr);
    EXPECT_EQ(config.GetEntry("LogEnable"), nullptr);
    EXPECT_EQ(config.GetEntry("logenable "), nullptr);  // keys are case-sensitive
}

struct IntCase {
    const char* text;
    std::optional<int32_t> value;
};

TEST(ConfigIntTest, ReadsDecimalHexSignAndRange) {
    // Hexadecimal values are checked against the signed range and not wrapped: 0x7FFFFFFF is
    // accepted, while 0xFFFFFFFF gives no value instead of -1. Digits are read up to the first
    // character that does not fit, so "12abc" gives 12, but at least one digit is needed.
    const IntCase cases[] = {
        {"0", 0},
        {"1", 1},
        {"  42", 42},
        {"\t-7", -7},
        {"+5", 5},
        {"12abc", 12},
        {"0x2", 2},
        {"0x7FFFFFFF", INT32_MAX},
        {"0x80000000", std::nullopt},
        {"0xFFFFFFFF", std::nullopt},
        {"0x", 0},  // the "0" of the prefix is the number
        {"0xg", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", std::nullopt},
        {"-2147483648", INT32_MIN},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"abc", std::nullopt},
        {" 0x2", 0},  // not "0x" at the start: decimal, stops at 'x'
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(ParseConfigInt(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(ConfigProcessTest, ReadsTheFileOnceFromTheConfigurationFolder) {
    testsupport::TempFolder folder("kelvo-config");
    testsupport::WriteWholeFile(folder / "Orvane.Kelvo.dll.config", kHeader + "\nAllowDeviceShare=0\n");
    testsupport::DebugCapture capture;
    // The file is already written at this point; the first Configuration() call below is what
    // reads it and emits the debug message.
    kelvo::SetConfigurationFolderForTesting(folder.path());
    EXPECT_EQ(kelvo::ConfigurationPath(), folder / "Orvane.Kelvo.dll.config");

    auto first = kelvo::Configuration();
    ASSERT_TRUE(first->IsLoaded());
    EXPECT_EQ(first->GetIntValue("AllowDeviceShare"), 0);
    EXPECT_EQ(capture.Joined(),
              "[Kelvo] Finding config file at \"" + (folder / "Orvane.Kelvo.dll.config") + "\"\n");

    // Read once: a changed file and a second use change nothing.
    testsupport::WriteWholeFile(folder / "Orvane.Kelvo.dll.config", kHeader + "\nAllowDeviceShare=1\n");
    // Compares the pointers, so it proves that the same object is handed out and not merely an
    // equal one.
    EXPECT_EQ(kelvo::Configuration(), first);
    EXPECT_EQ(capture.Texts().size(), 1u);
    // Ends the override before the temporary folder goes away, so that later tests do not inherit
    // its path.
    kelvo::SetConfigurationFolderForTesting({});
}

TEST(ConfigProcessTest, MissingFileIsNotLoaded) {
    testsupport::TempFolder folder("kelvo-config");
    kelvo::SetConfigurationFolderForTesting(folder.path());
    EXPECT_FALSE(kelvo::Configuration()->IsLoaded());
    kelvo::SetConfigurationFolderForTesting({});
}

}  // namespace
