// The limit files: a workbook written by xlwt at run time and common-limit XML fixtures.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tavrel/limits/holder.h"

namespace holder_test {

using namespace Pellumo::ConfigFile;

// Joined as adjacent literals, so the macro has to expand to a string literal.
const std::string kFixtures = ORVANE_SOURCE_DIR "/tests/tavrel/limits/fixtures";

// Shares one generated workbook among the tests of the suite, since running the script for each
// would be slow and they only read it. Each test still gets a LimitHolder of its own, loaded in
// SetUp.
class SensorLimitsTest : public ::testing::Test {
  protected:
    // The folder has to exist first, because the workbook's path is built from it and the script
    // writes to that path.
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempFolder("tavrel-limits");
        workbook_ = new std::string(folder_->path() + "/limits.xls");
        const std::string command = std::string(LIMITS_PYTHON) + " " + LIMITS_WORKBOOK_SCRIPT + " " + *workbook_;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Deletes the statics at the end of the suite rather than leaving them to the end of the
    // process.
    static void TearDownTestSuite() {
        delete workbook_;
        delete folder_;
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a loaded
    // holder.
    void SetUp() override { ASSERT_TRUE(holder_.LoadSensorLimits(*workbook_)) << holder_.ErrorText(); }

    // Static because SetUpTestSuite runs before any fixture object exists; they are null until
    // then.
    static testsupport::TempFolder* folder_;
    static std::string* workbook_;
    LimitHolder holder_;
};

testsupport::TempFolder* SensorLimitsTest::folder_ = nullptr;
std::string* SensorLimitsTest::workbook_ = nullptr;

TEST_F(SensorLimitsTest, EveryKnownSheetIsFiledUnderItsTestWithItsShape) {
    EXPECT_EQ(holder_.ErrorText(), "");
    // The comparison below also relies on SensorLimits() being walked in ascending order of id.
    std::vector<int> keys;
    for (const auto& [key, limit] : holder_.SensorLimits()) keys.push_back(key);
    // No "Other", no "fullrawcapacitance" (letter case), no sheets the workbook lacks.
    EXPECT_EQ(keys, (std::vector<int>{0, 8, 9, 11, 12, 13, 15, 18, 19}));
    // The field kind tells which matrix holds the data: 0 uses pairs, an upper and a lower limit
    // per cell, and 1 uses values, one number per cell.
    struct Shape {
        int id;
        const char* name;
        int kind, rows, columns;
    };
    // The two extended sheets are 37 x 65, which is the 36 x 64 grid plus one extra row and one
    // extra column.
    for (const Shape& shape : {Shape{8, "FullRawCapacitanceTest", 0, 36, 64}, Shape{9, "HighResistanceTest", 0, 1, 3},
                               Shape{11, "GpioOpens", 1, 1, 8}, Shape{19, "GuardPinShort", 1, 1, 13},
                               Shape{18, "TRxToTRxAndTRxToVddTest", 1, 1, 100}, Shape{15, "SensorSpeedTest", 1, 36, 64},
                               Shape{13, "ExtendedHighResistanceTest", 1, 37, 65},
                               Shape{0, "ExtendedHighResistance_RefImage", 1, 37, 65}}) {
        const auto limit = holder_.FindSensorLimit(shape.id);
        ASSERT_NE(limit, nullptr) << shape.name;
        EXPECT_EQ(limit->name, shape.name);
        EXPECT_EQ(limit->kind, shape.kind) << shape.name;
        const int rows = shape.kind == 0 ? limit->pairs.rows : limit->values.rows;
        const int columns = shape.kind == 0 ? limit->pairs.columns : limit->values.columns;
        EXPECT_EQ(rows, shape.rows) << shape.name;
        EXPECT_EQ(columns, shape.columns) << shape.name;
    }
    // 14 is not among the ids filed above, so looking it up gives null rather than an empty limit.
    EXPECT_EQ(holder_.FindSensorLimit(14), nullptr);
}

TEST_F(SensorLimitsTest, CellsAreReadAsTheirSheetLaysThemOut) {
    using Pair = std::pair<double, double>;
    const auto raw = holder_.FindSensorLimit(8);
    ASSERT_NE(raw, nullptr);
    // Stored (upper, lower).
    EXPECT_EQ(raw->pairs.At(0, 0), (Pair{20.5, 10}));
    // Indexes count from 0, so this is the last cell of the 36 x 64 grid.
    EXPECT_EQ(raw->pairs.At(35, 63), (Pair{199, 99}));
    EXPECT_EQ(raw->pairs.At(1, 1), (Pair{0, 0}));

    const auto resistance = holder_.FindSensorLimit(9);
    ASSERT_NE(resistance, nullptr);
    // In this sheet the lower limit is the negative of the upper one, so a swapped pair would show
    // as (-1, 1).
    EXPECT_EQ(resistance->pairs.At(0, 0), (Pair{1, -1}));
    EXPECT_EQ(resistance->pairs.At(0, 1), (Pair{2.5, -2.5}));
    // Text cells read as numbers.
    EXPECT_EQ(resistance->pairs.At(0, 2), (Pair{3, -3}));

    const auto opens = holder_.FindSensorLimit(11);
    ASSERT_NE(opens, nullptr);
    const std::vector<double>& row = opens->values.values[0];
    // Checked before the indexing below, which has no bounds check of its own.
    ASSERT_EQ(row.size(), 8u);
    // A text cell that is no number reads as NaN, which no comparison passes, never as 0.
    EXPECT_TRUE(std::isnan(row[3]));
    // Index 3 is left out because NaN is unequal even to itself and would make the whole
    // comparison fail.
    EXPECT_EQ((std::vector<double>{row[0], row[1], row[2], row[4], row[5], row[6], row[7]}),
              (std::vector<double>{10, 20, 2.5, 50, 60, 70, 80}));
    // The later of two sheets of one name wins.
    EXPECT_EQ(holder_.FindSensorLimit(12)->values.At(0, 0), 2);
    // The last column of 13; the next two checks likewise read the last cells of 1 x 100 and 36 x
    // 64.
    EXPECT_EQ(holder_.FindSensorLimit(19)->values.At(0, 12), 13);
    EXPECT_EQ(holder_.FindSensorLimit(18)->values.At(0, 99), 1);
    EXPECT_EQ(holder_.FindSensorLimit(15)->values.At(35, 63), 6.25);
}

// An extended sheet may be smaller than the grid. Its extra column and row are then taken from
// where the used cells end, yet they are stored at the fixed places, column 64 and row 36.
TEST_F(SensorLimitsTest, ExtendedSheetsTakeTheirExtraRowAndColumnAtTheLastUsedCell) {
    const auto extended = holder_.FindSensorLimit(13);
    ASSERT_NE(extended, nullptr);
    const Matrix& v = extended->values;
    EXPECT_EQ(v.At(0, 0), 0.5);
    // m = 37 in the 38 x 38 sheet.
    EXPECT_EQ(v.At(0, 64), 101);
    // The extra column counts up from 101 by row: 101 + 34 = 135.
    EXPECT_EQ(v.At(34, 64), 135);
    EXPECT_EQ(v.At(36, 0), 201);
    // The extra row counts up from 201 by column: 201 + 34 = 235.
    EXPECT_EQ(v.At(36, 34), 235);
    // The corner, where the extra row and the extra column meet.
    EXPECT_EQ(v.At(36, 64), 7);
    // Within the grid, column 37 is also an ordinary cell.
    EXPECT_EQ(v.At(1, 36), 102);
    // A sheet without a used cell has no extra row or column to read.
    const auto reference = holder_.FindSensorLimit(0);
    ASSERT_NE(reference, nullptr);
    // The matrix keeps its full 37 x 65 shape, so these indexes are valid and read 0 instead of
    // NaN.
    EXPECT_EQ(reference->values.At(0, 64), 0);
    EXPECT_EQ(reference->values.At(36, 64), 0);
}

// One cell of each kind a workbook holds (row 1 of TRxToTRxShort, written by
// make_limit_forms.py with FORMULA records that keep their results): numbers as
// they stand, text by the number it starts with, formulas by their kept numeric
// result; whatever holds no number is NaN, an empty cell 0.
TEST(LimitCellKindsTest, EachKindReadsAsItsNumberOrAsNaN) {
    testsupport::TempFolder folder("tavrel-limit-kinds");
    const std::string workbook = folder / "kinds.xls";
    // This script takes the name of the set to write before the path.
    const std::string command = std::string(LIMITS_PYTHON) + " " + LIMITS_FORMS_SCRIPT + " kinds " + workbook;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    LimitHolder holder;
    ASSERT_TRUE(holder.LoadSensorLimits(workbook)) << holder.ErrorText();
    const auto limit = holder.FindSensorLimit(18);
    ASSERT_NE(limit, nullptr);
    // The limit of id 18 is one row of 100 columns, so the columns up to 24 used below are within
    // it.
    const std::vector<double>& row = limit->values.values[0];
    const double nan = std::nan("");
    // The columns count from 1 as in the sheet, and the read below subtracts 1. Text with a unit
    // gives its leading number, while an infinite result counts as no number.
    const struct {
        int column;
        const char* kind;
        double value;  // NaN: reads as NaN
    } cases[] = {
        {1, "NUMBER", 3.141592653589793},
        {2, "RK", 7},
        {3, "never written", 0},
        {4, "MULRK integer", 12},
        {5, "MULRK fraction", 0.5},
        {7, "8-bit text with a unit", -0.5},
        {8, "8-bit text without a number", nan},
        {9, "8-bit text of blanks", nan},
        {10, "16-bit text with a unit", 2.5},
        {11, "16-bit text without a number", nan},
        {12, "FORMULA, numeric result kept", 1.25},
        {13, "FORMULA, text result (a STRING record)", nan},
        {14, "FORMULA, boolean result", nan},
        {15, "FORMULA, error result", nan},
        {16, "FORMULA, empty result", nan},
        {17, "FORMULA, nothing calculated (xlwt)", nan},
        {18, "BOOLERR true", 1},
        {19, "BOOLERR false", 0},
        {20, "BOOLERR error", nan},
        {21, "BLANK", 0},
        {22, "FORMULA, an infinite result", nan},
        {23, "never written, between cells", 0},
        {24, "RK after a gap", -3},
    };
    for (const auto& c : cases) {
        const double read = row[c.column - 1];
        // NaN compares unequal to itself, so the expected NaN needs isnan; the other values must
        // match exactly, without tolerance.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(read)) << c.kind << " read as " << read;
        } else {
            EXPECT_EQ(read, c.value) << c.kind;
        }
    }
}

TEST(LimitFilesTest, MissingAndUnreadableFilesGiveTheirMessages) {
    // One holder serves all four loads. Each text is compared whole, so a failed load must replace
    // the previous message and not add to it.
    LimitHolder holder;
    EXPECT_FALSE(holder.LoadSensorLimits("absent.xls"));
    EXPECT_EQ(holder.ErrorText(), "Sensor test limit file 'absent.xls' is not found");
    // The file exists but is XML, which separates "not loaded" from "not found".
    const std::string notWorkbook = kFixtures + "/common.xml";
    EXPECT_FALSE(holder.LoadSensorLimits(notWorkbook));
    EXPECT_EQ(holder.ErrorText(), "'" + notWorkbook + "' is not loaded successfully");
    EXPECT_FALSE(holder.LoadCommonLimits("absent.xml"));
    EXPECT_EQ(holder.ErrorText(), "Common test limit file 'absent.xml' is not found");
    const std::string broken = kFixtures + "/common_broken.xml";
    EXPECT_FALSE(holder.LoadCommonLimits(broken));
    // For XML, what the parser found wrong follows the general message after a semicolon.
    EXPECT_EQ(holder.ErrorText(), "'" + broken + "' is not loaded successfully; Start-end tags mismatch");
}

// Moves into the fixtures folder for each test. The working directory belongs to the whole
// process, so the old one is kept and put back in TearDown, which runs even when the test has
// failed.
class CommonLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        // Relative value files are read from the program's folder, its working directory.
        std::filesystem::current_path(kFixtures);
    }
    void TearDown() override { std::filesystem::current_path(previous_); }
    std::filesystem::path previous_;
};

