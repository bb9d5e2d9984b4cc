// Sheet tables and cells built from hand-built worksheets.

#include <gtest/gtest.h>

#include "biff_writer.h"
#include "tavrel/workbook/biff_book.h"

namespace sheets_test {

using workbooktest::Data;
using workbooktest::Stream;

// Loads globals (one sheet, the given shared strings) and one worksheet holding `cells`.
std::shared_ptr<Biff::SheetTable> LoadSheet(const Stream& cells, const std::vector<std::string>& strings = {},
                                            Biff::BiffBook* keep = nullptr) {
    // The globals substream comes first and names the sheet; the worksheet substream follows with
    // its own BOF and EOF. The test's records are spliced in raw, so they may be short or
    // inconsistent on purpose.
    Stream s;
    s.globals({"Sheet"}, strings);
    s.bof(0x0010);
    s.bytes.insert(s.bytes.end(), cells.bytes.begin(), cells.bytes.end());
    s.eof();
    Biff::BiffBook local;
    // Without `keep` the book dies when this function returns, and the table must live on through
    // the shared pointer alone. Pass a book when the test also needs the parsed records behind the
    // table.
    Biff::BiffBook& book = keep ? *keep : local;
    book.LoadStream(Biff::Bytes(s.bytes.data(), s.bytes.size()));
    // Any sheet count but one gives null, which the tests catch with ASSERT_TRUE before they
    // dereference it.
    return book.SheetCount() == 1 ? book.Sheet(0) : nullptr;
}

// Bit 0 of an RK value means "divide by 100". Bit 1 means the upper 30 bits are a signed integer;
// otherwise they are the top bits of a double. A divided integer stays Integer only when the
// division is exact: 100 gives Integer 1, 101 gives Double 1.01.
TEST(WorkbookCells, RkNumbersDecode) {
    struct Case {
        std::uint32_t rk;
        Biff::CellKind kind;
        double value;
    };
    // The negative cases check that the sign survives unpacking: -1 is packed as 0xFFFFFFFE, and
    // an unsigned shift by two would give 0x3FFFFFFF instead. 0x1FFFFFFF is the largest positive
    // integer that 30 signed bits hold.
    const std::vector<Case> cases = {
        {0x00000002, Biff::Integer, 0},                             // integer 0
        {(100u << 2) | 3, Biff::Integer, 1},                        // 100 / 100
        {(101u << 2) | 3, Biff::Double, 1.01},                      // 101 / 100
        {static_cast<std::uint32_t>(-1 << 2) | 2, Biff::Integer, -1},
        {static_cast<std::uint32_t>(-250 << 2) | 3, Biff::Double, -2.5},
        {0x3FF00000, Biff::Double, 1.0},                            // upper bits of 1.0
        {0x3FF00001, Biff::Double, 0.01},                           // the same, divided by 100
        {static_cast<std::uint32_t>(0x1FFFFFFF << 2) | 2, Biff::Integer, 0x1FFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rk);
        Biff::CellValue cell;
        Biff::DecodeRK(static_cast<std::int32_t>(c.rk), cell);
        EXPECT_EQ(cell.kind, c.kind);
        // `value` is a double for both kinds. The integers here need at most 29 bits, which a
        // double holds exactly, so comparing them with EXPECT_EQ loses nothing.
        if (c.kind == Biff::Integer) {
            EXPECT_EQ(cell.intValue, c.value);
        } else {
            // Values such as 1.01 and 0.01 come out of a division, so the comparison allows a few
            // units in the last place.
            EXPECT_DOUBLE_EQ(cell.doubleValue, c.value);
        }
    }
}

TEST(WorkbookCells, MulRkFillsItsColumnsAndSizesTheTable) {
    Stream cells;
    // MULRK holds the row, the first column, six-byte pairs of XF and RK, and the last column.
    // 0x06 is (1 << 2) | 2, the integer 1. Row 2 and columns 1 to 3 are zero-based, so the table
    // becomes 3 rows by 4 columns.
    cells.record(0x00BD, Data().u16(2).u16(1).u16(20).u32(0x06).u16(21).u32((101u << 2) | 3).u16(22).u32(0x3FF00000).u16(3));
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->rowCount, 3);
    EXPECT_EQ(sheet->columnCount, 4);
    EXPECT_EQ(sheet->Cell(2, 1)->kind, Biff::Integer);
    EXPECT_EQ(sheet->Cell(2, 1)->intValue, 1);
    EXPECT_EQ(sheet->Cell(2, 1)->xf, 20);
    EXPECT_DOUBLE_EQ(sheet->Cell(2, 2)->doubleValue, 1.01);
    EXPECT_EQ(sheet->Cell(2, 3)->doubleValue, 1.0);
    EXPECT_EQ(sheet->Cell(2, 3)->xf, 22);
}

