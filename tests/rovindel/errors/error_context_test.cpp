/*
 * Checks how errors are recorded, rewritten, read back and dropped, and which severities throw.
 * Each test fills an ErrorContext of its own and then looks at its record list, mostly through the
 * text of the last record. Order matters throughout: rewriting and reading compare a code with the
 * latest record, and a read decides what the next recorded error keeps. A hook on the debugger
 * output shows what is written there alongside the records.
 */
#include "rovindel/errors/error_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug/output.h"

namespace rovindel {
namespace error_context_test {

// Collects what the engine writes to the debugger output.
class DebugCapture {
  public:
    // The hook keeps a pointer to this object, so the object must stay where it is until the
    // destructor removes the hook. Left installed, the hook would write into a dead object on the
    // next output.
    DebugCapture() {
        platform::SetDebugOutputHook([this](std::string_view text) { lines.emplace_back(text); });
    }
    ~DebugCapture() { platform::SetDebugOutputHook({}); }
    std::vector<std::string> lines;
};

// Needs at least one record, since back() on an empty vector is undefined.
const std::string& LastText(const ErrorContext& context) {
    return context.records.back().text;
}

TEST(RecordError, CodeZeroAndRecordingOffChangeNothing) {
    ErrorContext context;
    RecordError(&context, 0, 3, nullptr);
    EXPECT_TRUE(context.records.empty());
    context.recording = false;
    // Code 37 at severity 3 throws when recording is on, so switching recording off suppresses the
    // exception as well as the record.
    EXPECT_NO_THROW(RecordError(&context, 37, 3, nullptr));
    EXPECT_TRUE(context.records.empty());
}

TEST(RecordError, TableTextFormatOrMissingRow) {
    DebugCapture debug;
    ErrorContext context;
    RecordError(&context, 30, 1, nullptr);
    EXPECT_EQ(LastText(context), "Unable to open file %s\n");  // placeholders kept
    RecordError(&context, 30, 1, "Unable to open file %s\n", "/tmp/x.img");
    EXPECT_EQ(LastText(context), "Unable to open file /tmp/x.img\n");
    // Code 12 has no row in the table, so the text names the code instead.
    RecordError(&context, 12, 1, nullptr);
    EXPECT_EQ(LastText(context), "Can not find mapping error code (12) in Map\n");
    // 64-bit longs as the configuration-size text takes them.
    RecordError(&context, 34, 1, "Configuration size (%ld bytes) does not match device (%ld bytes)\n", 10L, 20L);
    EXPECT_EQ(LastText(context), "Configuration size (10 bytes) does not match device (20 bytes)\n");
    // Any length.
    std::string longName(5000, 'x');
    RecordError(&context, 30, 1, "Unable to open file %s\n", longName.c_str());
    EXPECT_EQ(LastText(context), "Unable to open file " + longName + "\n");
    EXPECT_EQ(context.records.size(), 5u);
    ASSERT_EQ(debug.lines.size(), 5u);
    // Each record writes one debug line, with the code but not the text. Index 2 belongs to the
    // third call, the one with code 12.
    EXPECT_EQ(debug.lines[0], "Reflash Error code: 30\n");
    EXPECT_EQ(debug.lines[2], "Reflash Error code: 12\n");
}

TEST(RecordError, SeverityTwoAndThreeThrowTheCode) {
    ErrorContext context;
    for (int severity : {2, 3}) {
        try {
            // The record is made before the throw: severities 2, 3 and then 1 leave three records.
            RecordError(&context, 37, severity, nullptr);
            FAIL() << "no throw at severity " << severity;
        } catch (ERovindelError code) {
            EXPECT_EQ(code, ROVINDEL_ERR_CONTROLLER_INIT);
        }
    }
    EXPECT_NO_THROW(RecordError(&context, 37, 1, nullptr));
    EXPECT_EQ(context.records.size(), 3u);
}

TEST(WriteErrorText, ReplacesMatchingTextOrMarksTheMismatch) {
    ErrorContext context;
    WriteErrorText(&context, 65, "nothing recorded yet\n");
    EXPECT_TRUE(context.records.empty());
    RecordError(&context, 65, 1, nullptr);
    WriteErrorText(&context, 65, "Unknown Reflash exception while doing %s\n", "CRovindel::Initialize");
    EXPECT_EQ(LastText(context), "Unknown Reflash exception while doing CRovindel::Initialize\n");
    // The latest record is 65, not 67, so its text stays, the mismatch line is added and the new
    // text is dropped.
    WriteErrorText(&context, 67, "Error code:%d\n", 5);
    EXPECT_EQ(LastText(context),
              "Unknown Reflash exception while doing CRovindel::Initialize\n"
              "Un-matched error code and message, please report to Reflash maintainer\n");
    WriteErrorText(&context, 0, "ignored");
    EXPECT_EQ(context.records.size(), 1u);
}

TEST(RecordTplxError, RecordsSixtySixWithResultTextAndDetails) {
    ErrorContext context;
    EXPECT_NO_THROW(RecordTplxError(&context, 0, "never"));
    EXPECT_TRUE(context.records.empty());
    EXPECT_THROW(RecordTplxError(&context, 999, nullptr), ERovindelError);
    EXPECT_EQ(LastText(context), "Tplx Error - [999] [Tplx] unknown error code\n");
    // The details follow the result's own text, formatted: 0xEE with %04X becomes 00EE.
    EXPECT_THROW(RecordTplxError(&context, 505, "Function : %s\nRead 0x%04X (%d)\n",
                                 "RMIFuncs::ReadPageDescriptionTable", 0xEE, 6),
                 ERovindelError);
    EXPECT_EQ(LastText(context),
              "Tplx Error - [505] EErrorPhysicalAddressFailure\n"
              "Function : RMIFuncs::ReadPageDescriptionTable\nRead 0x00EE (6)\n");
    // The record carries the engine's code 66; the library's result 505 appears only in the text.
    EXPECT_EQ(context.records.back().code, 66u);
}

TEST(GetLastErrorText, ReadMarksAndFreshStart) {
    ErrorContext context;
    EXPECT_STREQ(GetLastErrorText(&context, 0), "");
    RecordError(&context, 37, 1, nullptr);
    RecordError(&context, 38, 1, nullptr);
    EXPECT_STREQ(GetLastErrorText(&context, 38), "The TplxApi.dll library was not found.\n");
    // Reading does not use the text up, so the same question gets the same answer.
    EXPECT_STREQ(GetLastErrorText(&context, 38), "The TplxApi.dll library was not found.\n");
    EXPECT_STREQ(GetLastErrorText(&context, 37), "Unmatched error code\nThe TplxApi.dll library was not found.\n");
    EXPECT_EQ(context.records.size(), 2u);
    // The next error after a read drops the older records.
    RecordError(&context, 7, 1, nullptr);
    // Codes 37 and 38 had been read, so recording 7 starts a new list instead of making a third
    // record.
    ASSERT_EQ(context.records.size(), 1u);
    EXPECT_STREQ(GetLastErrorText(&context, 7), "Option is unsupported\n");
    ClearErrorRecords(&context);
    EXPECT_TRUE(context.records.empty());
    EXPECT_STREQ(GetLastErrorText(&context, 7), "");
}

}  // namespace
}  // namespace rovindel
