#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/limits/records.h"

// The pass/fail routines several tests share. Each failed cell or pin is
// appended to `failures` as (row, column); nothing passes on data that was not
// read or a limit that is not there.
using Failures = std::vector<std::pair<int32_t, int32_t>>;

// A byte as two lower-case hexadecimal digits.
std::string ByteText(uint8_t value);

// Fills the matrix from signed 16-bit values in thousandths, row by row (a
// value that is not a number becomes 0). False when `raw` holds fewer values
// than the matrix has cells; the cells not reached stay 0.
bool RawToValues(std::span<const int16_t> raw, Pellumo::ConfigFile::Matrix& matrix);

// Each image cell against its (upper, lower) limit, bounds included; a cell
// without a limit fails. A new pass map of the image's size is made. 1 or 2;
// 2 also for a missing limit or an empty image, with `message` saying why.
int32_t CheckRange(const Pellumo::ConfigFile::Matrix& image, const Pellumo::ConfigFile::PairMatrix* limit,
                   Pellumo::ConfigFile::BitMatrix& passMap, Failures& failures, std::string& message);

// measured[i] against expected[i] for i below `columns` (a byte either lacks
// fails). A new 1 x columns pass map is made. 1 or 2; 2 for no columns.
int32_t CheckBytes(std::vector<uint8_t> expected, const std::vector<uint8_t>& measured, int columns,
                   Pellumo::ConfigFile::BitMatrix& passMap, Failures& failures);

// Where the mask is set, measured bit i against expected[i] being non-zero (a
// pin either lacks fails). True when no pin failed; false also without expected values.
bool CheckBits(std::vector<bool> mask, std::vector<bool> measured, std::vector<uint8_t> expected, Failures& failures);

// Bit k of the value as element k.
std::vector<bool> ByteToBits(uint8_t value);