TEST(WorkbookCells, MulRkCountComesFromItsData) {
    // The last-column field claims column 200; the data holds two entries, plus a stray byte.
    Stream cells;
    // The entry count has to follow from the record length: 19 bytes less 6 for row, first and
    // last column leave 13, which is two whole entries. They fill columns 5 and 6, the second with
    // 0x0A, the integer 2.
    cells.record(0x00BD, Data().u16(0).u16(5).u16(15).u32(0x06).u16(15).u32(0x0A).u16(200).u8(0));
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    // The size is checked before Cell(0, 7) is read, because reading outside the table enlarges
    // it.
    EXPECT_EQ(sheet->columnCount, 7);
    EXPECT_EQ(sheet->Cell(0, 6)->intValue, 2);
    EXPECT_EQ(sheet->Cell(0, 7)->kind, Biff::Undefined);

    // Entries that would run past column 255 stop there.
    Stream far;
    // The three entries aim at columns 254, 255 and 256. The last one, integer 3, must be dropped
    // without wrapping round or replacing the 2 in column 255.
    far.record(0x00BD, Data().u16(0).u16(254).u16(15).u32(0x06).u16(15).u32(0x0A).u16(15).u32(0x0E).u16(256));
    sheet = LoadSheet(far);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->columnCount, 256);
    EXPECT_EQ(sheet->Cell(0, 255)->intValue, 2);
}

TEST(WorkbookCells, BlanksKeepTheirStyleButDoNotWidenTheTable) {
    Stream cells;
    cells.number(0, 0, 1).blank(10, 0, 33);
    cells.record(0x00BE, Data().u16(0).u16(0).u16(40).u16(41).u16(42).u16(2));  // MULBLANK columns 0..2
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    // Row 10 has only a blank, so it does not count yet. This check must stay ahead of Cell(10,
    // 0), whose access alone raises rowCount to 11.
    EXPECT_EQ(sheet->rowCount, 1);
    EXPECT_EQ(sheet->columnCount, 1);
    EXPECT_EQ(sheet->Cell(0, 0)->xf, 40);
    EXPECT_EQ(sheet->Cell(0, 0)->kind, Biff::Double);  // the blank styles it, the value stays
    const Biff::CellValue* blank = sheet->Cell(10, 0);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->kind, Biff::Undefined);
    EXPECT_EQ(sheet->rowCount, 11);
    EXPECT_EQ(sheet->Cell(0, 2)->xf, 42);  // the row widened for the MULBLANK
}

TEST(WorkbookCells, BoolErrGivesIntegersAndErrorsStayUndefined) {
    Stream cells;
    // The last argument tells a boolean from an error code: 1 with flag 0 is the value true, while
    // 0x07 with flag 1 is an error and must not turn into the integer 7.
    cells.boolErr(0, 0, 1, 0).boolErr(0, 1, 0, 0).boolErr(1, 0, 0x07, 1);
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Cell(0, 0)->kind, Biff::Integer);
    EXPECT_EQ(sheet->Cell(0, 0)->intValue, 1);
    EXPECT_EQ(sheet->Cell(0, 1)->intValue, 0);
    EXPECT_EQ(sheet->Cell(1, 0)->kind, Biff::Undefined);
    // Unlike an empty cell, it says it held an error value.
    EXPECT_TRUE(sheet->Cell(1, 0)->error);
    EXPECT_FALSE(sheet->Cell(0, 0)->error);
    // No record wrote this cell, but it lies inside the 2 by 2 table, so it reads as an ordinary
    // empty cell.
    EXPECT_FALSE(sheet->Cell(1, 1)->error);
    EXPECT_EQ(sheet->rowCount, 2);  // the error still counts in the used area
}

TEST(WorkbookCells, CellAccessRefusesPositionsNoSheetHasAndGrowsForTheRest) {
    Stream cells;
    cells.rk(2, 3, 0x06);
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->rowCount, 3);
    EXPECT_EQ(sheet->columnCount, 4);
    // Rows end at 65535 and columns at 255. Positions outside those limits or below zero give null
    // and, as the rowCount check after them shows, do not enlarge the table.
    EXPECT_EQ(sheet->Cell(70000, 0), nullptr);
    EXPECT_EQ(sheet->Cell(0, 256), nullptr);
    EXPECT_EQ(sheet->Cell(-1, 0), nullptr);
    EXPECT_EQ(sheet->Cell(0, -1), nullptr);
    EXPECT_EQ(sheet->rowCount, 3);
    const Biff::CellValue* cell = sheet->Cell(5, 5);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, Biff::Undefined);
    // Growth reaches just far enough to hold the requested index: row 5 gives 6 rows. Values
    // already in the table must survive it.
    EXPECT_EQ(sheet->rowCount, 6);
    EXPECT_EQ(sheet->columnCount, 6);
    EXPECT_EQ(sheet->Cell(2, 3)->intValue, 1);
}

