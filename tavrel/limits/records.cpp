/*
 * Builds the zero-filled limit tables and answers lookups into them without ever indexing past
 * their edges. Constructors clamp the sizes and fill the storage to match, and the accessors check
 * a position against those sizes before touching it. The sizes and the nested vectors must
 * therefore stay in step: resizing one alone breaks the bounds check. Limit bytes come either from
 * storage or from hexadecimal text.
 */
#include "tavrel/limits/records.h"

#include <algorithm>

#include "tavrel/common/text.h"

namespace Pellumo::ConfigFile {

// The storage is sized from the clamped members, which works because rows and columns are declared
// before values: Matrix(-1, 4) becomes 0 x 4 instead of converting -1 to a huge size_t.
Matrix::Matrix(int rowCount, int columnCount)
    : rows(std::max(rowCount, 0)),
      columns(std::max(columnCount, 0)),
      values(static_cast<size_t>(rows), std::vector<double>(static_cast<size_t>(columns), 0.0)) {}

double Matrix::At(int row, int column) const {
    return Contains(row, column) ? values[static_cast<size_t>(row)][static_cast<size_t>(column)] : 0.0;
}

PairMatrix::PairMatrix(int rowCount, int columnCount)
    : rows(std::max(rowCount, 0)),
      columns(std::max(columnCount, 0)),
      pairs(static_cast<size_t>(rows), std::vector<std::pair<double, double>>(static_cast<size_t>(columns))) {}

std::pair<double, double> PairMatrix::At(int row, int column) const {
    return Contains(row, column) ? pairs[static_cast<size_t>(row)][static_cast<size_t>(column)]
                                 : std::pair<double, double>{};
}

BitMatrix::BitMatrix(int rowCount, int columnCount)
    : rows(std::max(rowCount, 0)),
      columns(std::max(columnCount, 0)),
      bits(static_cast<size_t>(rows), std::vector<bool>(static_cast<size_t>(columns), false)) {}

void BitMatrix::Set(int row, int column, bool bit) {
    if (row >= 0 && column >= 0 && row < rows && column < columns) {
        bits[static_cast<size_t>(row)][static_cast<size_t>(column)] = bit;
    }
}

bool BitMatrix::Get(int row, int column) const {
    return row >= 0 && column >= 0 && row < rows && column < columns &&
           bits[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

std::vector<uint8_t> Limit::GetBytes() const {
    if (!bytes.empty() || type != kByteArray) return bytes;
    // All or nothing: a filler for what could not be decoded would be compared
    // as if it were the expected value.
    if (valueText.size() % 2 != 0) return {};
    std::vector<uint8_t> decoded(valueText.size() / 2, 0);
    // Two digits make one byte, so "0A1F" gives 0x0A, 0x1F. Nothing is cached, and each call
    // decodes again.
    for (size_t i = 0; i < decoded.size(); ++i) {
        size_t one = 1;
        if (!HexToBytes(std::string_view(valueText).substr(2 * i, 2), &decoded[i], one)) return {};
    }
    return decoded;
}

}  // namespace Pellumo::ConfigFile
