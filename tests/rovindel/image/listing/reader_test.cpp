// Reading text hex listings: sections, words, symbols and bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "listing/listing_writer.h"
#include "rovindel/image/listing/hex_listing.h"
#include "support/test_files.h"

namespace reader_test {

using rovindel::KivraHex;

// A listing parsed from text, its diagnostics collected.
struct ParsedListing {
    // Load has to come before Parse, which works on the bytes it was given. The result is kept
    // rather than asserted here, so tests can also check listings that are meant to fail.
    explicit ParsedListing(const std::string& text) {
        listing.Load(std::vector<uint8_t>(text.begin(), text.end()));
        result = listing.Parse();
    }
    std::string output;
    // The callback captures `this` and appends to `output`, so `output` is declared first and is
    // alive before the listing can report anything. A copy of this struct could still write to the
    // original's `output`.
    KivraHex listing{[this](const std::string& line) { output += line; }};
    int result = 0;
};

struct LineCase {
    const char* name;
    std::string text;
    int result;
    // Pairs go in ascending index order, because the test gathers them by scanning the array
    // upwards. A word whose value is 0 cannot be listed here.
    std::vector<std::pair<size_t, uint16_t>> words;  // expected non-zero words
};

class ListingLinesTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLinesTest, ParsesToTheExpectedWords) {
    const LineCase& c = GetParam();
    const ParsedListing parsed(c.text);
    EXPECT_EQ(parsed.result, c.result) << parsed.output;
    // Comparing only non-zero words keeps the cases independent of the array's size, which follows
    // the text length. It also shows that nothing was stored at an unexpected index.
    std::vector<std::pair<size_t, uint16_t>> nonZero;
    const std::vector<uint16_t>& words = parsed.listing.Words();
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != 0) nonZero.emplace_back(i, words[i]);
    }
    EXPECT_EQ(nonZero, c.words);
}

const std::string kPad(64, '\n');  // room in the word array for the small indexes below