TEST_F(CommonLimitsTest, EachTypeOfLimitIsKeptAsTheFileGivesIt) {
    LimitHolder holder;
    ASSERT_TRUE(holder.LoadCommonLimits("common.xml")) << holder.ErrorText();
    EXPECT_EQ(holder.ErrorText(), "");
    // A later limit of the same name replaces the earlier one.
    const auto id = holder.FindCommonLimit(1, "ID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->type, Limit::kByteArray);
    EXPECT_EQ(id->bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
    // The text is kept as well as the decoded bytes: two hex digits a byte, so eight digits for
    // four bytes.
    EXPECT_EQ(id->valueText, "01020304");
    const auto count = holder.FindCommonLimit(1, "Count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->type, Limit::kInteger);
    EXPECT_EQ(count->valueText, "0x10");
    // An integer limit offers no bytes, even though its text is not empty.
    EXPECT_TRUE(count->GetBytes().empty());
    EXPECT_EQ(holder.FindCommonLimit(1, "Label")->valueText, "Main panel");
    const auto blob = holder.FindCommonLimit(4, "Blob");
    ASSERT_NE(blob, nullptr);
    // The bytes are the content of a value file, and valueText becomes their upper-case hex form:
    // 'T' is 54, 'H' is 48, and nine bytes give eighteen digits.
    EXPECT_EQ(std::string(blob->bytes.begin(), blob->bytes.end()), "THQA-BLOB");
    EXPECT_EQ(blob->valueText, "544851412D424C4F42");
    // A block with no limits is filed, empty.
    ASSERT_EQ(holder.CommonLimits().count(11), 1u);
    // The count is asserted first because at() throws for a missing key.
    EXPECT_TRUE(holder.CommonLimits().at(11)->limits.empty());
    EXPECT_EQ(holder.CommonLimits().at(11)->name, "GpioOpens");
}

TEST_F(CommonLimitsTest, BadBlocksAndLimitsAreReportedAndTheRestStillLoads) {
    LimitHolder holder;
    // False means that something was wrong, not that nothing was loaded; the lookups below still
    // find limits.
    EXPECT_FALSE(holder.LoadCommonLimits("common_faults.xml"));
    // Every error is told, one a line.
    EXPECT_EQ(holder.ErrorText(),
              "TestBin 'ConfigIDTest' contains invalid data\n"
              "TestBin 'NoSuchTest' is not supported; check if 'common_faults.xml' is correct\n"
              "TestBin 'ThqaTest' contains invalid data file; value can't be read from file 'absent.bin'\n"
              "TestBin 'ThqaTest' contains invalid data; check if 'Limit' contains 'Name/Type/Value' attributes\n"
              "TestBin 'GuardPinShort' contains invalid data");
    // A limit that could not be read holds nothing: its test fails, never matching a filler.
    const auto odd = holder.FindCommonLimit(1, "ID");
    ASSERT_NE(odd, nullptr);
    // The limit is filed under its name but without bytes, so a caller has to check for emptiness
    // as well as for null.
    EXPECT_TRUE(odd->bytes.empty());
    EXPECT_TRUE(odd->GetBytes().empty());
    const auto unreadable = holder.FindCommonLimit(4, "Blob");
    ASSERT_NE(unreadable, nullptr);
    EXPECT_TRUE(unreadable->GetBytes().empty());
    // Unlike Blob, which is kept without bytes, this name has no entry at all.
    EXPECT_EQ(holder.FindCommonLimit(4, "Other"), nullptr);
    // Blocks with faults are filed too: tests 1 and 4 have just been looked up.
    EXPECT_EQ(holder.CommonLimits().size(), 3u);

    // Each message, one file at a time.
    struct Case {
        const char* xml;
        std::string text;
    };
    // Type names are matched by letter case, so "bytearray" is refused where "ByteArray" is known.
    // An empty byte array is an error as well.
    const Case cases[] = {
        {R"(<Test Name="NoSuchTest"/>)", "TestBin 'NoSuchTest' is not supported; check if '%' is correct"},
        {R"(<Test Name="ThqaTest"><Limit Name="Blob" Type="ByteArrayFile" Value="absent.bin"/></Test>)",
         "TestBin 'ThqaTest' contains invalid data file; value can't be read from file 'absent.bin'"},
        {R"(<Test Name="ThqaTest"><Limit Name="Blob" Type="bytearray" Value="00"/></Test>)",
         "TestBin 'ThqaTest' contains invalid data; check if 'Limit' contains 'Name/Type/Value' attributes"},
        {R"(<Test Name="ConfigIDTest"><Limit Name="ID" Type="ByteArray" Value=""/></Test>)",
         "TestBin 'ConfigIDTest' contains invalid data"},
    };
    testsupport::TempFolder folder("tavrel-common");
    for (const Case& c : cases) {
        const std::string path = folder.path() + "/one.xml";
        // Mode "w" empties the file, so every case can reuse the same path without remains of the
        // one before.
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fprintf(file, "<CommonTestLimit>%s</CommonTestLimit>", c.xml);
        std::fclose(file);
        // A new holder for each case keeps limits and messages of earlier files out of the
        // comparison.
        LimitHolder one;
        EXPECT_FALSE(one.LoadCommonLimits(path));
        std::string text = c.text;
        // Only the message about an unsupported test names the file; the other texts hold no '%'
        // and stay as they are.
        if (const size_t at = text.find('%'); at != std::string::npos) text.replace(at, 1, path);
        EXPECT_EQ(one.ErrorText(), text);
    }
}

TEST(LimitRecordTest, AByteArrayWithoutBytesDecodesItsTextWholeOrNotAtAll) {
    Limit limit;
    limit.valueText = "0A1B44";
    // Each pair of digits gives one byte: 0A, 1B and 44 become 10, 27 and 68.
    EXPECT_EQ(limit.GetBytes(), (std::vector<uint8_t>{0x0A, 0x1B, 0x44}));
    // Never a filler in place of what could not be read.
    limit.valueText = "0A1Bzz44";
    // One bad pair voids the whole value; the good pairs around "zz" are not returned on their
    // own.
    EXPECT_TRUE(limit.GetBytes().empty());
    limit.valueText = "0A1";
    // Three digits leave half a byte over, which is refused too, and 0A alone is not returned.
    EXPECT_TRUE(limit.GetBytes().empty());
    limit.bytes = {7};
    // Stored bytes take precedence: the text is still "0A1", which by itself gave nothing.
    EXPECT_EQ(limit.GetBytes(), (std::vector<uint8_t>{7}));
}

}  // namespace holder_test
