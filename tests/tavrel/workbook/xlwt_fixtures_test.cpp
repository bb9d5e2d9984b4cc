// Workbooks written by xlwt (a real BIFF8 writer) read back cell by cell with
// the values and kinds xlwt wrote; the script lists them beside each file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tavrel/workbook/biff_book.h"

namespace xlwt_fixtures_test {

// Two digits make one byte: "4142" gives "AB". An odd last digit is ignored, and std::stoi throws
// on a pair that does not start with a hex digit. Hex keeps tabs and newlines inside a text from
// splitting the fields that Expected reads.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The input must be well-formed UTF-8, because the lead byte alone decides how many bytes are read
// after it. CE A9 gives 0x0E << 6 | 0x29 = 0x3A9, the omega.
std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        int extra = 0;
        if (c < 0x80) { cp = c; } else if (c < 0xE0) { cp = c & 0x1F; extra = 1; } else if (c < 0xF0) { cp = c & 0x0F; extra = 2; } else { cp = c & 0x07; extra = 3; }
        for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600: its upper
            // bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf8ToLatin1(const std::string& s) {
    std::string out;
    // The cast keeps the low byte of each unit, which is the Latin-1 code only up to U+00FF: C3 A9
    // becomes E9. Use it just for text that is expected to be stored in 8 bits.
    for (char16_t c : Utf8ToUtf16(s)) out.push_back(static_cast<char>(c));
    return out;
}

std::vector<std::uint8_t> HexBytes(const std::string& hex) {
    const std::string raw = FromHex(hex);
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

// The script runs once for the whole suite and its folder is shared. Files a test writes stay
// there for later tests, so tests damage or chmod copies under other names and leave cells.xls as
// it is.
class XlwtWorkbook : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempFolder("workbook-xlwt");
        const std::string command = std::string(WORKBOOK_PYTHON) + " " + WORKBOOK_FIXTURE_SCRIPT + " fixtures " + folder_->path();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite() {
        delete folder_;
        // Cleared so that no stale pointer remains; SetUpTestSuite makes a new folder if the suite
        // runs again, as with --gtest_repeat.
        folder_ = nullptr;
    }

    // Each line is one fact with tab-separated fields: field 0 is its type, field 1 the sheet
    // index, the rest depends on the type. A line ending in a tab gets no empty last field, so a
    // reader must not index a value that may be empty. A missing file gives an empty list, which
    // the caller has to check.
    static std::vector<std::vector<std::string>> Expected(const std::string& name) {
        std::ifstream in(*folder_ / (name + ".expected"));
        std::vector<std::vector<std::string>> facts;
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::stringstream split(line);
            std::string field;
            while (std::getline(split, field, '\t')) fields.push_back(field);
            facts.push_back(fields);
        }
        return facts;
    }

    static testsupport::TempFolder* folder_;
};

testsupport::TempFolder* XlwtWorkbook::folder_ = nullptr;