TEST(WorkbookCells, AFarCellCostsOneEntryAndColumnsPastTheLastAreIgnored) {
    Stream cells;
    // The second cell is the last position a sheet has; a dense grid up to it would need 65536 *
    // 256 = 16,777,216 cells. Column 300 is out of range, so its number is dropped and columnCount
    // stays 256.
    cells.number(0, 0, 1).number(65535, 255, 2).number(3, 300, 9);
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->rowCount, 65536);
    EXPECT_EQ(sheet->columnCount, 256);
    EXPECT_EQ(sheet->Cell(65535, 255)->doubleValue, 2);
    EXPECT_EQ(sheet->Cell(40000, 100)->kind, Biff::Undefined);
}

TEST(WorkbookCells, SharedStringCells) {
    Stream s;
    s.bof(0x0005).boundSheet("Sheet");
    s.record(0x00FC, Data().u32(4).u32(3).u16(2).u8(0).text8("ab").u16(2).u8(1).text16(u"\u03a9z").u16(0).u8(0));
    s.eof();
    // The arguments are row, column and string index. Index 3 is one past the three strings of the
    // table.
    s.bof(0x0010).labelSst(0, 0, 0).labelSst(0, 1, 1).labelSst(0, 2, 2).labelSst(0, 3, 3).eof();
    Biff::BiffBook book;
    book.LoadStream(Biff::Bytes(s.bytes.data(), s.bytes.size()));
    auto sheet = book.Sheet(0);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Cell(0, 0)->kind, Biff::Text8);
    EXPECT_EQ(*sheet->Cell(0, 0)->GetString(), "ab");
    EXPECT_EQ(sheet->Cell(0, 1)->kind, Biff::Text16);
    EXPECT_EQ(sheet->Cell(0, 1)->text16, u"\u03a9z");
    // Wide text has no 8-bit form to point to, so GetString returns null and callers must read
    // text16.
    EXPECT_EQ(sheet->Cell(0, 1)->GetString(), nullptr);
    EXPECT_EQ(sheet->Cell(0, 2)->kind, Biff::Undefined);  // empty string
    EXPECT_EQ(sheet->Cell(0, 3)->kind, Biff::Undefined);  // index beyond the table
    // The missing string costs the cell only its value; its style still applies.
    EXPECT_EQ(sheet->Cell(0, 3)->xf, 15);
}

TEST(WorkbookCells, FormulaTakesItsSharedFormulaAndStringResult) {
    Stream cells;
    // FORMULA: row, column, XF, result (a string result marker), options, chain, tokens.
    cells.record(0x0006, Data().u16(1).u16(2).u16(15).u32(0).u32(0xFFFF0000).u16(0x08).u32(0).u16(3).u8(0x01).u16(0).u16(0));
    // The shared formula covers rows 1 to 4 of column 2 and gives 3 as its use count. It and the
    // string record after it belong to the FORMULA just before them, so this order matters.
    cells.record(0x04BC, Data().u16(1).u16(4).u8(2).u8(2).u8(0).u8(3).u16(3).u8(0x1E).u16(7));
    cells.record(0x0207, Data().u16(3).u8(1).text16(u"ab\u03a9"));
    cells.record(0x0006, Data().u16(2).u16(2).u16(15).f64(4.0).u16(0).u32(0).u16(3).u8(0x1E).u16(4));
    cells.number(3, 0, 1);
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    const Biff::CellValue* withText = sheet->Cell(1, 2);
    ASSERT_EQ(withText->kind, Biff::FormulaKind);
    ASSERT_TRUE(withText->formula);
    EXPECT_EQ(withText->formula->companionCode, 0x04BC);
    EXPECT_EQ(withText->formula->sharedFirstRow, 1);
    EXPECT_EQ(withText->formula->sharedLastRow, 4);
    EXPECT_EQ(withText->formula->sharedCount, 3);
    EXPECT_EQ(withText->formula->text16, u"ab\u03a9");
    // A formula's wide text is narrowed instead of refused: the omega does not fit one byte and
    // becomes "?".
    EXPECT_EQ(*withText->GetString(), "ab?");
    // The bytes start at the token length field (3, 0) and run to the end of the record.
    EXPECT_EQ(withText->formula->bytes, (std::vector<std::uint8_t>{3, 0, 1, 0, 0, 0, 0}));

    const Biff::CellValue* plain = sheet->Cell(2, 2);
    ASSERT_EQ(plain->kind, Biff::FormulaKind);
    EXPECT_EQ(plain->formula->companionCode, 0);
    // A formula without a string result gives an empty string, not null.
    EXPECT_EQ(*plain->GetString(), "");
    EXPECT_EQ(sheet->Cell(3, 0)->doubleValue, 1);  // read after the formula's followers

    // The kept result: the text marker in the first, a number in the second.
    double kept = -1;
    // A result whose top 16 bits are 0xFFFF is a marker, not a number. KeptNumber then returns
    // false and leaves its output alone, so `kept` is still -1.
    EXPECT_FALSE(Biff::KeptNumber(*sheet->Cell(1, 2)->formula, kept));
    EXPECT_EQ(kept, -1);
    ASSERT_TRUE(Biff::KeptNumber(*sheet->Cell(2, 2)->formula, kept));
    EXPECT_EQ(kept, 4.0);
}

