#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Pellumo::ConfigFile {

// A rows x columns table of doubles (limits, images), created 0.
struct Matrix {
    Matrix() = default;
    Matrix(int rowCount, int columnCount);
    // 0 outside the table.
    double At(int row, int column) const;
    bool Contains(int row, int column) const { return row >= 0 && column >= 0 && row < rows && column < columns; }

    int rows = 0;
    int columns = 0;
    std::vector<std::vector<double>> values;
};

// A rows x columns table of limit pairs, each stored (upper, lower).
struct PairMatrix {
    PairMatrix() = default;
    PairMatrix(int rowCount, int columnCount);
    // (0, 0) outside the table.
    std::pair<double, double> At(int row, int column) const;
    bool Contains(int row, int column) const { return row >= 0 && column >= 0 && row < rows && column < columns; }

    int rows = 0;
    int columns = 0;
    std::vector<std::vector<std::pair<double, double>>> pairs;
};

// A rows x columns table of bits, created 0: a test's pass map.
struct BitMatrix {
    BitMatrix() = default;
    BitMatrix(int rowCount, int columnCount);
    void Set(int row, int column, bool bit);
    bool Get(int row, int column) const;

    int rows = 0;
    int columns = 0;
    std::vector<std::vector<bool>> bits;
};

// One sheet of the sensor-limit workbook.
struct SensorTestLimit {
    enum Kind : int { kPairs = 0, kValues = 1 };

    SensorTestLimit(int testId, std::string testName, int limitKind, int rows, int columns)
        : id(testId), name(std::move(testName)), kind(limitKind), pairs(rows, columns), values(rows, columns) {}

    int id = 0;
    std::string name;
    int kind = kPairs;
    PairMatrix pairs;
    Matrix values;
};

// One limit of a common-limit test block.
struct Limit {
    enum Type : int { kByteArray = 0, kInteger = 1, kString = 2 };

    // The stored bytes; a byte array without them decodes its value text.
    std::vector<uint8_t> GetBytes() const;

    std::string name;
    std::string valueText;  // a byte array: its bytes as upper-case hexadecimal
    int type = kByteArray;
    std::vector<uint8_t> bytes;
};

struct CommonTestLimit {
    int id = 0;
    std::string name;
    std::map<std::string, std::shared_ptr<Limit>> limits;
};

}  // namespace Pellumo::ConfigFile
