// The report-descriptor parser on byte fixtures: report ids, sizes, usages and the ways a short or
// malformed descriptor ends the parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tplxapi/model/hid/report_table.h"

namespace report_table_test {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<HidReportTable> Parse(const Bytes& bytes) {
    return ParseHidReportDescriptor(bytes.data(), bytes.size());
}

struct Case {
    const char* name;
    Bytes descriptor;
    int32_t id;             // the report looked up by id
    bool found;
    uint32_t bits;          // its SizeInBits
    size_t reports;         // reports in the table
};

class ReportTableCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReportTableCases, IdsSizesAndCounts) {
    const Case& c = GetParam();
    auto table = Parse(c.descriptor);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Reports().size(), c.reports);
    const HidReport* report = table->FindReportById(c.id);
    ASSERT_EQ(report != nullptr, c.found);
    if (report) {
        EXPECT_EQ(report->SizeInBits(), c.bits);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportTableCases,
    ::testing::Values(
        // Report ID 9, Report Size 8, Report Count 63, Output.
        Case{"write_report", {0x85, 0x09, 0x75, 0x08, 0x95, 0x3F, 0x91, 0x02}, 9, true, 504, 1},
        // Fields before any Report ID go to a report with id -1.
        Case{"no_report_id", {0x75, 0x08, 0x95, 0x04, 0x81, 0x02}, -1, true, 32, 1},
        Case{"empty", {}, 9, false, 0, 0},
        // A main item before any global item takes zero sizes.
        Case{"main_before_globals", {0x81, 0x02}, -1, true, 0, 1},
        // Input and Output of one id both count.
        Case{"kinds_summed", {0x85, 0x0B, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x91, 0x02}, 0x0B, true, 32, 1},
        // A repeated Report ID makes a second report; the lookup finds the first.
        Case{"repeated_id", {0x85, 0x0A, 0x75, 0x08, 0x95, 0x01, 0x91, 0x02, 0x85, 0x0A, 0x95, 0x05, 0x91, 0x02},
             0x0A, true, 8, 2},
        // A truncated item (Report Count with two data bytes, one present) ends the parse.
        Case{"truncated_item", {0x85, 0x09, 0x75, 0x08, 0x95, 0x3F, 0x91, 0x02, 0x96, 0x01}, 9, true, 504, 1},
        // A long item ends the parse: the Output after it is not read.
        Case{"long_item_ends", {0x85, 0x09, 0x75, 0x08, 0x95, 0x02, 0xFE, 0x00, 0x10, 0x91, 0x02}, 9, true, 0, 1},
        // A reserved item type ends the parse as well.
        Case{"reserved_type_ends", {0x85, 0x09, 0x75, 0x08, 0x95, 0x02, 0x0C, 0x91, 0x02}, 9, true, 0, 1},
        // No sign extension: a Report Count of 0x81 is 129.
        Case{"unsigned_values", {0x85, 0x0C, 0x75, 0x08, 0x95, 0x81, 0x81, 0x02}, 0x0C, true, 1032, 1},
        // Device-supplied sizes that would overflow 32 bits are held at the cap.
        Case{"huge_sizes", {0x85, 0x0B, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02},
             0x0B, true, HidReport::kMaxBits, 1},
        // Main items of other tags act as globals of that tag (0x70: Report Size).
        Case{"main_as_global", {0x85, 0x09, 0x70 | 0x01, 0x10, 0x95, 0x02, 0x91, 0x02}, 9, true, 32, 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReportTable, UsagesByLowByteAndOnlyForDataItems) {
    // Usage 0x55 (one byte) on a Feature report 3; two-byte usage 0xFF55 on report 4.
    auto table = Parse({0x85, 0x03, 0x09, 0x55, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02,  //
                        0x85, 0x04, 0x0A, 0x55, 0xFF, 0xB1, 0x02});
    ASSERT_NE(table, nullptr);
    const HidReport* found = table->FindReportByUsage(0x55);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Id(), 3);
    ASSERT_EQ(table->FindReportById(4)->Fields().size(), 1u);
    EXPECT_EQ(table->FindReportById(4)->Fields()[0].usages, (std::vector<uint8_t>{0x55}));
    EXPECT_EQ(table->FindReportByUsage(0xC5), nullptr);

    // A Constant item records no usage and still clears the collected ones.
    table = Parse({0x85, 0x05, 0x09, 0xC5, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x01, 0xB1, 0x02});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->FindReportByUsage(0xC5), nullptr);
    ASSERT_EQ(table->Reports()[0].Fields().size(), 2u);
    EXPECT_TRUE(table->Reports()[0].Fields()[1].usages.empty());

    // A Collection between a Usage and an Input keeps the usage for the Input.
    table = Parse({0x85, 0x06, 0x09, 0x55, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0});
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->FindReportByUsage(0x55), nullptr);
    EXPECT_EQ(table->FindReportByUsage(0x55)->Id(), 6);
    EXPECT_EQ(table->Reports()[0].Fields()[0].kind, 0x80);
}

TEST(ReportTable, FieldsTakeTheLatestGlobals) {
    auto table = Parse({0x06, 0x00, 0xFF, 0x15, 0x81, 0x26, 0xFF, 0x00, 0x85, 0x0F, 0x75, 0x08, 0x95, 0x04,
                        0xB1, 0x02});
    ASSERT_NE(table, nullptr);
    const HidReportField& field = table->FindReportById(0x0F)->Fields().at(0);
    EXPECT_EQ(field.kind, 0xB0);
    EXPECT_EQ(field.usagePage, 0x00);  // the low byte of 0xFF00
    EXPECT_EQ(field.logicalMinimum, 0x81u);
    EXPECT_EQ(field.logicalMaximum, 0xFFu);
    EXPECT_EQ(field.reportSize, 8u);
    EXPECT_EQ(field.reportCount, 4u);
}

TEST(ReportTable, NullBytesGiveAnEmptyTable) {
    auto table = ParseHidReportDescriptor(nullptr, 10);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(table->Reports().empty());
    EXPECT_EQ(table->FindReportByUsage(0), nullptr);
}

}  // namespace
