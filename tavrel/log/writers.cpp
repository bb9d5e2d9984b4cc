/*
 * Formats test results as text and appends them to the log buffer. The table writers fill two
 * local streams side by side, one for measured values and one for limits, then append them joined
 * in that order, so the blocks never interleave. Cells are fetched through At, which lets a table
 * be printed larger than its matrix. Nothing here ends its text with a newline; the separation
 * comes from the newlines that titles, rows and the header start with.
 */
#include "tavrel/log/writers.h"

#include <sstream>

using Pellumo::ConfigFile::Matrix;
using Pellumo::ConfigFile::PairMatrix;

namespace {

constexpr const char* kMeasuredTitle = "\n\nParameters:\nColumn :\t";
constexpr const char* kLimitsTitle = "\n\nLimits:\nColumn :\t";

// Opens a row with its own newline: RowStart("T", 5) gives "\nT5 : \t".
std::string RowStart(const char* prefix, uint64_t number) {
    return std::string("\n") + prefix + std::to_string(number) + " :" + " \t";
}

// At takes signed indexes. A value beyond the int range turns negative here, which At treats as
// outside the table.
int Index(uint32_t value) {
    return static_cast<int>(value);
}

// The limits block of a pair table: indexes as headers, "upper , lower" per cell.
void PairLimits(std::ostringstream& limits, const PairMatrix& limit, uint32_t columns, uint32_t rows) {
    limits << kLimitsTitle;
    for (uint32_t j = 0; j < columns; ++j) limits << j << ",\t\t";
    for (uint32_t i = 0; i < rows; ++i) {
        limits << RowStart("Row ", i);
        for (uint32_t j = 0; j < columns; ++j) {
            // The names follow the stored order of the pair, upper first; swapping them would swap
            // the printed limits.
            const auto [upper, lower] = limit.At(Index(i), Index(j));
            limits << upper << " , " << lower << ",\t";
        }
    }
}

}  // namespace

void LogTestHeader(LogBuffer& log, const std::string& t1, const std::string& t2, const std::string& t3,
                   const std::string& t4, const std::string& t5) {
    // t3 and t4 are joined with nothing between them, so any separator must be part of the
    // arguments. "Details: " leaves its line open for whatever is appended next.
    log << "\n\n" + t1 + "\n" + t2 + "\n" + t3 + t4 + "\n" + t5 + "\n" + "Details: ";
}

void LogRangeTable(LogBuffer& log, const PairMatrix& limit, const Matrix& measured,
                   const std::vector<uint32_t>& columnLabels, const std::vector<uint32_t>& rowLabels) {
    std::ostringstream values, limits;
    values << kMeasuredTitle;
    for (uint32_t label : columnLabels) values << "R" << label << ",\t";
    // Labels are only printed; cells are read by position. Row labels {3, 7} print as T3 and T7
    // but read rows 0 and 1 of the matrix, and the limits block numbers the same rows 0 and 1.
    for (size_t i = 0; i < rowLabels.size(); ++i) {
        values << RowStart("T", rowLabels[i]);
        for (size_t j = 0; j < columnLabels.size(); ++j) values << measured.At(static_cast<int>(i), static_cast<int>(j)) << ",\t";
    }
    PairLimits(limits, limit, static_cast<uint32_t>(columnLabels.size()), static_cast<uint32_t>(rowLabels.size()));
    log << values.str() + limits.str();
}

void LogRangeTable(LogBuffer& log, const PairMatrix& limit, const Matrix& measured, uint32_t columns, uint32_t rows) {
    std::ostringstream values, limits;
    values << kMeasuredTitle;
    for (uint32_t j = 0; j < columns; ++j) values << j << ",\t";
    for (uint32_t i = 0; i < rows; ++i) {
        values << RowStart("Row ", i);
        for (uint32_t j = 0; j < columns; ++j) values << measured.At(Index(i), Index(j)) << ",\t";
    }
    PairLimits(limits, limit, columns, rows);
    log << values.str() + limits.str();
}

