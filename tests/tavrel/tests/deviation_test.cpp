// The extended high resistance test's deviation computation on small matrices.

#include <gtest/gtest.h>

#include "tavrel/tests/deviation.h"

namespace deviation_test {

using Pellumo::ConfigFile::Matrix;

// The column count comes from the first row, and rows of other lengths are not checked. Both sizes
// must be read before the values are moved into the matrix.
Matrix Make(std::vector<std::vector<double>> values) {
    Matrix matrix(static_cast<int>(values.size()), values.empty() ? 0 : static_cast<int>(values[0].size()));
    matrix.values = std::move(values);
    return matrix;
}

// Halves round away from zero on both sides, so 1.0005 gives 1.001 and -1.0005 gives -1.001.
// Median takes unsorted input, averages the middle two of an even count, here (2 + 3) / 2 = 2.5,
// and returns 0 for an empty list.
TEST(DeviationTest, RoundingAndMedians) {
    EXPECT_DOUBLE_EQ(RoundTo3Decimals(1.0005), 1.001);
    EXPECT_DOUBLE_EQ(RoundTo3Decimals(-1.0005), -1.001);
    EXPECT_DOUBLE_EQ(RoundTo3Decimals(0.12345), 0.123);
    EXPECT_DOUBLE_EQ(Median({3, 1, 2}), 2);
    EXPECT_DOUBLE_EQ(Median({4, 1, 3, 2}), 2.5);
    EXPECT_DOUBLE_EQ(Median({}), 0);
}

TEST(DeviationTest, IdenticalImagesDeviateNowhere) {
    const Matrix image = Make({{1, 2, 3}, {4, 5, 6}});
    const Deviations d = ComputeDeviations(image, image);
    EXPECT_TRUE(d.completed);
    EXPECT_EQ(d.pixels.values, (std::vector<std::vector<double>>{{0, 0, 0}, {0, 0, 0}}));
    EXPECT_EQ(d.receivers, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(d.transmitters, (std::vector<double>{0, 0}));
    EXPECT_TRUE(d.messages.empty());
}

TEST(DeviationTest, ColumnAndRowOffsetsAreRemovedBeforeThePixelsAreJudged) {
    const Matrix reference = Make({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    // Column 2 reads 0.3 high everywhere: an offset, not a pixel deviation.
    const Matrix image = Make({{1, 1, 1.3}, {1, 1, 1.3}, {1, 0.5, 1.3}});
    const Deviations d = ComputeDeviations(image, reference);
    ASSERT_TRUE(d.completed);
    // Column 2 differs by 0.3 in all three rows, so 0.3 becomes its offset and its pixels end at
    // 0. Column 1 differs by 0, 0 and -0.5, whose median is 0, so the single low cell does not
    // shift its column and remains visible as -0.5.
    EXPECT_EQ(d.receivers, (std::vector<double>{0, 0, 0.3}));
    EXPECT_EQ(d.transmitters, (std::vector<double>{0, 0, 0}));
    EXPECT_DOUBLE_EQ(d.pixels.At(2, 1), -0.5);
    EXPECT_DOUBLE_EQ(d.pixels.At(0, 2), 0);
}

// The image has two rows and the reference one. The pixel matrix still takes the image's size,
// filled with zeros, so completed is what tells this result from a real one without deviations.
TEST(DeviationTest, AReferenceSmallerThanTheImageStopsWithItsMessage) {
    const Deviations d = ComputeDeviations(Make({{1, 1}, {1, 1}}), Make({{1, 1}}));
    EXPECT_FALSE(d.completed);
    EXPECT_EQ(d.messages, (std::vector<std::string>{"The reference baseline is not enough for this test."}));
    EXPECT_EQ(d.pixels.rows, 2);
    EXPECT_EQ(d.pixels.At(1, 1), 0);
}

TEST(DeviationTest, AShortReferenceRowStopsTheComputation) {
    Matrix reference = Make({{1, 1}, {1, 1}});
    // Only the row's own vector shrinks, while the matrix was created as 2 x 2. The shortage can
    // therefore be found only from the length of the row.
    reference.values[1].pop_back();
    const Deviations d = ComputeDeviations(Make({{1, 1}, {1, 1}}), reference);
    EXPECT_FALSE(d.completed);
    EXPECT_EQ(d.messages, (std::vector<std::string>{"ot enough reference capacitance limit values for Transmitter.",
                                                    "Test can not be completed."}));
}

// No message is given here, so an empty message list does not mean success; callers have to look
// at completed.
TEST(DeviationTest, AnEmptyImageStopsWithoutAMessage) {
    const Deviations d = ComputeDeviations(Matrix(), Make({{1}}));
    EXPECT_FALSE(d.completed);
    EXPECT_TRUE(d.messages.empty());
}

}  // namespace deviation_test
