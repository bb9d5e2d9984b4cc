/*
 * Converts raw readings into a matrix and judges matrices, bytes and pins against expected data.
 * The judging routines go on after a failed cell, so the caller gets the whole list of failed
 * positions. They append to that list and do not clear it, so a caller that reuses one list
 * collects the failures of several checks. CheckRange and CheckBytes also replace the pass map
 * they are given.
 */
#include "tavrel/runner/checks.h"

#include <cmath>

using Pellumo::ConfigFile::BitMatrix;
using Pellumo::ConfigFile::Matrix;
using Pellumo::ConfigFile::PairMatrix;

std::string ByteText(uint8_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // The high digit comes first: 0xA5 picks entries 10 and 5 and gives "a5".
    return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

bool RawToValues(std::span<const int16_t> raw, Matrix& matrix) {
    // k runs on across the rows, so with 3 columns cell (1, 2) takes raw[5].
    size_t k = 0;
    for (int i = 0; i < matrix.rows; ++i) {
        for (int j = 0; j < matrix.columns; ++j, ++k) {
            if (k >= raw.size()) return false;
            const double value = raw[k] / 1000.0;
            matrix.values[static_cast<size_t>(i)][static_cast<size_t>(j)] = std::isnan(value) ? 0.0 : value;
        }
    }
    return true;
}

int32_t CheckRange(const Matrix& image, const PairMatrix* limit, BitMatrix& passMap, Failures& failures,
                   std::string& message) {
    // Made before the early returns, so the map has the image's size even when nothing is judged.
    passMap = BitMatrix(image.rows, image.columns);
    if (limit == nullptr || limit->rows == 0 || limit->columns == 0) {
        message = "no limits to judge the values by";
        return 2;
    }
    if (image.rows == 0 || image.columns == 0) {
        message = "no values were read";
        return 2;
    }
    bool failed = false;
    for (int i = 0; i < image.rows; ++i) {
        for (int j = 0; j < image.columns; ++j) {
            const double x = image.At(i, j);
            const auto [upper, lower] = limit->At(i, j);
            // Both comparisons are false for a NaN, so such a cell fails.
            const bool pass = limit->Contains(i, j) && x >= lower && x <= upper;
            passMap.Set(i, j, pass);
            if (!pass) {
                failures.emplace_back(i, j);
                failed = true;
            }
        }
    }
    // This only adds the explanation; the result still comes from the cells. A limit larger than
    // the image gives no message.
    if (image.rows > limit->rows || image.columns > limit->columns) {
        message = "the limits cover " + std::to_string(limit->rows) + " x " + std::to_string(limit->columns) +
                  " cells of " + std::to_string(image.rows) + " x " + std::to_string(image.columns);
    }
    return failed ? 2 : 1;
}

int32_t CheckBytes(std::vector<uint8_t> expected, const std::vector<uint8_t>& measured, int columns,
                   BitMatrix& passMap, Failures& failures) {
    passMap = BitMatrix(1, columns);
    if (columns <= 0) return 2;
    int32_t result = 1;
    for (int i = 0; i < columns; ++i) {
        const size_t at = static_cast<size_t>(i);
        // The size tests come first, so neither vector is indexed past its end.
        const bool pass = at < expected.size() && at < measured.size() && measured[at] == expected[at];
        passMap.Set(0, i, pass);
        if (!pass) {
            failures.emplace_back(0, i);
            result = 2;
        }
    }
    return result;
}

bool CheckBits(std::vector<bool> mask, std::vector<bool> measured, std::vector<uint8_t> expected, Failures& failures) {
    if (expected.empty()) return false;
    bool passed = true;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (!mask[i]) continue;
        // The expected byte counts as a flag: 1 and 0x80 both ask for a set bit.
        const bool pass = i < measured.size() && i < expected.size() && measured[i] == (expected[i] != 0);
        if (!pass) {
            failures.emplace_back(0, static_cast<int32_t>(i));
            passed = false;
        }
    }
    return passed;
}

std::vector<bool> ByteToBits(uint8_t value) {
    std::vector<bool> bits(8);
    // The shift binds before the mask: 0x05 sets elements 0 and 2.
    for (int k = 0; k < 8; ++k) bits[static_cast<size_t>(k)] = (value >> k & 1) != 0;
    return bits;
}
