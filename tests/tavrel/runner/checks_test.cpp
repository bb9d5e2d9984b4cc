// The shared pass/fail routines and the verdict texts.

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tavrel/runner/checks.h"
#include "tavrel/runner/verdict.h"

namespace checks_test {

using Pellumo::ConfigFile::BitMatrix;
using Pellumo::ConfigFile::Matrix;
using Pellumo::ConfigFile::PairMatrix;

TEST(ChecksTest, BytesAsTwoLowerCaseDigits) {
    EXPECT_EQ(ByteText(10), "0a");
    EXPECT_EQ(ByteText(255), "ff");
    EXPECT_EQ(ByteText(0), "00");
}

TEST(ChecksTest, RawValuesAreThousandthsAndTooFewAreRefused) {
    Matrix matrix(2, 2);
    const std::vector<int16_t> raw = {-1500, 0, 32767, -32768};
    ASSERT_TRUE(RawToValues(raw, matrix));
    // Cells fill row by row: the third raw value, 32767, lands at (1, 0) as 32.767.
    EXPECT_EQ(matrix.values, (std::vector<std::vector<double>>{{-1.5, 0}, {32.767, -32.768}}));
    Matrix fresh(2, 2);
    // Three values cannot fill four cells, so the call reports failure.
    EXPECT_FALSE(RawToValues(std::vector<int16_t>{1000, 2000, 3000}, fresh));
    EXPECT_EQ(fresh.At(0, 0), 1);
    EXPECT_EQ(fresh.At(1, 1), 0);
}

TEST(ChecksTest, RangesPassOnTheirBoundsAndFailOutsideOrWithoutALimit) {
    PairMatrix limit(2, 2);
    // The upper bound comes first in a pair: {10, 0} accepts 0 to 10 inclusive. That is why the
    // first image row passes and -0.001 and 10.5 do not.
    limit.pairs = {{{10, 0}, {10, 0}}, {{10, 0}, {10, 0}}};
    Matrix image(2, 2);
    image.values = {{0, 10}, {-0.001, 10.5}};
    BitMatrix passMap;
    Failures failures;
    std::string message;
    EXPECT_EQ(CheckRange(image, &limit, passMap, failures, message), 2);
    EXPECT_EQ(failures, (Failures{{1, 0}, {1, 1}}));
    EXPECT_TRUE(passMap.Get(0, 0) && passMap.Get(0, 1));
    EXPECT_FALSE(passMap.Get(1, 0) || passMap.Get(1, 1));
    EXPECT_EQ(message, "");

    image.values = {{1, 2}, {3, 4}};
    failures.clear();
    EXPECT_EQ(CheckRange(image, &limit, passMap, failures, message), 1);
    EXPECT_TRUE(failures.empty());

    // An image larger than its limits: the cells without a limit fail.
    Matrix wide(1, 3);
    wide.values = {{1, 2, 3}};
    EXPECT_EQ(CheckRange(wide, &limit, passMap, failures, message), 2);
    // Columns 0 and 1 have limits and pass, so the list holds just (0, 2). The message gives the
    // size of the limits first and that of the image second.
    EXPECT_EQ(failures, (Failures{{0, 2}}));
    EXPECT_EQ(message, "the limits cover 2 x 2 cells of 1 x 3");

    // Nothing to judge by, or nothing read: never a pass.
    failures.clear();
    // This image passed above; the missing limits alone turn the result into a fail.
    EXPECT_EQ(CheckRange(image, nullptr, passMap, failures, message), 2);
    EXPECT_EQ(message, "no limits to judge the values by");
    EXPECT_EQ(CheckRange(Matrix(0, 0), &limit, passMap, failures, message), 2);
    EXPECT_EQ(message, "no values were read");
}

TEST(ChecksTest, BytesAndBitsCompareOnlyWhatBothSidesHold) {
    BitMatrix passMap;
    Failures failures;
    EXPECT_EQ(CheckBytes({1, 2, 3}, {1, 9, 3}, 3, passMap, failures), 2);
    // A byte failure is recorded as row 0 with the byte's index as the column.
    EXPECT_EQ(failures, (Failures{{0, 1}}));
    failures.clear();
    // Three bytes are asked for but the first list holds two, so index 2 fails although the bytes
    // both lists hold are equal.
    EXPECT_EQ(CheckBytes({1, 2}, {1, 2, 3}, 3, passMap, failures), 2);
    EXPECT_EQ(failures, (Failures{{0, 2}}));
    failures.clear();
    EXPECT_EQ(CheckBytes({1, 2}, {1, 2}, 2, passMap, failures), 1);
    // Comparing zero bytes is a fail, so an empty read cannot count as a match.
    EXPECT_EQ(CheckBytes({}, {}, 0, passMap, failures), 2);

    failures.clear();
    // The second list selects the bits to judge and the third holds the value wanted for them. Bit
    // 0 is 1 and bit 1 is 0 as wanted, and bit 2 is not selected, so its value does not matter.
    EXPECT_TRUE(CheckBits({true, false, true}, {true, true, false}, {1, 0, 0}, failures));
    // Bit 1 is now set where 0 is wanted, and it is selected, so it is the one failure.
    EXPECT_FALSE(CheckBits({true, true, true}, {true, true, false}, {1, 0, 0}, failures));
    EXPECT_EQ(failures, (Failures{{0, 1}}));
    failures.clear();
    // The selection list ends after bit 0, and the bit beyond it is reported as failed instead of
    // being skipped.
    EXPECT_FALSE(CheckBits({true, true}, {true}, {1, 5}, failures));
    EXPECT_EQ(failures, (Failures{{0, 1}}));
    EXPECT_FALSE(CheckBits({true}, {true}, {}, failures));

    // The lowest bit comes first: 0x85 has bits 0, 2 and 7 set.
    EXPECT_EQ(ByteToBits(0x85), (std::vector<bool>{true, false, true, false, false, false, false, true}));
}

TEST(VerdictTest, VerdictsAndTheBannerInTheirColours) {
    // A code without a verdict, such as 5, still ends its line but carries no text.
    const std::pair<int32_t, const char*> plain[] = {{0, "None\n"}, {1, "Pass\n"}, {2, "Fail\n"}, {5, "\n"}};
    for (const auto& [code, text] : plain) {
        std::ostringstream out;
        ResultText(code, out, false);
        EXPECT_EQ(out.str(), text) << code;
    }
    std::ostringstream coloured;
    // The returned text has neither newline nor colour codes; those go to the stream alone. None
    // is written without colour codes even when colour is on.
    EXPECT_EQ(ResultText(1, coloured, true), "Pass");
    ResultText(2, coloured, true);
    ResultText(0, coloured, true);
    EXPECT_EQ(coloured.str(), "\x1b[92mPass\n\x1b[0m\x1b[91mFail\n\x1b[0mNone\n");

    std::ostringstream banner;
    EXPECT_EQ(PrintOverallResult(2, banner, false), "Fail");
    EXPECT_EQ(banner.str(), "\n\n*******************************************************************\n"
                            "***************************\tFail\t***************************\n"
                            "*******************************************************************\n");
}

}  // namespace checks_test
