#include "quorin/commonlib/utility/file_name_template.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace commonlib::utility {
namespace file_name_template_test {

TEST(FileNameTemplateTest, ExpandsTheSixWords) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;  // March
    when.tm_mday = 5;
    when.tm_hour = 7;
    when.tm_min = 8;
    when.tm_sec = 9;
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"$year$month", "202603"},
        {"log_$year-$month-$day_$hour$min$sec.txt", "log_2026-03-05_070809.txt"},
        {"$min$month", "0803"},  // "$min" is not taken from "$month"
        {"$minute", "08ute"},
        {"100%_$day", "100%_05"},  // a literal percent sign stays
        {"%Y%m", "%Y%m"},          // and is never a time code
        {"a?b", "a%b"},            // a question mark comes out as a percent sign
        {"report.txt", "report.txt"},
        {"$YEAR", "$YEAR"},  // the words are case-sensitive
        {"$$year", "$2026"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expandFileNameTemplate(c.pattern, when), c.expected) << c.pattern;
}

TEST(FileNameTemplateTest, UsesTheLocalTimeOfNow) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char year[8];
    std::strftime(year, sizeof year, "%Y", &local);
    EXPECT_EQ(expandFileNameTemplate("y$year"), std::string("y") + year);
}

}  // namespace
}  // namespace commonlib::utility
