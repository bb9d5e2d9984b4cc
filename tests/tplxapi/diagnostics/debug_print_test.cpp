/*
 * Checks how debug text is gathered into lines and handed to the output. Partial prints add to a
 * pending line; a full print completes it, ends it with CR LF and passes it on as one text, which
 * the capture object records for comparison. The pending line outlives the call that wrote to it,
 * so each test finishes or discards what it began. The tests go from line ends and buffer growth
 * to shutdown, a missing output and many threads printing at once.
 */
#include "tplxapi/diagnostics/debug_print.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug/output.h"
#include "support/debug_capture.h"

namespace debug_print_test {

using Capture = testsupport::DebugCapture;

// The attribute lets the compiler check the arguments from the second on against the format. It
// sits on a separate declaration because GCC does not accept it after the parameter list of a
// definition.
void PrintV(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintV(const char* format, ...) {
    va_list args;
    va_start(args, format);
    DebugPrintV(format, args);
    va_end(args);
}

struct LineEndCase {
    const char* text;
    const char* written;
};

class DebugPrintLineEndTest : public ::testing::TestWithParam<LineEndCase> {};

// The same text goes through the variadic function and the va_list one, and both must write the
// same line.
TEST_P(DebugPrintLineEndTest, EndsEveryLineWithCrLf) {
    Capture capture;
    DebugPrint("%s", GetParam().text);
    PrintV("%s", GetParam().text);
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{GetParam().written, GetParam().written}));
}

// A text ending in CR LF stays as it is, a lone final LF becomes CR LF, and anything else gets CR
// LF added. Only the very end counts: "a\n\n" keeps its first LF and becomes "a\n\r\n", and a
// final CR alone is not taken as half of a line end.
INSTANTIATE_TEST_SUITE_P(Texts, DebugPrintLineEndTest,
                         ::testing::Values(LineEndCase{"abc", "abc\r\n"}, LineEndCase{"abc\n", "abc\r\n"},
                                           LineEndCase{"abc\r\n", "abc\r\n"}, LineEndCase{"", "\r\n"},
                                           LineEndCase{"\n", "\r\n"}, LineEndCase{"a\n\n", "a\n\r\n"},
                                           LineEndCase{"a\r", "a\r\r\n"}, LineEndCase{"x\n\r\n", "x\n\r\n"}),
                         [](const ::testing::TestParamInfo<LineEndCase>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index is used instead of the text.
                             return "Case" + std::to_string(info.index);
                         });

TEST(DebugPrintTest, PartialThenFullMakeOneLineThenANewLineStarts) {
    Capture capture;
    DebugPrintPartial("%s", "a");
    // A partial print alone sends nothing to the output.
    EXPECT_TRUE(capture.Texts().empty());
    DebugPrint("%s", "b");
    DebugPrint("%s", "c");
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"ab\r\n", "c\r\n"}));
}

TEST(DebugPrintTest, FormatsLikePrintf) {
    Capture capture;
    DebugPrintPartial("[%05u]", 42u);
    DebugPrint(" %s=%d %%", "value", -7);
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"[00042] value=-7 %\r\n"});
}

TEST(DebugPrintTest, LineEndRuleLooksAtTheEndOfThePendingLine) {
    Capture capture;
    // The CR and LF arrive in separate calls but form one line end. Judging the second text alone
    // would give "first\r\r\n".
    DebugPrintPartial("first\r");
    DebugPrint("\n");
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"first\r\n"});
}