void LogValueTable(LogBuffer& log, const Matrix& limit, const Matrix& measured, const ValueTableExtras& extras,
                   uint32_t columns, uint32_t rows) {
    std::ostringstream values, limits;
    values << kMeasuredTitle;
    limits << kLimitsTitle;
    for (uint32_t j = 0; j < columns; ++j) {
        // Labels may run short: with columnLabels {5} and two columns the measured header reads
        // "R5" and then "1". The limits header keeps to plain indexes.
        if (j < extras.columnLabels.size()) {
            values << "R" << extras.columnLabels[j] << ",\t";
        } else {
            values << j << ",\t";
        }
        limits << j << ",\t\t";
    }
    // The title goes to the measured header alone, although the column's values are written to
    // both blocks.
    if (!extras.extraColumn.empty()) values << extras.extraColumnTitle;
    for (uint32_t i = 0; i < rows; ++i) {
        values << (i < extras.rowLabels.size() ? RowStart("T", extras.rowLabels[i]) : RowStart("Row ", i));
        limits << RowStart("Row ", i);
        for (uint32_t j = 0; j < columns; ++j) {
            values << measured.At(Index(i), Index(j)) << ",\t";
            limits << limit.At(Index(i), Index(j)) << " ,\t";
        }
        // Rows beyond the end of extraColumn simply get no extra cell. No separator follows the
        // value, so it has to stay the last thing written in its row.
        if (i < extras.extraColumn.size()) {
            limits << extras.extraColumn[i];
            values << extras.extraColumn[i];
        }
    }
    // The extra row belongs to the measured block only and prints all its values, whatever the
    // column count.
    if (!extras.extraRow.empty()) {
        values << "\n" << extras.extraRowTitle << " :\t";
        for (double value : extras.extraRow) values << value << ",\t";
    }
    log << values.str() + limits.str();
}

void LogFlagTable(LogBuffer& log, const std::vector<uint8_t>& measured, const std::vector<uint8_t>& expected) {
    std::ostringstream values, limits;
    values << kMeasuredTitle;
    limits << kLimitsTitle;
    for (size_t j = 0; j < measured.size(); ++j) {
        values << j << ",\t";
        limits << j << ",\t";
    }
    values << RowStart("Row ", 0);
    limits << RowStart("Row ", 0);
    // Stops at the shorter vector so neither is read past its end. The headers above follow
    // measured alone: three measured and two expected flags give three headers and two values per
    // block.
    for (size_t j = 0; j < measured.size() && j < expected.size(); ++j) {
        // The conditional yields an int, which prints as a digit; a uint8_t streamed directly
        // would print as a character.
        values << (measured[j] != 0 ? 1 : 0) << ",\t";
        limits << (expected[j] != 0 ? 1 : 0) << ",\t";
    }
    log << values.str() + limits.str();
}

void LogFailedPositions(LogBuffer& log, const std::vector<std::pair<int32_t, int32_t>>& positions, int style,
                        const std::string& label) {
    // Each number in at most five characters.
    auto number = [](int32_t value) { return std::to_string(value).substr(0, 5); };
    // An empty list still appends this opening text.
    std::string line = "Failed on : ";
    for (size_t k = 0; k < positions.size(); ++k) {
        const auto [row, column] = positions[k];
        const std::string separator = k == 0 ? "" : ", ";
        switch (style) {
            case kFailureRowColumn: line += separator + "R" + number(row) + "-" + "C" + number(column); break;
            case kFailureColumn: line += separator + "C" + number(column); break;
            // The label style ends each entry with two blanks and so takes no comma separator.
            case kFailureLabel: line += label + number(column) + "  "; break;
            default:
                // An electrode alone (the other coordinate -1): "T<n>" or "R<n>".
                if (column == -1) {
                    // The column is tested first: (4, -1) gives "T4", (-1, 7) gives "R7", and (-1,
                    // -1) ends up here as "T-1".
                    line += separator + "T" + number(row);
                } else if (row == -1) {
                    line += separator + "R" + number(column);
                } else {
                    line += separator + "T" + number(row) + "-" + "R" + number(column);
                }
                break;
        }
    }
    log << line;
}