TEST(WorkbookCells, MergedRangesMarkTheirTopLeftCell) {
    Stream cells;
    cells.number(0, 0, 1).number(4, 4, 2);
    // After the count, each range is first row, last row, first column, last column, both ends
    // included. Rows 1..2 and columns 1..3 therefore give 2 rows and 3 columns.
    cells.record(0x00E5, Data().u16(3).u16(1).u16(2).u16(1).u16(3).u16(9).u16(9).u16(0).u16(0).u16(3).u16(1).u16(0).u16(0));
    // Reading has to stop at the end of the data, not at the claimed count. The one range held is
    // row 0, columns 0..1, and it adds to the ranges of the record before it.
    cells.record(0x00E5, Data().u16(500).u16(0).u16(0).u16(0).u16(1));  // claims 500 ranges, holds one
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Cell(1, 1)->mergedRows, 2);
    EXPECT_EQ(sheet->Cell(1, 1)->mergedColumns, 3);
    EXPECT_EQ(sheet->Cell(9, 0)->mergedRows, 0);  // first row beyond the table
    EXPECT_EQ(sheet->Cell(3, 0)->mergedRows, 0);  // last row before the first: ignored
    EXPECT_EQ(sheet->Cell(0, 0)->mergedRows, 1);
    EXPECT_EQ(sheet->Cell(0, 0)->mergedColumns, 2);
    EXPECT_EQ(sheet->Cell(0, 0)->doubleValue, 1);
}

TEST(WorkbookCells, RowBlocksWithDbCellsAndCellsOutsideThem) {
    Stream cells;
    cells.record(0x0208, Data().u16(0).u16(0).u16(2).u16(255).u16(0).u16(0).u32(0x100));
    cells.number(0, 0, 1).number(0, 1, 2);
    // DBCELL closes the current row block, so the number after it must open a second block even
    // though no ROW record announces one.
    cells.record(0x00D7, Data().u32(40).u16(0));
    cells.number(1, 0, 3);  // no ROW record before it
    cells.record(0x023E, Data().u16(0x6B6).u16(0).u16(0).u32(64).u16(0).u16(0));
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Cell(0, 1)->doubleValue, 2);
    EXPECT_EQ(sheet->Cell(1, 0)->doubleValue, 3);
    Biff::BiffBook book;
    // The same records are loaded again into a book that stays alive, since the parsed blocks are
    // reached through the book and not through the sheet table.
    ASSERT_TRUE(LoadSheet(cells, {}, &book));
    const auto& table = book.Worksheets().at(0).cells;
    ASSERT_EQ(table.blocks.size(), 2u);
    EXPECT_TRUE(table.blocks[0].hasDbCell);
    EXPECT_EQ(table.blocks[0].rows.size(), 1u);
    EXPECT_EQ(table.blocks[0].cells.size(), 2u);
    EXPECT_EQ(book.Worksheets().at(0).window2.options, 0x6B6);
}

TEST(WorkbookCells, ShortCellRecordsFillNothing) {
    Stream cells;
    cells.record(0x0203, Data().u16(0).u16(0).u16(15).u32(0));  // NUMBER without its 8 bytes
    cells.record(0x027E, Data().u16(5).u16(5));                 // RK without XF and value
    cells.record(0x00BD, Data().u16(7).u16(1));                 // MULRK without entries
    // A sound record after the damaged ones shows that each is skipped by itself. The rows they
    // name, 5 and 7, must not count either, so the table ends at row 1.
    cells.number(1, 1, 6);
    auto sheet = LoadSheet(cells);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->rowCount, 2);
    EXPECT_EQ(sheet->columnCount, 2);
    EXPECT_EQ(sheet->Cell(0, 0)->kind, Biff::Undefined);
}

}  // namespace
