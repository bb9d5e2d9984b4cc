/*
 * Decodes the cell, ROW and DBCELL records of a worksheet and gathers them into row blocks.
 * CellTable::ReadRecord sends cell records to CellList::Add, which decodes each one to check it
 * and measure its length, then keeps just its position. Visiting the list decodes the record again
 * through CellBlock::Read, which picks the type by record code. The read methods return the stream
 * bytes consumed, so the caller can step to the next record; a complete record with too little
 * data for its fields still returns its length and is stepped over.
 */
#include "tavrel/workbook/cells.h"

#include <algorithm>

#include "tavrel/workbook/text.h"

namespace Biff {

std::size_t CellRecord::Read(Bytes stream, std::size_t position) {
    std::uint16_t length = 0;
    const std::size_t extent = RecordAt(stream, position, code, length);
    if (extent == 0) return 0;
    // An extent of just the 4-byte header plus the data means that no CONTINUE record follows, so
    // the data is decoded in place without a copy.
    if (extent == 4u + length) {
        dataSize = length;
        continuationCount = 0;
        Decode(stream.subspan(position + 4, length));
        return extent;
    }
    // The joined data lives only until this method returns, so a Decode must copy whatever it
    // keeps.
    std::vector<std::uint8_t> joined;
    std::vector<std::uint32_t> continuations;
    JoinRecordData(stream, position, extent, joined, continuations);
    dataSize = static_cast<std::uint32_t>(joined.size());
    // Capped at the field's largest value, where a plain cast would wrap to a small count.
    continuationCount = static_cast<std::uint16_t>(std::min<std::size_t>(continuations.size(), 0xFFFF));
    Decode(Bytes(joined.data(), joined.size()));
    return extent;
}

bool CellRecord::DecodeStart(Bytes d, std::size_t size) {
    // Callers pass the least size of their whole record, so this one check also covers the fixed
    // offsets they read afterwards.
    valid = d.size() >= size;
    if (!valid) return false;
    row = LeOr0<std::uint16_t>(d, 0);
    column = LeOr0<std::uint16_t>(d, 2);
    xf = LeOr0<std::uint16_t>(d, 4);
    return true;
}

void BlankCell::Decode(Bytes d) { DecodeStart(d, 6); }

void BoolErrCell::Decode(Bytes d) {
    if (!DecodeStart(d, 8)) return;
    value = d[6];
    error = d[7];
}

void LabelSSTCell::Decode(Bytes d) {
    if (DecodeStart(d, 10)) index = LeOr0<std::uint32_t>(d, 6);
}

void MulBlankCell::Decode(Bytes d) {
    // Row, first column, an XF index per column, last column.
    if (!DecodeStart(d, 6)) return;
    // DecodeStart took bytes 4 and 5 as the XF index, but in a record without columns they are the
    // last column. The index is therefore taken from the list, and stays 0 when that is empty.
    xf = 0;
    // The 6 bytes are row, first column and last column: 14 bytes of data hold (14 - 6) / 2 = 4
    // columns.
    const std::size_t count = (d.size() - 6) / 2;
    xfs.resize(count);
    for (std::size_t k = 0; k < count; ++k) xfs[k] = LeOr0<std::uint16_t>(d, 4 + 2 * k);
    if (!xfs.empty()) xf = xfs.front();
    lastColumn = LeOr0<std::uint16_t>(d, d.size() - 2);
}

void MulRKCell::Decode(Bytes d) {
    // Row, first column, (XF index, RK value) per column, last column. The count
    // comes from the data, whatever the last column says.
    if (!DecodeStart(d, 6)) return;
    xf = 0;
    // Data of 24 bytes holds (24 - 6) / 6 = 3 entries, at offsets 4, 10 and 16, with the last
    // column at 22.
    const std::size_t count = (d.size() - 6) / 6;
    entries.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        entries[k].xf = LeOr0<std::uint16_t>(d, 4 + 6 * k);
        entries[k].rk = LeOr0<std::int32_t>(d, 6 + 6 * k);
    }
    if (!entries.empty()) xf = entries.front().xf;
    lastColumn = LeOr0<std::uint16_t>(d, d.size() - 2);
}

void NumberCell::Decode(Bytes d) {
    if (DecodeStart(d, 14)) value = LeOr0<double>(d, 6);
}

void RKCell::Decode(Bytes d) {
    if (DecodeStart(d, 10)) rk = LeOr0<std::int32_t>(d, 6);
}

