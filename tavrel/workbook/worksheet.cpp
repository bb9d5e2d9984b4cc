#include "tavrel/workbook/worksheet.h"

#include <algorithm>

namespace Biff {

namespace {

namespace Code {
constexpr std::uint16_t Index = 0x020B;
constexpr std::uint16_t Dimensions = 0x0200;
constexpr std::uint16_t ColInfo = 0x007D;
constexpr std::uint16_t Window2 = 0x023E;
constexpr std::uint16_t MergedCells = 0x00E5;
}  // namespace Code

// The bytes of a substream nested in a worksheet (a chart drawn on it), from its
// BOF to its matching EOF; 0 when it is cut.
std::size_t NestedSubstreamExtent(Bytes stream, std::size_t position) {
    std::size_t end = position;
    int depth = 0;
    std::uint16_t code = 0;
    while (PeekCode(stream, end, code)) {
        const std::size_t used = RecordExtent(stream, end);
        if (used == 0) return 0;
        end += used;
        if (code == RecordCode::Bof) ++depth;
        if (code == RecordCode::Eof && --depth == 0) return end - position;
    }
    return 0;
}

}  // namespace

void Worksheet::Index::Decode(Bytes d) {
    firstRow = LeOr0<std::uint32_t>(d, 4);
    lastRowPlus1 = LeOr0<std::uint32_t>(d, 8);
    dbCellPositions.clear();
    for (std::size_t offset = 16; offset + 4 <= d.size(); offset += 4)
        dbCellPositions.push_back(LeOr0<std::uint32_t>(d, offset));
}

void Worksheet::Dimensions::Decode(Bytes d) {
    firstRow = LeOr0<std::uint32_t>(d, 0);
    lastRowPlus1 = LeOr0<std::uint32_t>(d, 4);
    firstColumn = LeOr0<std::uint16_t>(d, 8);
    lastColumnPlus1 = LeOr0<std::uint16_t>(d, 10);
}

void Worksheet::ColInfo::Decode(Bytes d) {
    firstColumn = LeOr0<std::uint16_t>(d, 0);
    lastColumn = LeOr0<std::uint16_t>(d, 2);
    width = LeOr0<std::uint16_t>(d, 4);
    xf = LeOr0<std::uint16_t>(d, 6);
    options = LeOr0<std::uint16_t>(d, 8);
}

void Worksheet::Window2::Decode(Bytes d) {
    options = LeOr0<std::uint16_t>(d, 0);
    topRow = LeOr0<std::uint16_t>(d, 2);
    leftColumn = LeOr0<std::uint16_t>(d, 4);
    gridColour = LeOr0<std::uint32_t>(d, 6);
    pageBreakZoom = LeOr0<std::uint16_t>(d, 10);
    normalZoom = LeOr0<std::uint16_t>(d, 12);
}

void Worksheet::MergedCells::MergedCell::Decode(Bytes d) {
    ranges.clear();
    const std::uint16_t count = LeOr0<std::uint16_t>(d, 0);
    const std::size_t fits = d.size() >= 2 ? (d.size() - 2) / 8 : 0;
    ranges.resize(std::min<std::size_t>(count, fits));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::size_t at = 2 + 8 * i;
        ranges[i] = {LeOr0<std::uint16_t>(d, at), LeOr0<std::uint16_t>(d, at + 2), LeOr0<std::uint16_t>(d, at + 4),
                     LeOr0<std::uint16_t>(d, at + 6)};
    }
}

std::size_t Worksheet::Read(Bytes stream, std::size_t position) {
    const std::size_t start = position;
    return ReadUntilEof(stream, position, [&](std::uint16_t code, std::size_t at) -> std::size_t {
        // Cells are taken wherever they stand, so a file whose cells do not sit
        // in ROW-led blocks closed by DBCELL loses none of them.
        if (CellTable::Holds(code)) return cells.ReadRecord(stream, at, code);
        switch (code) {
            case RecordCode::Bof:
                // A BOF past the sheet's own opens an embedded substream (a chart on
                // the sheet): skipped whole, so its EOF does not end the sheet.
                return at == start ? bof.Read(stream, at) : NestedSubstreamExtent(stream, at);
            case RecordCode::Eof: return eof.Read(stream, at);
            case Code::Index: return index.Read(stream, at);
            case Code::Dimensions: return dimensions.Read(stream, at);
            case Code::Window2: return window2.Read(stream, at);
            case Code::ColInfo: return ReadInto(colInfos, stream, at);
            case Code::MergedCells: return ReadInto(merged.records, stream, at);
            default: return RecordExtent(stream, at);
        }
    });
}

}  // namespace Biff
