#pragma once

// The cell records of a worksheet and the row blocks that collect them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "tavrel/workbook/record.h"

namespace Biff {

namespace CellCode {
constexpr std::uint16_t Blank = 0x0201;
constexpr std::uint16_t BoolErr = 0x0205;
constexpr std::uint16_t LabelSST = 0x00FD;
constexpr std::uint16_t MulBlank = 0x00BE;
constexpr std::uint16_t MulRK = 0x00BD;
constexpr std::uint16_t Number = 0x0203;
constexpr std::uint16_t RK = 0x027E;
constexpr std::uint16_t Formula = 0x0006;
constexpr std::uint16_t Table = 0x0036;
constexpr std::uint16_t ShrFmla = 0x00BC;
constexpr std::uint16_t Array = 0x0221;
constexpr std::uint16_t ShrFmla1 = 0x04BC;
constexpr std::uint16_t String = 0x0207;
constexpr std::uint16_t Row = 0x0208;
constexpr std::uint16_t DBCell = 0x00D7;
}  // namespace CellCode

// Row, column and XF index, the start of every cell record. `valid` is false
// when the data is too short for the record's fields: such a record is not kept
// in its row block and fills no cell. Cell records are many, so they keep only
// their decoded fields and the count of CONTINUE records joined to them.
class CellRecord {
  public:
    CellRecord() = default;
    virtual ~CellRecord() = default;
    CellRecord(const CellRecord&) = default;
    CellRecord& operator=(const CellRecord&) = default;
    CellRecord(CellRecord&&) = default;
    CellRecord& operator=(CellRecord&&) = default;

    // Reads the record at `position` with its CONTINUE records and decodes it;
    // returns the stream bytes consumed, 0 when it does not fit.
    std::size_t Read(Bytes stream, std::size_t position);
    std::uint32_t DataSize() const { return dataSize; }
    std::uint32_t RecordSize() const { return dataSize + 4u * (1u + continuationCount); }

    std::uint16_t code = 0;
    std::uint16_t row = 0;
    std::uint16_t column = 0;  // the first column of MULBLANK and MULRK
    std::uint16_t xf = 0;
    bool valid = false;
    std::uint16_t continuationCount = 0;
    std::uint32_t dataSize = 0;

  protected:
    virtual void Decode(Bytes d) = 0;
    // Decodes the common start; false when the data has fewer than `size` bytes.
    bool DecodeStart(Bytes d, std::size_t size);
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

// The number a formula's result bytes keep, as the spreadsheet program last
// calculated it; false when they keep no number: 0xFFFF in their last two bytes
// marks a text, boolean, error or empty result instead.
bool KeptNumber(const FormulaValue& formula, double& value);

class BlankCell : public CellRecord {
  protected:
    void Decode(Bytes d) override;
};

class BoolErrCell : public CellRecord {
  public:
    std::uint8_t value = 0;
    std::uint8_t error = 0;  // 1: `value` is an error code

  protected:
    void Decode(Bytes d) override;
};

class LabelSSTCell : public CellRecord {
  public:
    std::uint32_t index = 0;

  protected:
    void Decode(Bytes d) override;
};

class MulBlankCell : public CellRecord {
  public:
    std::vector<std::uint16_t> xfs;  // one per column, as many as the data holds
    std::uint16_t lastColumn = 0;    // as the record states it

  protected:
    void Decode(Bytes d) override;
};

class MulRKCell : public CellRecord {
  public:
    struct Entry {
        std::uint16_t xf = 0;
        std::int32_t rk = 0;
    };
    std::vector<Entry> entries;   // as many as the data holds
    std::uint16_t lastColumn = 0;  // as the record states it

  protected:
    void Decode(Bytes d) override;
};

class NumberCell : public CellRecord {
  public:
    double value = 0;

  protected:
    void Decode(Bytes d) override;
};

class RKCell : public CellRecord {
  public:
    std::int32_t rk = 0;

  protected:
    void Decode(Bytes d) override;
};

// FORMULA with the companion record (TABLE, SHRFMLA, ARRAY) and the STRING
// record that may follow it.
class FormulaCell : public CellRecord {
  public:
    class Companion : public Record {
      public:
        // SHRFMLA (0x04BC) only: the range it covers and its use count.
        std::uint16_t firstRow = 0, lastRow = 0;
        std::uint8_t firstColumn = 0, lastColumn = 0, useCount = 0;

