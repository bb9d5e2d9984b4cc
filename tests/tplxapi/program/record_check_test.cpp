// Which file lines may go to the bridge's programmer: whole records of one format only.

#include <gtest/gtest.h>

#include <string>

#include "support/firmware_records.h"
#include "tplxapi/program/record_check.h"

namespace record_check_test {

using orvane::test::IntelHexRecord;
using orvane::test::SRecordLine;

// One row of the table test. The line is a std::string, not a C string, because the Nul case
// carries a zero byte inside its text.
struct LineCase {
    const char* name;
    std::string line;
    FirmwareLineVerdict verdict;
};

class FirmwareLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(FirmwareLineTable, Verdict) {
    // The format starts unknown for each row, so records of both formats can pass and no row
    // depends on the one before it.
    FirmwareRecordFormat format = FirmwareRecordFormat::kUnknown;
    EXPECT_EQ(CheckFirmwareLine(GetParam().line, &format), GetParam().verdict) << GetParam().line;
}

const std::string kData = IntelHexRecord(0, 0x0100, {1, 2, 3, 4});  // ":04010000010203..\r\n"

// The rejected rows mostly have a single defect, so the verdict shows which check caught it.
// IntelBadType sums to 06 + FA = 100 hex, a valid checksum, and fails on its type alone. SBadType
// likewise sums to 03 + FC = FF, which is valid for an S-record. CountTooBig announces five data
// bytes but holds four. In the checksum rows the form is right and the sum is one short: 01 + FE =
// FF instead of 00 in the low byte, and 03 + FB = FE instead of FF.
INSTANTIATE_TEST_SUITE_P(
    Lines, FirmwareLineTable,
    ::testing::Values(
        LineCase{"IntelData", kData, FirmwareLineVerdict::kRecord},
        LineCase{"IntelDataLf", kData.substr(0, kData.size() - 2) + "\n", FirmwareLineVerdict::kRecord},
        LineCase{"IntelNoEnd", kData.substr(0, kData.size() - 2), FirmwareLineVerdict::kRecord},
        LineCase{"IntelLowerCase", ":0400000001020304f2\n", FirmwareLineVerdict::kRecord},
        LineCase{"IntelEof", ":00000001FF\r\n", FirmwareLineVerdict::kRecord},
        LineCase{"IntelMax", IntelHexRecord(0, 0, std::vector<uint8_t>(255, 0x11)), FirmwareLineVerdict::kRecord},
        LineCase{"SData", SRecordLine('1', 0x20, {9, 8, 7}), FirmwareLineVerdict::kRecord},
        LineCase{"SEnd", SRecordLine('9', 0, {}), FirmwareLineVerdict::kRecord},
        LineCase{"Blank", "\r\n", FirmwareLineVerdict::kBlank},
        LineCase{"Empty", "", FirmwareLineVerdict::kBlank},
        // Bridge commands and anything else that is not a record.
        LineCase{"Command", "target=0 power on\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"ProgramEnd", "program end\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"RecordThenCommand", ":00000001FF\nreset\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"TrailingBlank", ":00000001FF \n", FirmwareLineVerdict::kNotRecord},
        LineCase{"InnerCr", ":0000\r0001FF\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"Nul", std::string(":00000001FF\0\n", 13), FirmwareLineVerdict::kNotRecord},
        LineCase{"OddDigits", ":00000001F\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"CountTooBig", ":05000000010203043F\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"IntelTooShort", ":000001\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"IntelBadType", ":00000006FA\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"SBadType", "S4030000FC\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"SCountWrong", "S1050000FA\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"TooLong", ":" + std::string(600, '0') + "\n", FirmwareLineVerdict::kNotRecord},
        LineCase{"IntelChecksum", ":00000001FE\n", FirmwareLineVerdict::kBadChecksum},
        LineCase{"SChecksum", "S9030000FB\n", FirmwareLineVerdict::kBadChecksum}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The format variable is both input and output, and it is carried from line to line as a caller
// reading one file would do.
TEST(FirmwareLineFormat, TheFirstRecordFixesTheFormat) {
    FirmwareRecordFormat format = FirmwareRecordFormat::kUnknown;
    EXPECT_EQ(CheckFirmwareLine("\n", &format), FirmwareLineVerdict::kBlank);
    EXPECT_EQ(format, FirmwareRecordFormat::kUnknown);
    EXPECT_EQ(CheckFirmwareLine(SRecordLine('1', 0, {1}), &format), FirmwareLineVerdict::kRecord);
    EXPECT_EQ(format, FirmwareRecordFormat::kSRecord);
    // This line is a valid Intel record, accepted in the table above, so only the format fixed
    // earlier can refuse it.
    EXPECT_EQ(CheckFirmwareLine(":00000001FF\n", &format), FirmwareLineVerdict::kMixedFormats);
    EXPECT_EQ(format, FirmwareRecordFormat::kSRecord);
    // The refused line left the format alone, so a further S-record is still accepted.
    EXPECT_EQ(CheckFirmwareLine(SRecordLine('9', 0, {}), &format), FirmwareLineVerdict::kRecord);
}

}  // namespace record_check_test