TEST_F(XlwtWorkbook, EveryCellReadsBackAsWritten) {
    Biff::BiffBook book;
    ASSERT_TRUE(book.Load(*folder_ / "cells.xls"));
    const auto facts = Expected("cells.xls");
    ASSERT_FALSE(facts.empty());
    int sheets = 0, cells = 0;
    for (const auto& f : facts) {
        // Puts the whole fact into every failure message below, since the assertions alone would
        // not tell which sheet or cell failed.
        SCOPED_TRACE(::testing::PrintToString(f));
        const int index = std::stoi(f[1]);
        auto sheet = book.Sheet(index);
        ASSERT_TRUE(sheet);
        if (f[0] == "sheet") {
            ++sheets;
            const Biff::ShortText* name = book.SheetName(index);
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->IsWide(), f[2] == "1");
            if (name->IsWide()) {
                EXPECT_EQ(name->text16, Utf8ToUtf16(FromHex(f[3])));
            } else {
                EXPECT_EQ(name->text8, Utf8ToLatin1(FromHex(f[3])));
            }
        } else if (f[0] == "dims") {
            // These sizes hold only until Cell is asked for a position outside them, because that
            // access enlarges the table.
            EXPECT_EQ(sheet->rowCount, std::stoi(f[2]));
            EXPECT_EQ(sheet->columnCount, std::stoi(f[3]));
        } else if (f[0] == "cell") {
            ++cells;
            const Biff::CellValue* cell = sheet->Cell(std::stoi(f[2]), std::stoi(f[3]));
            ASSERT_NE(cell, nullptr);
            const int kind = std::stoi(f[4]);
            // The fact stores the kind as the number of the Biff enumerator. A mismatch ends the
            // test here, since the switch would otherwise compare a field the cell never filled.
            ASSERT_EQ(cell->kind, kind);
            switch (kind) {
                case Biff::Integer: EXPECT_EQ(cell->intValue, std::stol(f[5])); break;
                // Compared exactly, so the text in the fact must carry enough digits to read back
                // as the same double.
                case Biff::Double: EXPECT_EQ(cell->doubleValue, std::strtod(f[5].c_str(), nullptr)); break;
                case Biff::Text8:
                    EXPECT_EQ(cell->text8, Utf8ToLatin1(FromHex(f[5])));
                    ASSERT_NE(cell->GetString(), nullptr);
                    EXPECT_EQ(*cell->GetString(), cell->text8);
                    break;
                case Biff::Text16:
                    EXPECT_EQ(cell->text16, Utf8ToUtf16(FromHex(f[5])));
                    EXPECT_EQ(cell->GetString(), nullptr);
                    break;
                case Biff::FormulaKind:
                    ASSERT_TRUE(cell->formula);
                    EXPECT_EQ(cell->formula->bytes, HexBytes(f[5]));
                    break;
                // Kinds without a value end here and never touch f[5], which such a fact need not
                // have.
                default: break;
            }
        } else if (f[0] == "merge") {
            const Biff::CellValue* cell = sheet->Cell(std::stoi(f[2]), std::stoi(f[3]));
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->mergedRows, std::stoi(f[4]));
            EXPECT_EQ(cell->mergedColumns, std::stoi(f[5]));
        } else if (f[0] == "formula") {
            const Biff::CellValue* cell = sheet->Cell(std::stoi(f[2]), std::stoi(f[3]));
            ASSERT_TRUE(cell && cell->formula);
            const auto result = HexBytes(f[4]);
            // Compares as many bytes as the fact lists, so the fact must not be longer than the
            // stored result.
            EXPECT_TRUE(std::equal(result.begin(), result.end(), cell->formula->result.begin()));
            EXPECT_FALSE(cell->formula->hasString);
            ASSERT_NE(cell->GetString(), nullptr);
            EXPECT_EQ(*cell->GetString(), "");
        }
    }
    // The two totals guard against facts that are too few: each sheet must have its own fact, and
    // a script that lists only a handful of cells fails even if those all match.
    EXPECT_EQ(sheets, book.SheetCount());
    EXPECT_GT(cells, 400);
}

TEST_F(XlwtWorkbook, FixtureCoversContinuedStringsAndMultipleRecords) {
    // Guards the fixture itself: the long strings must cross CONTINUE records, and
    // consecutive numbers must come as MULRK, or the test above proves less.
    Biff::BiffBook book;
    ASSERT_TRUE(book.Load(*folder_ / "cells.xls"));
    EXPECT_GE(book.Globals().sst.continuations.size(), 3u);
    // One MULRK cell in any block of the first sheet is enough; the flag stays set once it is
    // found.
    bool mulRk = false;
    for (const auto& block : book.Worksheets().at(0).cells.blocks)
        for (const auto& cell : block.cells) mulRk = mulRk || std::holds_alternative<Biff::MulRKCell>(cell.record);
    EXPECT_TRUE(mulRk);
}

TEST_F(XlwtWorkbook, CellsBeyondTheUsedAreaAreUndefinedAndGrowTheTable) {
    Biff::BiffBook book;
    ASSERT_TRUE(book.Load(*folder_ / "cells.xls"));
    book.Close();  // the sheets outlive the file
    auto sheet = book.Sheet(0);
    ASSERT_TRUE(sheet);
    const Biff::CellValue* cell = sheet->Cell(9, 9);  // the styled blank
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, Biff::Undefined);
    // Reading the cell at index 9 brings the table to 10 rows and 10 columns.
    EXPECT_EQ(sheet->rowCount, 10);
    EXPECT_EQ(sheet->columnCount, 10);
    // Sheet indexes run from 0 to SheetCount() - 1; one past the end and negative ones give null.
    EXPECT_EQ(book.Sheet(book.SheetCount()), nullptr);
    EXPECT_EQ(book.SheetName(-1), nullptr);
}