      protected:
        void Decode(Bytes d) override;
    };
    using Table = Companion;
    using ShrFmla = Companion;
    using Array = Companion;
    using ShrFmla1 = Companion;

    class String : public Record {
      public:
        std::u16string text;

      protected:
        void Decode(Bytes d) override;
        bool KeepsData() const override { return false; }
    };

    // Reads the FORMULA at `position`, then its companion and STRING records if
    // they follow; returns the bytes of all of them, 0 when the FORMULA is cut.
    std::size_t ReadWithFollowers(Bytes stream, std::size_t position);

    std::uint16_t options = 0;
    std::uint32_t chain = 0;
    // The result, tokens, companion and STRING result: shared with the cell
    // that shows them. None while the record is not valid.
    std::shared_ptr<FormulaValue> value;

  protected:
    void Decode(Bytes d) override;
};

class RowRecord : public Record {
  public:
    std::uint16_t row = 0, firstColumn = 0, lastColumnPlus1 = 0, height = 0;
    std::uint32_t options = 0;

  protected:
    void Decode(Bytes d) override;
};

class DBCellRecord : public Record {
  public:
    std::uint32_t firstRowOffset = 0;
    std::vector<std::uint16_t> cellOffsets;

  protected:
    void Decode(Bytes d) override;
};

// One cell record of a row block, of whichever kind it is.
class CellBlock {
  public:
    using Blank = BlankCell;
    using BoolErr = BoolErrCell;
    using LabelSST = LabelSSTCell;
    using MulBlank = MulBlankCell;
    using MulRK = MulRKCell;
    using Number = NumberCell;
    using RK = RKCell;
    using Formula = FormulaCell;

    // Reads the cell record of `code` at `position` (a FORMULA with its
    // followers); returns the bytes consumed, 0 when it is cut.
    std::size_t Read(Bytes stream, std::size_t position, std::uint16_t code);
    // Whether the record held its fields.
    bool Valid() const;

    std::variant<Blank, BoolErr, LabelSST, MulBlank, MulRK, Number, RK, Formula> record;
};

// The valid cell records of a row block, kept as their places in the workbook
// stream and decoded when visited: a sheet holds thousands of cells, and a
// decoded record takes many times the bytes of its place. The stream must stay
// alive while the list is read (a parsed workbook stream keeps it, see Own).
class CellList {
  public:
    class Iterator {
      public:
        using value_type = CellBlock;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const CellList* list, std::size_t index) : list_(list), index_(index) {}
        CellBlock operator*() const { return (*list_)[index_]; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

      private:
        const CellList* list_ = nullptr;
        std::size_t index_ = 0;
    };

    std::size_t size() const { return positions_.size(); }
    bool empty() const { return positions_.empty(); }
    // The record at index `i` (below size()), decoded.
    CellBlock operator[](std::size_t i) const;
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, positions_.size()}; }

    // Keeps the cell record at `position` of `stream` when it is valid; returns the bytes it takes.
    std::size_t Add(Bytes stream, std::size_t position, std::uint16_t code);
    void Reserve(std::size_t count) { positions_.reserve(count); }
    // Shares ownership of the stream the positions point into.
    void Own(std::shared_ptr<const void> owner) { owner_ = std::move(owner); }

  private:
    Bytes stream_;
    std::shared_ptr<const void> owner_;
    std::vector<std::uint32_t> positions_;
};

// Row blocks: ROW records, then the cells of those rows, then a DBCELL.
class CellTable {
  public:
    class RowBlock {
      public:
        using Row = RowRecord;
        using DBCell = DBCellRecord;
        using CellBlock = Biff::CellBlock;

        std::vector<Row> rows;
        CellList cells;
        DBCell dbCell;
        bool hasDbCell = false;
    };

    // Whether a record of this code belongs in a row block: ROW, DBCELL or a cell record.
    static bool Holds(std::uint16_t code);
    // Reads such a record at `position` (a cell record with its followers) into
    // the last open row block; returns the bytes consumed, 0 when it is cut.
    std::size_t ReadRecord(Bytes stream, std::size_t position, std::uint16_t code);
    // Shares ownership of the stream the blocks' cells point into.
    void Own(const std::shared_ptr<const void>& owner) {
        for (auto& block : blocks) block.cells.Own(owner);
    }

    std::vector<RowBlock> blocks;
};

}  // namespace Biff
