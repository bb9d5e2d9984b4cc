#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "tavrel/rmi4/description/function.h"

namespace rmi4_test {

// One row of a synthetic register map: the register `number` of collection
// `kind` (0 query, 1 data, 2 control, 3 command) of `function`, at `address`.
// Shapes: 'r' plain, 'x' replicated (sizes[0] instances), 'p' packet (sizes[0]
// bytes), 'g' packet group (the sub-packet sizes).
struct Row {
    uint8_t function;
    uint8_t kind;
    char shape;
    uint8_t number;
    uint16_t address;
    std::vector<int> sizes = {};
};

// A "Master" root holding the rows; functions are made on first mention with
// their processor names (F01_RMI, F12_2D, F34_FLASH, F54_ANALOG, ...).
std::unique_ptr<RMI4::Discovery::Description::Functions> BuildMap(std::initializer_list<Row> rows);
void AddRows(RMI4::Discovery::Description::Functions& root, std::initializer_list<Row> rows);

// Plain registers first..last of one collection at consecutive addresses.
void AddPlainRun(RMI4::Discovery::Description::Functions& root, uint8_t function, uint8_t kind, int first,
                 int last, uint16_t address);

}  // namespace rmi4_test
