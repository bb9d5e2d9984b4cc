/*
 * Turns the cell records of a worksheet into a compact table and answers lookups from it.
 * SheetTable::Build sizes the used area, collects the positions filled, sorts them into one array
 * with an index of row starts, then runs over the records again to fill in values, formats and
 * merged ranges. SheetTable::Cell finds a stored cell through Find and unpacks it into one reused
 * CellValue. Texts and formulas sit in side vectors, and a stored cell holds only its index there.
 */
#include "tavrel/workbook/sheet_table.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "tavrel/workbook/text.h"

namespace Biff {

// Gives 8-bit text only: a Text16 cell yields null, as do numbers and a formula kind without a
// formula object.
const std::string* CellValue::GetString() const {
    if (kind == Text8) return &text8;
    if (kind == FormulaKind && formula) return &formula->text;
    return nullptr;
}

void CellValue::SetText(std::string text) {
    text16.clear();
    // Empty text makes the cell Undefined, so a text kind set here means there are characters. The
    // kind has to be chosen before the text is moved away.
    kind = text.empty() ? Undefined : Text8;
    text8 = std::move(text);
}

void CellValue::SetText(std::u16string text) {
    text8.clear();
    kind = text.empty() ? Undefined : Text16;
    text16 = std::move(text);
}

namespace {

// The kind and value an RK number stands for.
CellKind DecodeRKValue(std::int32_t rk, std::int32_t& integer, double& number) {
    // Bit 0 asks for a division by 100 and bit 1 marks a 30-bit signed integer in the upper bits.
    // 22 is (5 << 2) | 2 and gives Integer 5; 4803 is (1200 << 2) | 3 and gives Integer 12; 4939
    // is (1234 << 2) | 3 and gives Double 12.34, as 1234 does not divide evenly.
    const bool times100 = (rk & 0x01) != 0;
    if ((rk & 0x02) != 0) {
        const std::int32_t n = rk >> 2;  // arithmetic: keeps the sign
        if (!times100) {
            integer = n;
            return Integer;
        }
        if (n % 100 == 0) {
            integer = n / 100;
            return Integer;
        }
        number = n / 100.0;
        return Double;
    }
    // Without bit 1 the upper 30 bits are the top of a double whose other bits are zero; the two
    // flag bits are masked off first. 0x3FF00000 gives 1.0 and 0x3FF00001 gives 0.01.
    const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<std::uint32_t>(rk) & 0xFFFFFFFCu) << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    number = times100 ? value / 100.0 : value;
    return Double;
}

}  // namespace

void DecodeRK(std::int32_t rk, CellValue& cell) { cell.kind = DecodeRKValue(rk, cell.intValue, cell.doubleValue); }

namespace {

// The row and the last column a value record fills; false for a record that
// fills none. Columns past the last a sheet has are left out.
bool LastValueColumn(const CellTable::RowBlock::CellBlock& block, int& row, int& column) {
    return std::visit(
        [&](const auto& record) {
            using T = std::decay_t<decltype(record)>;
            if constexpr (std::is_same_v<T, BlankCell> || std::is_same_v<T, MulBlankCell>) {
                return false;
            } else {
                if (!record.valid || record.column > SheetTable::kMaxColumn) return false;
                row = record.row;
                column = record.column;
                if constexpr (std::is_same_v<T, MulRKCell>) {
                    if (record.entries.empty()) return false;
                    // A run starting at column 3 with 4 entries ends at 3 + 4 - 1 = 6; a longer
                    // run is clipped at the last column.
                    column = std::min<int>(column + static_cast<int>(record.entries.size()) - 1, SheetTable::kMaxColumn);
                }
                return true;
            }
        },
        block.record);
}

}  // namespace

