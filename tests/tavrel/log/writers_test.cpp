// The blocks the tests' reports append to the log.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrel/log/writers.h"

namespace log_writers_test {

using Pellumo::ConfigFile::Matrix;
using Pellumo::ConfigFile::PairMatrix;

// 2 x 2 measured values 1.5, 2, -3, 1e+07 and limits (upper, lower) (10 + k, k).
struct Tables {
    Tables() : measured(2, 2), pairs(2, 2), single(2, 2) {
        // The log shows six significant digits, so 12345678 comes out as 1.23457e+07 in the
        // expected texts below. A shorter number here would leave that rounding untested.
        measured.values = {{1.5, 2}, {-3, 12345678}};
        pairs.pairs = {{{10, 0}, {11, 1}}, {{12, 2}, {13.25, 3}}};
        single.values = {{7, 8}, {9, 0.125}};
    }
    Matrix measured;
    PairMatrix pairs;
    Matrix single;
};

TEST(LogWritersTest, TheTestHeaderSharesOneLineBetweenBinAndName) {
    LogBuffer log;
    // The two tabs before the name come from the caller. The header puts the bin and name texts
    // together with nothing in between, while the other parts each start a new line.
    LogTestHeader(log, "Test Started\tTime: a", "Test Finished\tTime: b", "Bin #: 3", "\t\tName: X", "Test Result: Pass");
    EXPECT_EQ(log.Unread(),
              "\n\nTest Started\tTime: a\nTest Finished\tTime: b\nBin #: 3\t\tName: X\nTest Result: Pass\nDetails: ");
}

TEST(LogWritersTest, RangeTablesWriteTheMeasuredBlockThenTheLimits) {
    const Tables t;
    // Both calls below end in this same block: the limits are numbered from 0 even when the
    // measured block has R and T labels.
    const std::string limits = "\n\nLimits:\nColumn :\t0,\t\t1,\t\t"
                               "\nRow 0 : \t10 , 0,\t11 , 1,\t"
                               "\nRow 1 : \t12 , 2,\t13.25 , 3,\t";
    LogBuffer labelled;
    // The first list labels the columns (R5, R6), the second the rows (T20, T21).
    LogRangeTable(labelled, t.pairs, t.measured, std::vector<uint32_t>{5, 6}, std::vector<uint32_t>{20, 21});
    EXPECT_EQ(labelled.Unread(), "\n\nParameters:\nColumn :\tR5,\tR6,\t"
                                 "\nT20 : \t1.5,\t2,\t"
                                 "\nT21 : \t-3,\t1.23457e+07,\t" +
                                     limits);
    LogBuffer numbered;
    LogRangeTable(numbered, t.pairs, t.measured, 2, 2);
    EXPECT_EQ(numbered.Unread(), "\n\nParameters:\nColumn :\t0,\t1,\t"
                                 "\nRow 0 : \t1.5,\t2,\t"
                                 "\nRow 1 : \t-3,\t1.23457e+07,\t" +
                                     limits);
}

TEST(LogWritersTest, ValueTablesAddTheirExtraColumnAndRow) {
    const Tables t;
    LogBuffer plain;
    // The counts are columns, then rows: 2 and 1 write both columns but only row 0, though both
    // tables hold two rows.
    LogValueTable(plain, t.single, t.measured, {}, 2, 1);
    EXPECT_EQ(plain.Unread(), "\n\nParameters:\nColumn :\t0,\t1,\t\nRow 0 : \t1.5,\t2,\t"
                              "\n\nLimits:\nColumn :\t0,\t\t1,\t\t\nRow 0 : \t7 ,\t8 ,\t");
    ValueTableExtras extras;
    extras.columnLabels = {3, 4};
    extras.rowLabels = {1, 2};
    // One value for two rows: row 0 ends in 100 and row 1 ends at its tab. The column is repeated
    // in the limits block, but its title Sum is not.
    extras.extraColumn = {100};
    // The extra row closes the measured block only; the limits block ends with its last numbered
    // row.
    extras.extraRow = {0.5, 0.25};
    extras.extraColumnTitle = "Sum";
    extras.extraRowTitle = "Avg";
    LogBuffer full;
    LogValueTable(full, t.single, t.measured, extras, 2, 2);
    EXPECT_EQ(full.Unread(), "\n\nParameters:\nColumn :\tR3,\tR4,\tSum"
                             "\nT1 : \t1.5,\t2,\t100"
                             "\nT2 : \t-3,\t1.23457e+07,\t"
                             "\nAvg :\t0.5,\t0.25,\t"
                             "\n\nLimits:\nColumn :\t0,\t\t1,\t\t"
                             "\nRow 0 : \t7 ,\t8 ,\t100"
                             "\nRow 1 : \t9 ,\t0.125 ,\t");
}

TEST(LogWritersTest, FlagTablesWriteOneRowOfMeasuredAndExpectedBits) {
    LogBuffer log;
    // The headings follow the three measured values, but both rows stop after two, the number of
    // expected values, so the 7 is not written. The expected 2 is written as 1.
    LogFlagTable(log, {1, 0, 7}, {0, 2});
    EXPECT_EQ(log.Unread(), "\n\nParameters:\nColumn :\t0,\t1,\t2,\t\nRow 0 : \t1,\t0,\t"
                            "\n\nLimits:\nColumn :\t0,\t1,\t2,\t\nRow 0 : \t0,\t1,\t");
}

TEST(LogWritersTest, FailedPositionsFollowTheirStyle) {
    const std::vector<std::pair<int32_t, int32_t>> positions = {{1, 2}, {3, 4}};
    // Styles 0 and 1 give the same text. Style 3 uses only the second number of each pair, and
    // style 4 puts the given prefix before it and two spaces after it instead of a comma.
    const std::pair<int, const char*> cases[] = {
        {0, "Failed on : T1-R2, T3-R4"}, {1, "Failed on : T1-R2, T3-R4"}, {2, "Failed on : R1-C2, R3-C4"},
        {3, "Failed on : C2, C4"},       {4, "Failed on : Guard Pin- 2  Guard Pin- 4  "},
    };
    for (const auto& [style, text] : cases) {
        LogBuffer log;
        LogFailedPositions(log, positions, style, "Guard Pin- ");
        EXPECT_EQ(log.Unread(), text) << style;
    }
    LogBuffer wide;
    // Each number is cut to five characters, sign included: -123456 leaves -1234 and 1234567
    // leaves 12345.
    LogFailedPositions(wide, {{-123456, 1234567}}, 0, "");
    EXPECT_EQ(wide.Unread(), "Failed on : T-1234-R12345");
    // An electrode alone: the other coordinate is -1.
    LogBuffer electrodes;
    LogFailedPositions(electrodes, {{9, -1}, {-1, 57}, {9, 57}}, 0, "");
    EXPECT_EQ(electrodes.Unread(), "Failed on : T9, R57, T9-R57");
    LogBuffer none;
    LogFailedPositions(none, {}, 0, "");
    EXPECT_EQ(none.Unread(), "Failed on : ");
}

}  // namespace log_writers_test