INSTANTIATE_TEST_SUITE_P(
    Lines, ListingLinesTest,
    ::testing::Values(
        LineCase{"WordsAndCrLf",
                 "Program x\r\n0003: 1B2C\r\n000A: FFFF\r\nSymbol table:\r\n" + kPad,
                 0,
                 {{3, 0x1B2C}, {10, 0xFFFF}}},
        LineCase{"HeaderExactlyProgram", "Program\n0003: 1B2C\n" + kPad, 1, {}},
        LineCase{"HeaderBelowProgram", "Listing\n0003: 1B2C\n" + kPad, 1, {}},
        LineCase{"EmptyLinesBeforeHeader", "\n\nProgram x\n0001: 0002\n" + kPad, 0, {{1, 2}}},
        LineCase{"SymbolTableAloneIsABadLine",
                 "Program x\n0001: 0002\nSymbol table\n0004: 0005\n" + kPad,
                 -1,
                 {{1, 2}}},
        LineCase{
            "BadProgramLineStops", "Program x\n0001: 0002\nNonsense here\n0004: 0005\n" + kPad, -1, {{1, 2}}},
        LineCase{"ValueNeedsADigit", "Program x\n0001: zz\n" + kPad, -1, {}},
        LineCase{"ValueKeepsLow16Bits", "Program x\n0002: 12345\n" + kPad, 0, {{2, 0x2345}}},
        // A lower-case index is a word like any other, not the end of the program.
        LineCase{
            "LowerCaseIndexStaysInProgram", "Program x\na: 0001\n000b: 0002\n" + kPad, 0, {{10, 1}, {11, 2}}},
        LineCase{"UnterminatedLastLineIsRead", "Program x\n" + kPad + "0005: 0006", 0, {{5, 6}}},
        // Word indexes outside the word array (one word per byte of the file) are refused.
        LineCase{"IndexPastTheEnd", "Program x\nFFFFFF: 0001\n", -1, {}},
        LineCase{"HugeIndex", "Program x\nFFFFFFFFFFFFFFFFFFFFFFFF: 0001\n", -1, {}},
        LineCase{"IndexJustInside", "Program x\n0014: 0001\n", 0, {{0x14, 1}}},
        LineCase{"IndexJustOutside", "Program x\n0015: 0001\n", -1, {}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ListingSymbols, KindsFirstDefinitionAndLookups) {
    listingtest::ListingWriter w;
    w.Raw("CFG_HEX", "$12").Raw("CFG_DEC", "12").Raw("CFG_NEG", "$FFFFFFFF").Raw("CFG_HEX", "$99");
    w.Raw("DOC_REG_LIST", "\"A,B,\"").Raw("CFG_QUOTED", "\"dropped\"").Raw("CFG_NODIGIT", "$xyz");
    // Raw is used because Quoted would add the closing quote that this case leaves out.
    w.Raw("DOC_REG_LIST_00001", "\"open to the end");
    w.lineEnd = "\r\n";
    // Appended by hand because Text() ends every line: the first addition has no "=" and must not
    // fail the parse, the second ends without a line end.
    const ParsedListing parsed(w.Text() + "A LINE WITHOUT EQUALS\r\nCFG_LAST=$7");
    ASSERT_EQ(parsed.result, 0);
    const rovindel::SymbolTable& s = parsed.listing.Symbols();
    EXPECT_EQ(s.Value("CFG_HEX"), 0x12);  // the first definition wins
    EXPECT_EQ(s.Value("CFG_DEC"), 0);     // a decimal symbol has no value
    EXPECT_TRUE(s.Has("CFG_DEC"));
    // $FFFFFFFF reads as -1, the same value an absent name gives, so only Has can tell the two
    // apart.
    EXPECT_EQ(s.Value("CFG_NEG"), -1);
    EXPECT_EQ(s.Value("CFG_ABSENT"), -1);
    EXPECT_EQ(s.Low("CFG_ABSENT"), 0xFF);
    EXPECT_EQ(s.Text("DOC_REG_LIST"), "A,B,");
    EXPECT_FALSE(s.Has("CFG_QUOTED"));  // quoted values only for register lists
    EXPECT_FALSE(s.Has("CFG_NODIGIT"));
    EXPECT_EQ(s.Text("DOC_REG_LIST_00001"), "open to the end");
    EXPECT_EQ(s.Value("CFG_LAST"), 7);  // the last line has no line end
    // Six names remain: CFG_HEX once despite two definitions, CFG_DEC, CFG_NEG, both DOC_REG_LIST
    // names and CFG_LAST.
    EXPECT_EQ(s.Size(), 6u);
}

TEST(ListingWordCount, HighestLeadingIndexPlusOne) {
    KivraHex listing;
    const std::string text = "Program x\n0003: 0001\n0010: 0002\n0007: 0003\n\n0100: 0004\n";
    listing.Load(std::vector<uint8_t>(text.begin(), text.end()));
    // The count comes from the loaded bytes without a Parse. The highest index before the blank
    // line is 0x10, although 0007 follows it, so the count is 0x11; the 0100 after the blank line
    // is left out.
    EXPECT_EQ(listing.GetWordCount(), 0x11u);
    KivraHex none;
    const std::string empty = "Program x\nSymbol table:\n";
    none.Load(std::vector<uint8_t>(empty.begin(), empty.end()));
    // With no program words the result is still 1, not 0, so it cannot be used to detect an empty
    // program.
    EXPECT_EQ(none.GetWordCount(), 1u);
}

TEST(ListingFile, OpensReadOnlyFilesAndReportsMissingOnes) {
    testsupport::TempFolder folder{"orvane-listing"};
    const std::string path = folder / "ro.hex";
    testsupport::WriteWholeFile(path, listingtest::UiListing().Text());
    // With write permission removed, an Open that asked for write access would fail here for an
    // ordinary user.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    std::string output;
    KivraHex listing([&output](const std::string& line) { output += line; });
    EXPECT_EQ(listing.Read(), 2);  // nothing open yet
    ASSERT_EQ(listing.Open(path), 0);
    ASSERT_EQ(listing.Read(), 0);
    EXPECT_EQ(listing.Parse(), 0);
    EXPECT_EQ(listing.Words()[0x100], 0x1000);
    EXPECT_EQ(listing.Open(folder / "missing.hex"), -1);
    // The whole output is compared, so the early Read that returned 2 and the successful steps
    // must have printed nothing.
    EXPECT_EQ(output, folder / "missing.hex" + " not found\n");
}

}  // namespace reader_test