TEST_F(XlwtWorkbook, DamagedFilesLoadWhatTheyHold) {
    const std::string whole = testsupport::ReadWholeFile(*folder_ / "cells.xls");
    // Also keeps the cuts below meaningful: `whole.size() - 700` is unsigned and would wrap for a
    // smaller file.
    ASSERT_GT(whole.size(), 4096u);

    // A compound file whose directory names no "Workbook" stream: loaded, no sheets.
    std::string renamed = whole;
    // Directory names are UTF-16LE, so each letter is followed by a zero byte. The explicit length
    // of 16 is needed because a plain literal would end at the first zero.
    const std::string name("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
    const auto at = renamed.find(name);
    ASSERT_NE(at, std::string::npos);
    // Offset 14 is the eighth letter: "Workbook" becomes "Workboox". The length does not change,
    // so the rest of the file stays valid.
    renamed[at + 14] = 'x';
    testsupport::WriteWholeFile(*folder_ / "renamed.xls", renamed);
    Biff::BiffBook book;
    EXPECT_TRUE(book.Load(*folder_ / "renamed.xls"));
    EXPECT_EQ(book.SheetCount(), 0);

    // Not a compound file at all, or cut short: false or a partial workbook, never a crash.
    testsupport::WriteWholeFile(*folder_ / "text.xls", "just some text\n");
    EXPECT_FALSE(book.Load(*folder_ / "text.xls"));
    EXPECT_EQ(book.SheetCount(), 0);
    EXPECT_FALSE(book.Load(*folder_ / "missing.xls"));
    // The same book is loaded again for each cut, from the bare 512-byte header to a file short of
    // its last 700 bytes. Load may return either result, so only the sheet count is checked: the
    // whole file has 5.
    for (std::size_t cut : {std::size_t{512}, whole.size() / 3, whole.size() / 2, whole.size() - 700}) {
        testsupport::WriteWholeFile(*folder_ / "cut.xls", whole.substr(0, cut));
        book.Load(*folder_ / "cut.xls");
        EXPECT_LE(book.SheetCount(), 5);
    }
}

TEST_F(XlwtWorkbook, AnOversizedWorkbookIsAnErrorNotAnEmptyBook) {
    // A sound one-sheet workbook padded past the stream limit: refused with its reason.
    Biff::BiffBook book;
    // The renamed file above loads with no sheets; this one must return false, so a caller can
    // tell a refused workbook from an empty one.
    EXPECT_FALSE(book.Load(*folder_ / "oversized.xls"));
    EXPECT_EQ(book.SheetCount(), 0);
    EXPECT_NE(book.ErrorText().find("larger than"), std::string::npos) << book.ErrorText();
}

TEST_F(XlwtWorkbook, AFolderOrAFifoIsRefusedWithoutWaiting) {
    Biff::BiffBook book;
    EXPECT_FALSE(book.Load(folder_->path()));
    EXPECT_EQ(book.ErrorText(), "is a folder");
    const std::string fifo = *folder_ / "limits.fifo";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A Load that opened it without care would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(book.Load(fifo));
    EXPECT_EQ(book.ErrorText(), "is not a regular file");
}

TEST_F(XlwtWorkbook, AReadOnlyFileLoads) {
    const std::string path = *folder_ / "readonly.xls";
    testsupport::WriteWholeFile(path, testsupport::ReadWholeFile(*folder_ / "cells.xls"));
    // With no write permission, a Load that asked for write access would fail. Run as root the
    // mode bits are not enforced, and the test then proves little.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    Biff::BiffBook book;
    EXPECT_TRUE(book.Load(path));
    EXPECT_EQ(book.SheetCount(), 5);
}

}  // namespace
