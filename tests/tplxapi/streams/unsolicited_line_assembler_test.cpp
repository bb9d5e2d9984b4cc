/*
 * Tests FeedUnsolicitedBytes, which cuts a byte stream into lines at a terminator and passes them
 * to a sink. An unfinished line waits in the caller's UnsolicitedLineBuffer between calls, so one
 * buffer has to stay with one stream. Feed runs a list of chunks through a single buffer and
 * records what the sink received, and most tests compare that record.
 */
#include "tplxapi/streams/unsolicited_line_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unsolicited_line_assembler_test {

struct Delivered {
    std::vector<std::string> lines;  // each with its length appended as "|n"
    std::vector<std::string> dropped;
};

// The sink gets string views, so both callbacks copy the text at once. Pass kept to see what was
// left in the buffer after the last chunk.
Delivered Feed(const std::vector<std::string>& chunks, char terminator,
               UnsolicitedLineBuffer* kept = nullptr) {
    UnsolicitedLineBuffer buffer;
    Delivered out;
    UnsolicitedLineSink sink;
    sink.line = [&](std::string_view text, size_t length) {
        out.lines.push_back(std::string(text) + "|" + std::to_string(length));
    };
    sink.overflow = [&](std::string_view dropped) { out.dropped.emplace_back(dropped); };
    for (const auto& chunk : chunks) FeedUnsolicitedBytes(buffer, chunk, terminator, sink);
    if (kept) *kept = buffer;
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    char terminator;
    std::vector<std::string> lines;
    std::string kept;
};

class AssemblerTable : public ::testing::TestWithParam<Case> {};

TEST_P(AssemblerTable, DeliversTheLinesAndKeepsTheRest) {
    const Case& c = GetParam();
    UnsolicitedLineBuffer kept;
    const Delivered out = Feed(c.chunks, c.terminator, &kept);
    EXPECT_EQ(out.lines, c.lines);
    EXPECT_EQ(kept.partial, c.kept);
    EXPECT_TRUE(out.dropped.empty());
}

using namespace std::string_literals;

// In newline mode the text includes the terminator: "ab\n" has length 3. In NUL mode the text
// leaves it out but the length still counts it, and the end of a chunk ends a line too: "abc"
// comes out with length 4 and nothing waits for "de".
INSTANTIATE_TEST_SUITE_P(
    Cases, AssemblerTable,
    ::testing::Values(Case{"SplitLine", {"ab\ncd", "e\n"}, '\n', {"ab\n|3", "cde\n|4"}, ""},
                      Case{"TwoLinesInOneChunk", {"one\ntwo\n"}, '\n', {"one\n|4", "two\n|4"}, ""},
                      Case{"NoTerminatorYet", {"abc", "def"}, '\n', {}, "abcdef"},
                      Case{"EmptyLine", {"\n"}, '\n', {"\n|1"}, ""},
                      Case{"NulSplitsChunk", {"ab\0cd\0"s}, '\0', {"ab|3", "cd|3"}, ""},
                      Case{"NulTailIsALine", {"ab\0cd"s}, '\0', {"ab|3", "cd|3"}, ""},
                      Case{"NulChunkWithoutNul", {"abc", "de"}, '\0', {"abc|4", "de|3"}, ""},
                      Case{"NewlineModeKeepsNul", {"a\0b\n"s}, '\n', {"a\0b\n|4"s}, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(UnsolicitedLineAssembler, LinePastTheLimitIsDroppedAndTheNextOneDelivered) {
    // The first chunk stays 10 bytes below the limit and the next adds 20, so the buffered part is
    // dropped. The line starts over with the 20 new bytes, and "z\n" brings it to 22.
    const std::string big(UnsolicitedLineBuffer::kMaxLineBytes - 10, 'x');
    const Delivered out = Feed({big, std::string(20, 'y'), "z\n"}, '\n');
    ASSERT_EQ(out.dropped.size(), 1u);
    EXPECT_EQ(out.dropped[0], big);
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(out.lines[0], std::string(20, 'y') + "z\n|22");
}

// Here a single chunk exceeds the limit by 100 bytes, so the check must also hold when the buffer
// was empty before.
TEST(UnsolicitedLineAssembler, PieceLongerThanTheLimitNeverGrowsTheBuffer) {
    UnsolicitedLineBuffer kept;
    const Delivered out = Feed({std::string(UnsolicitedLineBuffer::kMaxLineBytes + 100, 'q')}, '\n', &kept);
    EXPECT_LE(kept.partial.size(), UnsolicitedLineBuffer::kMaxLineBytes);
    EXPECT_FALSE(out.dropped.empty());
}

TEST(UnsolicitedLineAssembler, BuffersOfTwoStreamsDoNotMix) {
    UnsolicitedLineBuffer a, b;
    std::vector<std::string> lines;
    UnsolicitedLineSink sink;
    sink.line = [&](std::string_view text, size_t) { lines.emplace_back(text); };
    // The chunks alternate on purpose: state kept anywhere but in the buffer would join "att" with
    // "dbg".
    FeedUnsolicitedBytes(a, "att", '\n', sink);
    FeedUnsolicitedBytes(b, "dbg", '\n', sink);
    FeedUnsolicitedBytes(a, "n\n", '\n', sink);
    FeedUnsolicitedBytes(b, "1\n", '\n', sink);
    EXPECT_EQ(lines, (std::vector<std::string>{"attn\n", "dbg1\n"}));
}

}  // namespace
