// Records, CONTINUE joining, shared strings and substreams over hand-built streams.

#include <gtest/gtest.h>

#include "biff_writer.h"
#include "tavrel/workbook/biff_book.h"

namespace records_test {

using workbooktest::Data;
using workbooktest::Stream;

Biff::Bytes Span(const std::vector<std::uint8_t>& bytes) { return Biff::Bytes(bytes.data(), bytes.size()); }

TEST(WorkbookRecords, ContinueRecordsAreJoinedAndTheirPositionsKept) {
    Stream s;
    s.record(0x041E, Data().u16(164).u16(6).u8(0).text8("abc"));  // FORMAT: index, 6 characters, 3 here
    s.record(0x003C, Data().u8(0).text8("de"));
    s.record(0x003C, Data().u8(1).text16(u"f"));
    s.record(0x000A, Data());
    Biff::Workbook::Format format;
    EXPECT_EQ(format.Read(Span(s.bytes), 0), s.bytes.size() - 4);
    EXPECT_EQ(format.index, 164);
    EXPECT_EQ(format.text.text8, "abcdef");
    EXPECT_EQ(format.continuations, (std::vector<std::uint32_t>{8, 11}));
    EXPECT_EQ(format.DataSize(), 8u + 3 + 3);
    EXPECT_EQ(format.RecordSize(), format.DataSize() + 12);
}

TEST(WorkbookRecords, TruncatedRecordsAreNotRead) {
    Stream cut;
    cut.record(0x0203, Data().u16(0).u16(0), 14);  // says 14 bytes, holds 4
    Biff::Record record;
    EXPECT_EQ(record.Read(Span(cut.bytes), 0), 0u);
    EXPECT_EQ(record.Read(Span(cut.bytes), 1000), 0u);

    Stream cutContinue;
    cutContinue.record(0x00FC, Data().u32(1).u32(1)).record(0x003C, Data().u8(0), 50);
    EXPECT_EQ(record.Read(Span(cutContinue.bytes), 0), 0u);
    EXPECT_EQ(Biff::RecordExtent(Span(cutContinue.bytes), 0), 0u);
}

struct SstCase {
    const char* name;
    Data first;          // SST data after the counts
    Data continuation;   // the CONTINUE record's data
    bool wide;
    std::u16string text;  // what the string holds, in 16-bit form
};

TEST(WorkbookRecords, SharedStringsCrossContinueRecordsInEitherWidth) {
    const std::vector<SstCase> cases = {
        // 8-bit first piece, 16-bit second piece of Latin-1 characters: one 8-bit string.
        {"8 then 16 Latin-1", Data().u16(6).u8(0).text8("abc"), Data().u8(1).text16(u"d\u00e9f"), false, u"abcd\u00e9f"},
        // A second piece with characters that have no 8-bit form keeps them: 16-bit.
        {"8 then 16 Greek", Data().u16(4).u8(0).text8("ab"), Data().u8(1).text16(u"\u03a9\u0394"), true, u"ab\u03a9\u0394"},
        {"16 then 8", Data().u16(4).u8(1).text16(u"\u03a9x"), Data().u8(0).text8("yz"), true, u"\u03a9xyz"},
        // The header fits, no character does: the CONTINUE starts with the option byte.
        {"header only", Data().u16(3).u8(0), Data().u8(0).text8("xyz"), false, u"xyz"},
        // Formatting runs cross the boundary with no option byte.
        {"runs", Data().u16(2).u8(0x08).u16(2).text8("hi").u32(0x00010000), Data().u32(0x00020001), false, u"hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        s.record(0x00FC, Data().u32(2).u32(2).text8(std::string(c.first.bytes.begin(), c.first.bytes.end())));
        Data tail = c.continuation;
        tail.u16(2).u8(0).text8("ok");  // a second string after the split one
        s.record(0x003C, tail);
        Biff::SharedStringTable sst;
        ASSERT_EQ(sst.Read(Span(s.bytes), 0), s.bytes.size());
        ASSERT_EQ(sst.strings.size(), 2u);
        const Biff::LongText& text = sst.strings[0];
        EXPECT_EQ(text.IsWide(), c.wide);
        EXPECT_EQ(c.wide ? text.text16 : Biff::Widen(text.text8), c.text);
        EXPECT_EQ(sst.strings[1].text8, "ok");
    }
}

TEST(WorkbookRecords, SharedStringCountsAreCheckedAgainstTheData) {
    // A unique count of four billion with two strings present: two strings, no huge table.
    Stream s;
    s.record(0x00FC, Data().u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(1).u8(0).text8("a").u16(1).u8(0).text8("b"));
    Biff::SharedStringTable sst;
    ASSERT_NE(sst.Read(Span(s.bytes), 0), 0u);
    EXPECT_EQ(sst.strings.size(), 2u);
    EXPECT_LE(sst.strings.capacity(), 8u);

    // Character counts, run counts and extension sizes beyond the data end the table there.
    const std::vector<Data> bad = {
        Data().u16(1).u8(0).text8("a").u16(60000).u8(0).text8("short"),
        Data().u16(1).u8(0).text8("a").u16(1).u8(0x08).u16(9999).text8("x"),
        Data().u16(1).u8(0).text8("a").u16(1).u8(0x04).u32(0xFFFFFFF0).text8("x"),
        Data().u16(1).u8(0).text8("a").u16(3).u8(1).text8("xy"),  // odd byte count for 16-bit characters
        Data().u16(1).u8(0).text8("a").u16(1),
    };
    for (const auto& data : bad) {
        Stream t;
        t.record(0x00FC, Data().u32(5).u32(5).text8(std::string(data.bytes.begin(), data.bytes.end())));
        Biff::SharedStringTable table;
        ASSERT_NE(table.Read(Span(t.bytes), 0), 0u);
        ASSERT_EQ(table.strings.size(), 1u);
        EXPECT_EQ(table.strings[0].text8, "a");
    }
}

TEST(WorkbookRecords, RecordsAfterAContinuedSstAreRead) {
    // Whatever the sizes of the SST's CONTINUE records, the next record is read at its header.
    std::string big(9000, 'q');
    Stream s;
    s.bof(0x0005);
    s.record(0x00FC, Data().u32(1).u32(1).u16(9000).u8(0).text8(big.substr(0, 100)));
    s.record(0x003C, Data().u8(0).text8(big.substr(100, 8000)));
    s.record(0x003C, Data().u8(0).text8(big.substr(8100)));
    s.boundSheet("Limits");
    s.eof();
    s.bof(0x0010).number(0, 0, 1.5).eof();
    Biff::BiffBook book;
    book.LoadStream(Span(s.bytes));
    ASSERT_EQ(book.Globals().sst.strings.size(), 1u);
    EXPECT_EQ(book.Globals().sst.strings[0].text8, big);
    ASSERT_EQ(book.SheetCount(), 1);
    EXPECT_EQ(book.SheetName(0)->text8, "Limits");
}

TEST(WorkbookRecords, AChartSheetEndsTheReading) {
    Stream s;
    s.globals({"Chart1", "Sheet1"});
    s.bof(0x0020).record(0x1002, Data().u32(0).u32(0)).eof();
    s.bof(0x0010).number(0, 0, 1).eof();
    Biff::BiffBook book;
    book.LoadStream(Span(s.bytes));
    EXPECT_EQ(book.SheetCount(), 0);
}

TEST(WorkbookRecords, AChartOnASheetDoesNotEndIt) {
    Stream s;
    s.globals({"First", "Second"});
    s.bof(0x0010).number(0, 0, 1);
    s.record(0x005D, Data().u16(0x15).u16(18));  // the drawing object that anchors the chart
    s.bof(0x0020).record(0x1002, Data().u32(0).u32(0)).eof();
    s.number(1, 1, 2).eof();
    s.bof(0x0010).number(0, 0, 3).eof();
    Biff::BiffBook book;
    book.LoadStream(Span(s.bytes));
    ASSERT_EQ(book.SheetCount(), 2);
    EXPECT_EQ(book.Sheet(0)->Cell(1, 1)->doubleValue, 2);
    EXPECT_EQ(book.Sheet(1)->Cell(0, 0)->doubleValue, 3);
}

TEST(WorkbookRecords, SheetsWithoutABoundSheetHaveAnEmptyName) {
    Stream s;
    s.globals({"Only"});
    s.bof(0x0010).number(0, 0, 1).eof();
    s.bof(0x0010).number(0, 0, 2).eof();
    Biff::BiffBook book;
    book.LoadStream(Span(s.bytes));
    ASSERT_EQ(book.SheetCount(), 2);
    EXPECT_EQ(book.SheetName(0)->text8, "Only");
    EXPECT_TRUE(book.SheetName(1)->text8.empty());
    EXPECT_FALSE(book.SheetName(1)->IsWide());
}

TEST(WorkbookRecords, EveryCutOfAStreamGivesTheSheetsBeforeTheCut) {
    Stream s;
    s.globals({"A", "B"}, {"one", "two"});
    const std::size_t firstSheet = s.bytes.size();
    s.bof(0x0010).labelSst(0, 0, 1).rk(1, 0, 0x0A).number(2, 0, 4.5).eof();
    const std::size_t secondSheet = s.bytes.size();
    s.bof(0x0010).boolErr(0, 0, 1, 0).eof();
    for (std::size_t cut = 0; cut <= s.bytes.size(); ++cut) {
        const std::vector<std::uint8_t> part(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        Biff::BiffBook book;
        book.LoadStream(Span(part));
        const int expected = cut < firstSheet + 20 ? 0 : (cut < secondSheet + 20 ? 1 : 2);
        EXPECT_EQ(book.SheetCount(), expected) << "cut at " << cut;
        if (book.SheetCount() > 0 && cut == s.bytes.size()) {
            EXPECT_EQ(*book.Sheet(0)->Cell(0, 0)->GetString(), "two");
        }
    }
}

}  // namespace