// Lengths around the first buffer's 23,040 bytes, each with and without a pending text.
TEST(DebugPrintTest, LongTextsAreWrittenWholeBehindThePendingText) {
    // With CR LF added, 23,038 characters fill the buffer exactly, and 23,037 do so once a
    // terminating zero is counted. With "P:" in front, 23,036 characters and the line end also
    // make 23,040.
    for (size_t length : {23036u, 23037u, 23038u, 23040u, 24064u, 100000u, 1000000u}) {
        for (const char* pending : {"", "P:"}) {
            Capture capture;
            std::string text(length, 'x');
            // A different last character shows up a text cut short or shifted at its end.
            text[length - 1] = 'y';
            DebugPrintPartial("%s", pending);
            DebugPrint("%s", text.c_str());
            // A short line afterwards shows that nothing of the long one is left in the buffer.
            DebugPrint("after");
            std::vector<std::string> texts = capture.Texts();
            ASSERT_EQ(texts.size(), 2u) << length;
            EXPECT_EQ(texts[0], std::string(pending) + text + "\r\n") << length;
            EXPECT_EQ(texts[1], "after\r\n");
        }
    }
}

TEST(DebugPrintTest, ManyPartialsGrowTheLine) {
    Capture capture;
    std::string expected;
    // Each piece has five characters, so 5000 of them make 25,000 bytes and outgrow the first
    // buffer through small additions alone.
    for (int i = 0; i < 5000; ++i) {
        DebugPrintPartial("%04d|", i);
        char piece[8];
        std::snprintf(piece, sizeof piece, "%04d|", i);
        expected += piece;
    }
    DebugPrint("end");
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{expected + "end\r\n"});
}

TEST(DebugPrintTest, LockIsRecursive) {
    Capture capture;
    DebugPrintLock();
    // A lock that is not recursive would hang here. The prints then run while this thread holds it
    // twice, and it takes two unlocks to release it.
    DebugPrintLock();
    DebugPrintPartial("in");
    DebugPrint("side");
    DebugPrintUnlock();
    DebugPrintUnlock();
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"inside\r\n"});
}

TEST(DebugPrintTest, WorksAgainAfterShutdown) {
    Capture capture;
    DebugPrintInit();
    DebugPrintInit();
    // Shutdown discards the pending text, so "lost" must not appear in front of "fresh". Printing
    // works after a shutdown even without a new DebugPrintInit.
    DebugPrintPartial("lost");
    DebugPrintShutdown();
    DebugPrint("fresh");
    DebugPrintShutdown();
    DebugPrintInit();
    DebugPrint("again");
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"fresh\r\n", "again\r\n"}));
}

TEST(DebugPrintTest, WithoutAnyOutputTheLineIsDropped) {
    platform::SetDebugOutputHook(nullptr);
    if (platform::DebugOutputEnabled()) GTEST_SKIP() << "ORVANE_DEBUG_OUTPUT is set";
    // With no output the completed line is still used up. If it stayed pending, it would turn up
    // in front of "next" once the capture is in place.
    DebugPrintPartial("dropped ");
    DebugPrint("line");
    Capture capture;
    DebugPrint("next");
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"next\r\n"});
}

// Joined partial + full lines and plain lines from many threads: each text the
// output receives is exactly one whole line.
TEST(DebugPrintTest, LinesAreNeverSplitBetweenThreads) {
    Capture capture;
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int n = 0; n < kLines; ++n) {
                if (t % 2 == 0) {
                    // This line is made by three calls, so the lock must span them all or another
                    // thread's text could land in between. The odd threads print a line in one
                    // call and need no lock of their own.
                    DebugPrintLock();
                    DebugPrintPartial("T%d:", t);
                    DebugPrintPartial("%d:", n);
                    DebugPrint("%s", "joined\n");
                    DebugPrintUnlock();
                } else {
                    DebugPrint("T%d:%d:plain", t, n);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : texts) {
        int t = -1;
        int n = -1;
        char word[16] = {};
        ASSERT_EQ(std::sscanf(text.c_str(), "T%d:%d:%15[a-z]", &t, &n, word), 3) << text;
        // Must hold before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < kThreads) << text;
        EXPECT_EQ(text, "T" + std::to_string(t) + ":" + std::to_string(n) + ":" +
                            (t % 2 == 0 ? "joined" : "plain") + "\r\n");
        // Each thread's numbers must run 0, 1, 2 and so on. Together with the total of 2400 texts
        // this rules out lost and repeated lines.
        EXPECT_EQ(n, next[t]++) << "lines of one thread keep their order";
    }
}

}  // namespace
