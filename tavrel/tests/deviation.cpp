/*
 * Computes how far an image departs from a reference after shifts common to a whole column or row
 * are taken out. ComputeDeviations subtracts the reference, moves each column so that its median
 * difference is about 0, subtracts again, does the same for the rows, and takes what remains as
 * the pixel deviations. The column step has to precede the row step, since the row medians are
 * taken from the column-adjusted image.
 */
#include "tavrel/tests/deviation.h"

#include <algorithm>
#include <cmath>

using Pellumo::ConfigFile::Matrix;

namespace {

constexpr const char* kCannotComplete = "Test can not be completed.";

// image - reference over the image's cells, rounded; false when a reference row is short.
bool DeviationDifference(const Matrix& image, const Matrix& reference, Matrix& difference) {
    difference = Matrix(image.rows, image.columns);
    for (int i = 0; i < image.rows; ++i) {
        if (static_cast<size_t>(i) >= image.values.size() || static_cast<size_t>(i) >= reference.values.size()) {
            return false;
        }
        const auto& imageRow = image.values[static_cast<size_t>(i)];
        const auto& referenceRow = reference.values[static_cast<size_t>(i)];
        // Longer reference rows are accepted and their extra cells ignored, but an image row must
        // hold at least image.columns values because the loop below indexes up to that count.
        if (referenceRow.size() < imageRow.size() || imageRow.size() < static_cast<size_t>(image.columns)) {
            return false;
        }
        for (int j = 0; j < image.columns; ++j) {
            const auto at = static_cast<size_t>(j);
            difference.values[static_cast<size_t>(i)][at] = RoundTo3Decimals(imageRow[at] - referenceRow[at]);
        }
    }
    return true;
}

// Offsets that bring each median to 0, and how far each offset is from their median.
void MedianOffsets(const std::vector<std::vector<double>>& lines, std::vector<double>& offsets,
             std::vector<double>& deviations) {
    offsets.clear();
    for (const auto& line : lines) offsets.push_back(-Median(line));
    // Offsets are measured from their own median, so a shift shared by all lines does not count as
    // a deviation. Line medians of 1, 2 and 6 give offsets of -1, -2 and -6, a centre of -2 and
    // deviations of 1, 0 and 4.
    const double centre = Median(offsets);
    deviations.clear();
    for (double offset : offsets) deviations.push_back(RoundTo3Decimals(std::fabs(offset - centre)));
}

std::vector<std::vector<double>> DeviationColumns(const Matrix& matrix) {
    std::vector<std::vector<double>> columns(static_cast<size_t>(matrix.columns));
    for (int i = 0; i < matrix.rows; ++i) {
        for (int j = 0; j < matrix.columns; ++j) columns[static_cast<size_t>(j)].push_back(matrix.At(i, j));
    }
    return columns;
}

}  // namespace

double RoundTo3Decimals(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

Deviations ComputeDeviations(const Matrix& image, const Matrix& reference) {
    Deviations result;
    result.pixels = Matrix(image.rows, image.columns);
    // Empty input returns with completed still false and no message.
    if (image.rows <= 0 || image.columns <= 0 || reference.rows <= 0 || reference.columns <= 0) return result;
    if (reference.rows < image.rows || reference.columns < image.columns) {
        result.messages.push_back("The reference baseline is not enough for this test.");
        return result;
    }
    Matrix difference;
    if (!DeviationDifference(image, reference, difference)) {
        result.messages.push_back("ot enough reference capacitance limit values for Transmitter.");
        result.messages.push_back(kCannotComplete);
        return result;
    }

    std::vector<double> columnOffsets;
    MedianOffsets(DeviationColumns(difference), columnOffsets, result.receivers);
    // Offsets are added to a copy of the image, not to the difference, so each later difference is
    // rounded from image values and not from an earlier rounded difference.
    Matrix adjusted = image;
    for (int i = 0; i < adjusted.rows; ++i) {
        for (int j = 0; j < adjusted.columns; ++j) {
            adjusted.values[static_cast<size_t>(i)][static_cast<size_t>(j)] += columnOffsets[static_cast<size_t>(j)];
        }
    }

    // The adjusted image has the same shape as the one checked above, so this call cannot fail on
    // size.
    DeviationDifference(adjusted, reference, difference);
    std::vector<double> rowOffsets;
    MedianOffsets(difference.values, rowOffsets, result.transmitters);
    for (int i = 0; i < adjusted.rows; ++i) {
        for (double& value : adjusted.values[static_cast<size_t>(i)]) value += rowOffsets[static_cast<size_t>(i)];
    }

    DeviationDifference(adjusted, reference, result.pixels);
    result.completed = true;
    return result;
}
