#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/limits/records.h"
#include "tavrel/log/buffer.h"

// The blocks a test's report appends to the log buffer. Values are printed in
// the stream's default notation, labels and indexes as unsigned decimals; a
// cell outside its matrix prints as 0.

// "\n\n" t1 "\n" t2 "\n" t3 t4 "\n" t5 "\n" "Details: "
void LogTestHeader(LogBuffer& log, const std::string& t1, const std::string& t2, const std::string& t3,
                   const std::string& t4, const std::string& t5);

// Measured values (columns labelled by receiver, rows by transmitter) and their (upper, lower) limits.
void LogRangeTable(LogBuffer& log, const Pellumo::ConfigFile::PairMatrix& limit,
                   const Pellumo::ConfigFile::Matrix& measured, const std::vector<uint32_t>& columnLabels,
                   const std::vector<uint32_t>& rowLabels);
// The same with rows and columns numbered.
void LogRangeTable(LogBuffer& log, const Pellumo::ConfigFile::PairMatrix& limit,
                   const Pellumo::ConfigFile::Matrix& measured, uint32_t columns, uint32_t rows);

// Measured values and one limit per cell; labels, the extra column (one value
// per row) and the extra row are optional (empty when absent).
struct ValueTableExtras {
    std::vector<uint32_t> columnLabels;
    std::vector<uint32_t> rowLabels;
    std::vector<double> extraColumn;
    std::vector<double> extraRow;
    std::string extraColumnTitle;
    std::string extraRowTitle;
};
void LogValueTable(LogBuffer& log, const Pellumo::ConfigFile::Matrix& limit,
                   const Pellumo::ConfigFile::Matrix& measured, const ValueTableExtras& extras, uint32_t columns,
                   uint32_t rows);

// Measured and expected flags, one column each (a non-zero byte counts as 1).
void LogFlagTable(LogBuffer& log, const std::vector<uint8_t>& measured, const std::vector<uint8_t>& expected);

// How LogFailedPositions writes a (row, column) position.
enum FailureStyle : int {
    // "T<row>-R<column>" (and any style not below); an electrode alone, with the
    // other coordinate exactly -1, as "T<row>" or "R<column>".
    kFailureTransmitterReceiver = 0,
    kFailureRowColumn = 2,            // "R<row>-C<column>"
    kFailureColumn = 3,               // "C<column>"
    kFailureLabel = 4,                // "<label><column>", each followed by two blanks
};
void LogFailedPositions(LogBuffer& log, const std::vector<std::pair<int32_t, int32_t>>& positions, int style,
                        const std::string& label);
