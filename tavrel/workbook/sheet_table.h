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

// What a formula cell keeps of its FORMULA record and the records that followed it.
struct FormulaValue {
    std::uint16_t companionCode = 0;  // 0: none
    std::vector<std::uint8_t> bytes;  // the formula's token bytes
    std::array<std::uint8_t, 8> result{};
    // Shared formula (0x04BC) only: its data and the range it covers.
    std::vector<std::uint8_t> sharedData;
    std::uint16_t sharedFirstRow = 0, sharedLastRow = 0;
    std::uint8_t sharedFirstColumn = 0, sharedLastColumn = 0, sharedCount = 0;
    bool hasString = false;
    std::u16string text16;  // the STRING result
    std::string text;       // the same in 8-bit text, '?' for characters without an 8-bit form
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
    // record filled read as undefined. Only the cells that records filled are
    // stored, so a stray far-off cell costs one entry, not a grid.
    const CellValue* Cell(int row, int column);

    int index = 0;
    std::int32_t rowCount = 1;
    std::int32_t columnCount = 1;
    Worksheet::ColInfos colInfos;

  private:
    static std::uint32_t Key(int row, int column) { return static_cast<std::uint32_t>(row) << 8 | static_cast<std::uint32_t>(column); }
    // The stored cell at (row, column), if any.
    CellValue* Find(int row, int column);

    // The cells records filled, sorted by position: built once, then only read.
    std::vector<std::uint32_t> keys_;
    std::vector<CellValue> values_;
    CellValue undefined_;
};

}  // namespace Biff