void FormulaCell::Decode(Bytes d) {
    // Dropped before the size check, so a record that turns out too short has no value.
    value.reset();
    if (!DecodeStart(d, 20)) return;
    value = std::make_shared<FormulaValue>();
    // Kept as raw bytes because they may hold a number or a marker for another kind of result;
    // KeptNumber tells which.
    std::copy(d.begin() + 6, d.begin() + 14, value->result.begin());
    options = LeOr0<std::uint16_t>(d, 14);
    chain = LeOr0<std::uint32_t>(d, 16);
    value->bytes.assign(d.begin() + 20, d.end());
}

bool KeptNumber(const FormulaValue& formula, double& value) {
    // These are the top two bytes of a little-endian double, where 0xFFFF would make a NaN, so no
    // ordinary number is refused: 1.5 has 0xF8 and 0x3F here.
    if (formula.result[6] == 0xFF && formula.result[7] == 0xFF) return false;
    value = LeOr0<double>(Bytes(formula.result.data(), formula.result.size()), 0);
    return true;
}

void FormulaCell::Companion::Decode(Bytes d) {
    // The other companion kinds leave the range and use count at 0.
    if (code != CellCode::ShrFmla1) return;
    firstRow = LeOr0<std::uint16_t>(d, 0);
    lastRow = LeOr0<std::uint16_t>(d, 2);
    firstColumn = LeOr0<std::uint8_t>(d, 4);
    lastColumn = LeOr0<std::uint8_t>(d, 5);
    useCount = LeOr0<std::uint8_t>(d, 7);  // after a reserved byte
}

void FormulaCell::String::Decode(Bytes d) {
    LongText value;
    std::size_t offset = 0;
    if (!value.Read(d, offset, continuations)) return;
    // Either form ends up as 16-bit text, from which ReadWithFollowers derives the 8-bit one.
    text = value.IsWide() ? std::move(value.text16) : Widen(value.text8);
}

// Looks for the followers in a fixed order, first a companion and then a STRING, both optional.
// The running total moves past each record read, so the next look falls on the record behind it; a
// follower that cannot be read is not counted.
std::size_t FormulaCell::ReadWithFollowers(Bytes stream, std::size_t position) {
    std::size_t used = Read(stream, position);
    if (used == 0) return 0;
    std::uint16_t next = 0;
    if (PeekCode(stream, position + used, next) &&
        (next == CellCode::Table || next == CellCode::ShrFmla || next == CellCode::Array ||
         next == CellCode::ShrFmla1)) {
        Companion follower;
        const std::size_t more = follower.Read(stream, position + used);
        if (more != 0) {
            used += more;
            // A FORMULA too short to decode has no value to fill, yet its followers count as
            // consumed so that the caller steps over them.
            if (value) {
                value->companionCode = next;
                if (next == CellCode::ShrFmla1) {
                    value->sharedData = std::move(follower.data);
                    value->sharedFirstRow = follower.firstRow;
                    value->sharedLastRow = follower.lastRow;
                    value->sharedFirstColumn = follower.firstColumn;
                    value->sharedLastColumn = follower.lastColumn;
                    value->sharedCount = follower.useCount;
                }
            }
        }
    }
    if (PeekCode(stream, position + used, next) && next == CellCode::String) {
        String text;
        const std::size_t more = text.Read(stream, position + used);
        if (more != 0) {
            used += more;
            if (value) {
                value->hasString = true;
                value->text16 = std::move(text.text);
                value->text = Narrow(value->text16);
            }
        }
    }
    return used;
}

void RowRecord::Decode(Bytes d) {
    row = LeOr0<std::uint16_t>(d, 0);
    firstColumn = LeOr0<std::uint16_t>(d, 2);
    lastColumnPlus1 = LeOr0<std::uint16_t>(d, 4);
    height = LeOr0<std::uint16_t>(d, 6);
    // Bytes 8 to 11 are not kept.
    options = LeOr0<std::uint32_t>(d, 12);
}

void DBCellRecord::Decode(Bytes d) {
    firstRowOffset = LeOr0<std::uint32_t>(d, 0);
    cellOffsets.clear();
    // An odd last byte is ignored: 9 bytes of data give the offsets at 4 and 6.
    for (std::size_t offset = 4; offset + 2 <= d.size(); offset += 2) cellOffsets.push_back(LeOr0<std::uint16_t>(d, offset));
}

