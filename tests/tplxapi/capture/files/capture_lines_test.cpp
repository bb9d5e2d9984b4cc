// Capture file lines as written and as read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_files.h"
#include "tplxapi/capture/files/capture_lines.h"
#include "tplxapi/capture/files/playback_lines.h"

namespace capture_lines_test {

// Builds a line with samples 100 to 119, so each value tells its own position. The string is made
// from the returned length, which therefore has to be exact.
std::string ImageLine(int64_t time, uint32_t frame, uint32_t cluster, uint32_t group) {
    uint16_t samples[20];
    for (int i = 0; i < 20; ++i) samples[i] = static_cast<uint16_t>(100 + i);
    char line[kMaxCaptureLine];
    const size_t n = FormatImageLine(line, sizeof line, time, frame, cluster, group, samples);
    return std::string(line, n);
}

TEST(CaptureLinesTest, ImageLineHasTheFixedColumnsAndCrLf) {
    const std::string line = ImageLine(1500, 3, 12, 1);
    EXPECT_EQ(line.substr(0, 24), "      1500\t 3\t12\t 1\t100\t");
    EXPECT_EQ(line.substr(line.size() - 6), "\t119\r\n");
    // Four leading fields and twenty samples make 24 columns, so 23 tabs separate them and none
    // trails.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 23);
}

TEST(CaptureLinesTest, KeyLineCarriesPressOrReleaseAndBothCodes) {
    char line[kMaxCaptureLine];
    size_t n = FormatKeyLine(line, sizeof line, 42, KeyEvent{false, 0x41, 0x1E});
    EXPECT_EQ(std::string(line, n), "%%Key 42\t0\t65\t30\r\n");
    n = FormatKeyLine(line, sizeof line, 43, KeyEvent{true, 0x41, 0x1E});
    EXPECT_EQ(std::string(line, n), "%%Key 43\t2\t65\t30\r\n");
}

TEST(CaptureLinesTest, CommentTextCannotForgeOtherLines) {
    // Carriage return and line feed each become a space, so "\r\n" leaves two. A percent sign or
    // backslash at the start gets a backslash before it: otherwise "%Key" behind the comment's own
    // percent sign would read as a "%%Key" line. Further in, tabs and other characters stay as
    // they are.
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"plain", "%plain\r\n"},
        {"two\r\nlines", "%two  lines\r\n"},
        {"%Key 5\t0\t65\t30", "%\\%Key 5\t0\t65\t30\r\n"},
        {"\\escaped", "%\\\\escaped\r\n"},
        {"", "%\r\n"},
    };
    for (const auto& c : cases) {
        const std::string line = FormatCommentLine(c.text);
        EXPECT_EQ(line, c.line);
        PlaybackImageLine image;
        PlaybackKeyLine key;
        // The parser takes a line without its ending, as ReadPlaybackLine returns it, so the last
        // two characters are removed first.
        EXPECT_EQ(ParsePlaybackLine(line.substr(0, line.size() - 2), &image, &key), PlaybackLineKind::kComment)
            << c.text;
    }
}

TEST(PlaybackLinesTest, ImageLinesOfEveryTimeWidthParseTheSameFields) {
    // Old files: ten characters; an overflowed old time: eleven; long captures: more.
    for (const std::string time : {"      1500", "-2094967296", "2200000000", "123456789012345"}) {
        SCOPED_TRACE(time);
        std::string line = ImageLine(0, 7, 27, 3);
        // Replaces the ten-character time and drops the two-character ending. The fields have to
        // be found by their tabs, since a wider time shifts all the columns after it.
        line = time + line.substr(10, line.size() - 12);
        PlaybackImageLine image;
        PlaybackKeyLine key;
        ASSERT_EQ(ParsePlaybackLine(line, &image, &key), PlaybackLineKind::kImage);
        EXPECT_EQ(image.frame, 7u);
        EXPECT_EQ(image.cluster, 27u);
        EXPECT_EQ(image.group, 3u);
        for (int i = 0; i < 20; ++i) EXPECT_EQ(image.values[i], 100 + i);
    }
}

TEST(PlaybackLinesTest, LongCaptureTimesAreWrittenInFull) {
    // 2400000000 microseconds is more than 2147483647, the signed 32-bit maximum; there it would
    // wrap to -1894967296.
    const int64_t time = int64_t{40} * 60 * 1000000;  // 40 minutes
    const std::string line = ImageLine(time, 1, 2, 3);
    EXPECT_EQ(line.substr(0, 11), "2400000000\t");
}

TEST(PlaybackLinesTest, NumbersSaturate) {
    PlaybackImageLine image;
    PlaybackKeyLine key;
    // Each number stops at the limit of its own field: 32 bits for the frame, 16 for a sample. The
    // 5 after the oversized sample shows that all digits of a long number are consumed and the
    // next field is still found.
    ParsePlaybackLine("         0\t99999999999999\t1\t2\t7000000\t5", &image, &key);
    EXPECT_EQ(image.frame, UINT32_MAX);
    EXPECT_EQ(image.values[0], 0xFFFF);
    EXPECT_EQ(image.values[1], 5);
    // The time is 64 bits wide, so it takes 23 digits to pass its limit, while eleven nines are
    // enough for the key code.
    ASSERT_EQ(ParsePlaybackLine("%%Key 99999999999999999999999\t2\t99999999999\t30", &image, &key),
              PlaybackLineKind::kKey);
    EXPECT_EQ(key.time, INT64_MAX);
    EXPECT_EQ(key.release, 2u);
    EXPECT_EQ(key.virtualKey, UINT32_MAX);
    EXPECT_EQ(key.scanCode, 30u);
}

TEST(PlaybackLinesTest, KindsOfPercentLines) {
    PlaybackImageLine image;
    PlaybackKeyLine key;
    EXPECT_EQ(ParsePlaybackLine("%a comment", &image, &key), PlaybackLineKind::kComment);
    // Two percent signs followed by anything but a key record are neither comment nor key.
    EXPECT_EQ(ParsePlaybackLine("%%other", &image, &key), PlaybackLineKind::kSkip);
    EXPECT_EQ(ParsePlaybackLine("%%Key 12\t0\t65\t30", &image, &key), PlaybackLineKind::kKey);
    EXPECT_EQ(key.time, 12);
    EXPECT_EQ(key.virtualKey, 65u);
}

TEST(PlaybackLinesTest, OverLongLinesAreCutAndTheirRestDropped) {
    testsupport::TempFolder folder("capture-lines");
    const std::string path = folder / "long.txt";
    std::string tail = "\t1\t2\t3";  // would parse as an image line if it came back as a line
    // The first line has 307 characters before its ending. An empty line and a last line without
    // an ending follow, to cover both cases.
    testsupport::WriteWholeFile(path, "%" + std::string(300, 'x') + tail + "\r\nnext\r\n\r\nlast");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string line;
    ASSERT_TRUE(ReadPlaybackLine(file, line));
    EXPECT_EQ(line.size(), kPlaybackLineMax);
    // The rest of the long line, with the tail, was consumed by the read before; otherwise it
    // would come back here.
    ASSERT_TRUE(ReadPlaybackLine(file, line));
    EXPECT_EQ(line, "next");
    ASSERT_TRUE(ReadPlaybackLine(file, line));
    // An empty line is still a line: the call returns true, and only the real end of the file
    // gives false.
    EXPECT_EQ(line, "");
    ASSERT_TRUE(ReadPlaybackLine(file, line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(ReadPlaybackLine(file, line));
    std::fclose(file);
}

}  // namespace capture_lines_test
