#include "tavrel/workbook/sheet_table.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "tavrel/workbook/text.h"

namespace Biff {

const std::string* CellValue::GetString() const {
    if (kind == Text8) return &text8;
    if (kind == FormulaKind && formula) return &formula->text;
    return nullptr;
}

void CellValue::SetText(std::string text) {
    text16.clear();
    kind = text.empty() ? Undefined : Text8;
    text8 = std::move(text);
}

void CellValue::SetText(std::u16string text) {
    text8.clear();
    kind = text.empty() ? Undefined : Text16;
    text16 = std::move(text);
}

void DecodeRK(std::int32_t rk, CellValue& cell) {
    const bool times100 = (rk & 0x01) != 0;
    if ((rk & 0x02) != 0) {
        const std::int32_t n = rk >> 2;  // arithmetic: keeps the sign
        if (!times100) {
            cell.kind = Integer;
            cell.intValue = n;
        } else if (n % 100 == 0) {
            cell.kind = Integer;
            cell.intValue = n / 100;
        } else {
            cell.kind = Double;
            cell.doubleValue = n / 100.0;
        }
        return;
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<std::uint32_t>(rk) & 0xFFFFFFFCu) << 32;
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    cell.kind = Double;
    cell.doubleValue = times100 ? value / 100.0 : value;
}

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
                    column = std::min<int>(column + static_cast<int>(record.entries.size()) - 1, SheetTable::kMaxColumn);
                }
                return true;
            }
        },
        block.record);
}

std::shared_ptr<const FormulaValue> MakeFormula(const FormulaCell& record) {
    auto value = std::make_shared<FormulaValue>();
    value->companionCode = record.companionCode;
    value->bytes = record.formula;
    value->result = record.result;
    if (record.companion && record.companionCode == CellCode::ShrFmla1) {
        value->sharedData = record.companion->data;
        value->sharedFirstRow = record.companion->firstRow;
        value->sharedLastRow = record.companion->lastRow;
        value->sharedFirstColumn = record.companion->firstColumn;
        value->sharedLastColumn = record.companion->lastColumn;
        value->sharedCount = record.companion->useCount;
    }
    if (record.string) {
        value->hasString = true;
        value->text16 = record.string->text;
        value->text = Narrow(value->text16);
    }
    return value;
}

}  // namespace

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

    const auto inside = [&](int row, int column) {
        return row < table->rowCount && column < table->columnCount && column <= kMaxColumn;
    };
    // Every cell a record or merged range touches, in record order.
    const auto forEachTarget = [&](auto&& touch) {
        for (const auto& block : sheet.cells.blocks) {
            for (const auto& cell : block.cells) {
                std::visit(
                    [&](const auto& record) {
                        using T = std::decay_t<decltype(record)>;
                        if (!record.valid || !inside(record.row, record.column)) return;
                        std::size_t count = 1;
                        if constexpr (std::is_same_v<T, MulRKCell>) count = record.entries.size();
                        if constexpr (std::is_same_v<T, MulBlankCell>) count = record.xfs.size();
                        for (std::size_t k = 0; k < count && record.column + k <= kMaxColumn; ++k) {
                            touch(record, record.row, record.column + static_cast<int>(k), k);
                        }
                    },
                    cell.record);
            }
        }
    };

    // Size the store once, then fill it.
    forEachTarget([&](const auto&, int row, int column, std::size_t) { table->keys_.push_back(Key(row, column)); });
    for (const auto& record : sheet.merged.records) {
        for (const auto& range : record.ranges) {
            if (range.lastRow < range.firstRow || range.lastColumn < range.firstColumn) continue;
            if (!inside(range.firstRow, range.firstColumn)) continue;
            table->keys_.push_back(Key(range.firstRow, range.firstColumn));
        }
    }
    std::sort(table->keys_.begin(), table->keys_.end());
    table->keys_.erase(std::unique(table->keys_.begin(), table->keys_.end()), table->keys_.end());
    table->values_.resize(table->keys_.size());

    forEachTarget([&](const auto& record, int row, int column, std::size_t k) {
        using T = std::decay_t<decltype(record)>;
        CellValue& value = *table->Find(row, column);
        if constexpr (std::is_same_v<T, MulRKCell>) {
            DecodeRK(record.entries[k].rk, value);
            value.xf = record.entries[k].xf;
        } else if constexpr (std::is_same_v<T, MulBlankCell>) {
            value.xf = record.xfs[k];
        } else {
            value.xf = record.xf;
            if constexpr (std::is_same_v<T, NumberCell>) {
                value.kind = Double;
                value.doubleValue = record.value;
            } else if constexpr (std::is_same_v<T, BoolErrCell>) {
                if (record.error == 0) {
                    value.kind = Integer;
                    value.intValue = record.value;
                }
            } else if constexpr (std::is_same_v<T, RKCell>) {
                DecodeRK(record.rk, value);
            } else if constexpr (std::is_same_v<T, LabelSSTCell>) {
                if (record.index < strings.strings.size()) {
                    const LongText& text = strings.strings[record.index];
                    if (text.IsWide()) {
                        value.SetText(text.text16);
                    } else {
                        value.SetText(text.text8);
                    }
                }
            } else if constexpr (std::is_same_v<T, FormulaCell>) {
                value.kind = FormulaKind;
                value.formula = MakeFormula(record);
            }
        }
    });

    for (const auto& record : sheet.merged.records) {
        for (const auto& range : record.ranges) {
            if (range.lastRow < range.firstRow || range.lastColumn < range.firstColumn) continue;
            if (!inside(range.firstRow, range.firstColumn)) continue;
            CellValue& value = *table->Find(range.firstRow, range.firstColumn);
            value.mergedRows = static_cast<std::uint16_t>(range.lastRow - range.firstRow + 1);
            value.mergedColumns = static_cast<std::uint16_t>(range.lastColumn - range.firstColumn + 1);
        }
    }

    table->colInfos = sheet.colInfos;
    return table;
}

const CellValue* SheetTable::Cell(int row, int column) {
    if (row < 0 || column < 0 || row > kMaxRow || column > kMaxColumn) return nullptr;
    if (column >= columnCount) columnCount = column + 1;
    if (row >= rowCount) rowCount = row + 1;
    const CellValue* found = Find(row, column);
    return found ? found : &undefined_;
}

CellValue* SheetTable::Find(int row, int column) {
    const std::uint32_t key = Key(row, column);
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    return at != keys_.end() && *at == key ? &values_[static_cast<std::size_t>(at - keys_.begin())] : nullptr;
}

}  // namespace Biff