namespace {

template <typename T>
std::size_t ReadCellAs(CellBlock& cell, Bytes stream, std::size_t position) {
    // Replaces whatever the variant held with a fresh record, so a failed read leaves one whose
    // valid flag is false.
    auto& record = cell.record.template emplace<T>();
    if constexpr (std::is_same_v<T, FormulaCell>) {
        return record.ReadWithFollowers(stream, position);
    } else {
        return record.Read(stream, position);
    }
}

}  // namespace

std::size_t CellBlock::Read(Bytes stream, std::size_t position, std::uint16_t code) {
    switch (code) {
        case CellCode::Blank: return ReadCellAs<BlankCell>(*this, stream, position);
        case CellCode::BoolErr: return ReadCellAs<BoolErrCell>(*this, stream, position);
        case CellCode::LabelSST: return ReadCellAs<LabelSSTCell>(*this, stream, position);
        case CellCode::MulBlank: return ReadCellAs<MulBlankCell>(*this, stream, position);
        case CellCode::MulRK: return ReadCellAs<MulRKCell>(*this, stream, position);
        case CellCode::Number: return ReadCellAs<NumberCell>(*this, stream, position);
        case CellCode::RK: return ReadCellAs<RKCell>(*this, stream, position);
        case CellCode::Formula: return ReadCellAs<FormulaCell>(*this, stream, position);
        // The record is left as it was; in a new CellBlock that is a blank cell that is not valid.
        default: return 0;
    }
}

bool CellBlock::Valid() const {
    return std::visit([](const auto& cell) { return cell.valid; }, record);
}

CellBlock CellList::operator[](std::size_t i) const {
    CellBlock cell;
    // at() throws std::out_of_range for an index at or past size().
    const std::size_t position = positions_.at(i);
    std::uint16_t code = 0;
    if (PeekCode(stream_, position, code)) cell.Read(stream_, position, code);
    return cell;
}

std::size_t CellList::Add(Bytes stream, std::size_t position, std::uint16_t code) {
    CellBlock cell;
    const std::size_t used = cell.Read(stream, position, code);
    // A cell record too short for its fields fills nothing: not kept. Streams
    // are far below 4 GiB (the workbook caps them), so a place fits 32 bits.
    if (used == 0 || !cell.Valid() || position > UINT32_MAX) return used;
    // All positions of a list refer to one span. A record from a different one is not kept, though
    // its bytes are still reported as consumed.
    if (!stream_.empty() && (stream_.data() != stream.data() || stream_.size() != stream.size())) return used;
    stream_ = stream;
    positions_.push_back(static_cast<std::uint32_t>(position));
    return used;
}

bool CellTable::Holds(std::uint16_t code) {
    switch (code) {
        case CellCode::Row: case CellCode::DBCell: case CellCode::Blank: case CellCode::BoolErr:
        case CellCode::LabelSST: case CellCode::MulBlank: case CellCode::MulRK: case CellCode::Number:
        case CellCode::RK: case CellCode::Formula:
            return true;
        default:
            return false;
    }
}

namespace {

// The cell records from `position` up to the block's DBCELL or the sheet's EOF,
// counted from the record headers alone, so a block's list is sized once.
std::size_t CountCellRecords(Bytes stream, std::size_t position) {
    std::size_t count = 0;
    std::uint16_t code = 0, length = 0;
    while (ReadLe(stream, position, code) && ReadLe(stream, position + 2, length)) {
        if (code == CellCode::DBCell || code == RecordCode::Eof) break;
        // CONTINUE, companion and STRING records fail Holds and are passed over. Six bytes is the
        // least a cell record needs; one that Add refuses later costs only unused capacity.
        if (code != CellCode::Row && CellTable::Holds(code) && length >= 6) ++count;
        position += 4u + length;
    }
    return count;
}

}  // namespace

std::size_t CellTable::ReadRecord(Bytes stream, std::size_t position, std::uint16_t code) {
    if (!Holds(code)) return 0;
    // A block ends at its DBCELL; whatever comes next starts the next block.
    if (blocks.empty() || blocks.back().hasDbCell) {
        blocks.emplace_back().cells.Reserve(CountCellRecords(stream, position));
    }
    RowBlock& block = blocks.back();
    switch (code) {
        case CellCode::Row: {
            RowRecord row;
            const std::size_t used = row.Read(stream, position);
            if (used != 0) block.rows.push_back(std::move(row));
            return used;
        }
        case CellCode::DBCell: {
            const std::size_t used = block.dbCell.Read(stream, position);
            // A DBCELL that cannot be read leaves the block open, so later records still join it.
            block.hasDbCell = used != 0;
            return used;
        }
        default: return block.cells.Add(stream, position, code);
    }
}

}  // namespace Biff