// The shared strings are needed only during this call, as the texts used are copied. Later steps
// rely on earlier ones: the used area limits which records count, and the sorted positions must
// exist before values can be placed through Find.
std::shared_ptr<SheetTable> SheetTable::Build(int index, const Worksheet& sheet, const SharedStringTable& strings) {
    auto table = std::make_shared<SheetTable>();
    table->index = index;

    // The used area: the value records (BLANK and MULBLANK do not count), in the columns a sheet has.
    int maxRow = -1, maxColumn = -1;
    for (const auto& block : sheet.cells.blocks) {
        for (const auto& cell : block.cells) {
            int row = 0, column = 0;
            if (!LastValueColumn(cell, row, column)) continue;
            maxRow = std::max(maxRow, row);
            maxColumn = std::max(maxColumn, column);
        }
    }
    if (maxRow >= 0) {
        table->rowCount = maxRow + 1;
        table->columnCount = maxColumn + 1;
    }

    // Tests where a record or range starts. Blank cells do not widen the used area but are kept
    // when they start inside it, so their formats survive.
    const auto inside = [&](int row, int column) {
        return row < table->rowCount && column < table->columnCount && column <= kMaxColumn;
    };
    // Every cell a record or merged range touches, in record order.
    const auto forEachTarget = [&](auto&& touch) {
        // Run three times, to count, to store positions and to fill values. The passes must visit
        // the same cells, because the last one expects to find each position the second one
        // stored.
        for (const auto& block : sheet.cells.blocks) {
            for (const auto& cell : block.cells) {
                std::visit(
                    [&](const auto& record) {
                        using T = std::decay_t<decltype(record)>;
                        if (!record.valid || !inside(record.row, record.column)) return;
                        std::size_t count = 1;
                        if constexpr (std::is_same_v<T, MulRKCell>) count = record.entries.size();
                        if constexpr (std::is_same_v<T, MulBlankCell>) count = record.xfs.size();
                        // The run is cut at the last column of a sheet, not at the used width, so
                        // a run of blanks may store cells beyond columnCount.
                        for (std::size_t k = 0; k < count && record.column + k <= kMaxColumn; ++k) {
                            touch(record, record.row, record.column + static_cast<int>(k), k);
                        }
                    },
                    cell.record);
            }
        }
    };

    // The positions filled, in row and column order (files write them so; others are sorted).
    auto& cells = table->cells_;
    std::size_t targets = 0;
    forEachTarget([&](const auto&, int, int, std::size_t) { ++targets; });
    cells.reserve(targets);
    forEachTarget([&](const auto&, int row, int column, std::size_t) {
        StoredCell& cell = cells.emplace_back();
        cell.row = static_cast<std::uint16_t>(row);
        cell.column = static_cast<std::uint8_t>(column);
    });
    const auto before = [](const StoredCell& a, const StoredCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // Only row and column are set so far, so equal positions are interchangeable and the sort need
    // not be stable.
    if (!std::is_sorted(cells.begin(), cells.end(), before)) std::sort(cells.begin(), cells.end(), before);
    // Several records may name the same cell; one slot stays, and the value pass below writes to
    // it in record order.
    cells.erase(std::unique(cells.begin(), cells.end(),
                            [](const StoredCell& a, const StoredCell& b) { return a.row == b.row && a.column == b.column; }),
                cells.end());
    const std::size_t storedRows = cells.empty() ? 0 : cells.back().row + 1u;
    table->rowStarts_.assign(storedRows + 1, 0);
    // Counts go one place ahead so that the running sum turns them into start offsets. Two cells
    // in row 0 and one in row 2 give 0, 2, 0, 1 and then 0, 2, 2, 3: row r spans rowStarts_[r] to
    // rowStarts_[r + 1], and row 1 is empty.
    for (const StoredCell& cell : cells) ++table->rowStarts_[cell.row + 1u];
    for (std::size_t row = 0; row < storedRows; ++row) table->rowStarts_[row + 1] += table->rowStarts_[row];

    // Each shared string a cell shows is copied once into the table, which may outlive the workbook.
    std::vector<std::int32_t> textSlots;
    const auto setText = [&](StoredCell& value, std::uint32_t index) {
        // Sized at the first shared string, so a sheet without any pays nothing; -1 marks a string
        // not copied yet. The caller has checked the index against the string list.
        if (textSlots.empty()) textSlots.assign(strings.strings.size(), -1);
        const LongText& text = strings.strings[index];
        if (text.IsWide() ? text.text16.empty() : text.text8.empty()) {
            value.kind = Undefined;
            return;
        }
        if (textSlots[index] < 0) {
            if (text.IsWide()) {
                textSlots[index] = static_cast<std::int32_t>(table->texts16_.size());
                table->texts16_.push_back(text.text16);
            } else {
                textSlots[index] = static_cast<std::int32_t>(table->texts8_.size());
                table->texts8_.push_back(text.text8);
            }
        }
        // The slot alone is ambiguous, since both text vectors count from 0; the kind tells which
        // one it belongs to.
        value.kind = text.IsWide() ? Text16 : Text8;
        value.value.item = static_cast<std::uint32_t>(textSlots[index]);
    };
    const auto setRK = [](StoredCell& value, std::int32_t rk) {
        std::int32_t integer = 0;
        double number = 0;
        value.kind = static_cast<std::uint8_t>(DecodeRKValue(rk, integer, number));
        if (value.kind == Integer) {
            value.value.integer = integer;
        } else {
            value.value.number = number;
        }
    };

    forEachTarget([&](const auto& record, int row, int column, std::size_t k) {
        using T = std::decay_t<decltype(record)>;
        // Never null here, because the second pass stored this position. When a cell is named
        // twice, the later value replaces the earlier one, while a blank record changes only the
        // format.
        StoredCell& value = *table->Find(row, column);
        if constexpr (std::is_same_v<T, MulRKCell>) {
            setRK(value, record.entries[k].rk);
            value.xf = record.entries[k].xf;
        } else if constexpr (std::is_same_v<T, MulBlankCell>) {
            value.xf = record.xfs[k];
        } else {
            value.xf = record.xf;
            if constexpr (std::is_same_v<T, NumberCell>) {
                value.kind = Double;
                value.value.number = record.value;
            } else if constexpr (std::is_same_v<T, BoolErrCell>) {
                if (record.error == 0) {
                    value.kind = Integer;
                    // A boolean is kept as an integer.
                    value.value.integer = record.value;
                } else if (value.kind == Undefined) {
                    value.kind = kErrorValue;
                }
            } else if constexpr (std::is_same_v<T, RKCell>) {
                setRK(value, record.rk);
            } else if constexpr (std::is_same_v<T, LabelSSTCell>) {
                // An index past the string list leaves the value alone, though the format is
                // already taken over.
                if (record.index < strings.strings.size()) setText(value, record.index);
            } else if constexpr (std::is_same_v<T, FormulaCell>) {
                value.kind = FormulaKind;
                value.value.item = static_cast<std::uint32_t>(table->formulas_.size());
                table->formulas_.push_back(record.value);
            }
        }
    });

    for (const auto& record : sheet.merged.records) {
        for (const auto& range : record.ranges) {
            // Reversed ranges are dropped, which keeps both differences below from going negative.
            if (range.lastRow < range.firstRow || range.lastColumn < range.firstColumn) continue;
            if (!inside(range.firstRow, range.firstColumn)) continue;
            // Only the top left cell carries the mark: rows 2 to 4 and columns 1 to 3 are stored
            // under (2, 1) as 3 rows by 3 columns.
            table->merged_.push_back({Key(range.firstRow, range.firstColumn),
                                      static_cast<std::uint16_t>(range.lastRow - range.firstRow + 1),
                                      static_cast<std::uint16_t>(range.lastColumn - range.firstColumn + 1)});
        }
    }
    // The last range marking a cell holds, as it would when written in order.
    std::stable_sort(table->merged_.begin(), table->merged_.end(),
                     [](const MergedMark& a, const MergedMark& b) { return a.key < b.key; });

    table->colInfos = sheet.colInfos;
    return table;
}

// The result points at current_, which the next call overwrites, so a caller must copy what it
// wants to keep. A position outside the sheet limits gives null; an empty one inside them gives an
// Undefined cell.
const CellValue* SheetTable::Cell(int row, int column) {
    if (row < 0 || column < 0 || row > kMaxRow || column > kMaxColumn) return nullptr;
    // Asking for a cell widens the reported size: with columnCount 5, a request for column 7 makes
    // it 8.
    if (column >= columnCount) columnCount = column + 1;
    if (row >= rowCount) rowCount = row + 1;
    CellValue& cell = current_;
    // Each field is reset because the object still holds the previous cell, and the switch below
    // fills only the one that fits the kind.
    cell.kind = Undefined;
    cell.intValue = 0;
    cell.doubleValue = 0;
    cell.text8.clear();
    cell.text16.clear();
    cell.mergedRows = cell.mergedColumns = 0;
    cell.xf = 0;
    cell.formula.reset();
    cell.error = false;
    if (const StoredCell* found = Find(row, column)) {
        // kErrorValue exists only in stored cells; callers see an Undefined kind with the error
        // flag set.
        cell.error = found->kind == kErrorValue;
        cell.kind = cell.error ? Undefined : static_cast<CellKind>(found->kind);
        cell.xf = found->xf;
        switch (cell.kind) {
            case Integer: cell.intValue = found->value.integer; break;
            case Double: cell.doubleValue = found->value.number; break;
            case Text8: cell.text8 = texts8_[found->value.item]; break;
            case Text16: cell.text16 = texts16_[found->value.item]; break;
            case FormulaKind: cell.formula = formulas_[found->value.item]; break;
            default: break;
        }
    }
    if (!merged_.empty()) {
        const std::uint32_t key = Key(row, column);
        // The search lands just past the equal keys, so one step back gives the last of them. With
        // keys 5, 9, 9 and a search for 9, it steps from the end to the second 9.
        auto at = std::upper_bound(merged_.begin(), merged_.end(), key,
                                   [](std::uint32_t k, const MergedMark& mark) { return k < mark.key; });
        if (at != merged_.begin() && (--at)->key == key) {
            cell.mergedRows = at->rows;
            cell.mergedColumns = at->columns;
        }
    }
    return &cell;
}

// Expects a row that is not negative, which Cell checks before calling.
SheetTable::StoredCell* SheetTable::Find(int row, int column) {
    const auto r = static_cast<std::size_t>(row);
    // There is one more row start than stored rows, so this turns away rows after the last stored
    // one and also a table with no cells.
    if (r + 1 >= rowStarts_.size()) return nullptr;
    StoredCell* begin = cells_.data() + rowStarts_[r];
    StoredCell* end = cells_.data() + rowStarts_[r + 1];
    if (begin == end || column < begin->column) return nullptr;
    // Where the columns follow without gaps, the distance from the first column is the index: in
    // 3, 4, 5, 6, column 5 is at 2. In 3, 5, 6 that place holds 6, so the binary search takes
    // over.
    StoredCell* guess = begin + (column - begin->column);
    if (guess < end && guess->column == column) return guess;
    StoredCell* at = std::lower_bound(begin, end, column, [](const StoredCell& cell, int c) { return cell.column < c; });
    return at != end && at->column == column ? at : nullptr;
}

}  // namespace Biff
