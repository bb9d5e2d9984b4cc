#pragma once

// The typed cell view of one worksheet, as the limit loader reads it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/workbook/shared_strings.h"
#include "tavrel/workbook/worksheet.h"

namespace Biff {

enum CellKind : std::int32_t {
    Undefined = 0,
    Integer = 1,
    Double = 2,
    Text8 = 3,
    Text16 = 4,
    FormulaKind = 5,
};

class CellValue {
  public:
    // Kind 3 gives its 8-bit text, a formula its 8-bit result text (empty
    // without a STRING record); every other kind gives none.
    const std::string* GetString() const;

    // An empty text makes the cell undefined; otherwise it becomes 8-bit or 16-bit text.
    void SetText(std::string text);
    void SetText(std::u16string text);

    CellKind kind = Undefined;
    std::int32_t intValue = 0;
    double doubleValue = 0;
    std::string text8;
    std::u16string text16;
    std::uint16_t mergedRows = 0;     // set on the top-left cell of a merged range
    std::uint16_t mergedColumns = 0;
    std::int32_t xf = 0;
    std::shared_ptr<const FormulaValue> formula;
    // A BOOLERR error value (#N/A, #DIV/0!, ...) stood here: the kind stays
    // undefined, yet the cell is not empty.
    bool error = false;
};

// Sets the kind and value that an RK number stands for.
void DecodeRK(std::int32_t rk, CellValue& cell);

class SheetTable {
  public:
    static constexpr int kMaxRow = 65535;
    static constexpr int kMaxColumn = 255;

    // Builds the table of a worksheet with the workbook's shared strings.
    static std::shared_ptr<SheetTable> Build(int index, const Worksheet& sheet, const SharedStringTable& strings);

    // The cell at (row, column), the counts growing to hold it; none for a
    // negative position, a row above 65535 or a column above 255. Cells no
    // record filled read as undefined. The cell is valid until the next call on
    // this table: cells are stored compactly and only the asked one is expanded.
    // Only the cells that records filled are stored, so a stray far-off cell
    // costs one entry, not a grid.
    const CellValue* Cell(int row, int column);

    int index = 0;
    std::int32_t rowCount = 1;
    std::int32_t columnCount = 1;
    Worksheet::ColInfos colInfos;

  private:
    // One filled cell: its kind, XF index, column and value, where a text or a
    // formula is an index into texts8_/texts16_/formulas_.
    // The stored kind of a cell that holds an error value (not a CellKind).
    static constexpr std::uint8_t kErrorValue = 0x80;
    struct StoredCell {
        union {
            double number;
            std::int32_t integer;
            std::uint32_t item;
        } value{0.0};
        std::uint16_t xf = 0;
        std::uint8_t kind = Undefined;
        std::uint8_t column = 0;
        std::uint16_t row = 0;
    };
    struct MergedMark {
        std::uint32_t key;
        std::uint16_t rows, columns;
    };
    static std::uint32_t Key(int row, int column) { return static_cast<std::uint32_t>(row) << 8 | static_cast<std::uint32_t>(column); }
    // The stored cell at (row, column), if any: rows are indexed directly, and a
    // row's cells usually sit at their column's offset from its first.
    StoredCell* Find(int row, int column);

    // The cells records filled, in row and column order; rowStarts_[r] is the
    // first of row r, rowStarts_[r + 1] the end.
    std::vector<StoredCell> cells_;
    std::vector<std::uint32_t> rowStarts_;
    std::vector<std::string> texts8_;
    std::vector<std::u16string> texts16_;
    std::vector<std::shared_ptr<const FormulaValue>> formulas_;
    std::vector<MergedMark> merged_;  // sorted by key
    CellValue current_;
};

}  // namespace Biff
