// Progress, sensor ID and the "-Wconfig" hex dump.
#include <gtest/gtest.h>

#include "reflash/fake_engine.h"
#include "reflash/output/messages.h"

namespace reflash::test {
namespace messages_test {

TEST(ProgressTest, BlocksRightAlignedAndTwoLineEndsAtTheEnd) {
    CapturedStream out;
    // PrintProgress takes no stream and writes to the shared report stream, so the earlier one is
    // saved and put back before the check.
    FILE* before = ReportStream();
    SetReportStream(out.file());
    PrintProgress(5, 10);
    PrintProgress(10, 10);
    // Zero of zero does not count as the end and gets no line ends, unlike 10 of 10. Below, 1234
    // outgrows the three-character column and is printed whole.
    PrintProgress(0, 0);
    PrintProgress(123, 1234);
    SetReportStream(before);
    EXPECT_EQ(out.Text(), "Blk   5 of  10\rBlk  10 of  10\r\n\nBlk   0 of   0\rBlk 123 of 1234\r");
}

TEST(MessageTest, EachMessageOnItsOwnLine) {
    CapturedStream out;
    FILE* before = ReportStream();
    SetReportStream(out.file());
    PrintMessage("Erasing");
    PrintMessage("");
    SetReportStream(before);
    EXPECT_EQ(out.Text(), "Erasing\n\n");
}

TEST(SensorIdTest, LowSixteenBitsInUpperCaseHex) {
    CapturedStream out;
    PrintSensorId(out.file(), 0x1234ABCD);
    EXPECT_EQ(out.Text(), "Sensor ID : 0xABCD\nQuery Sensor ID successful\n");
}

TEST(HexDumpTest, SixteenBytesToANumberedBlock) {
    std::vector<uint8_t> bytes(18);
    // The values wrap at a byte: index 16 gives 0x100, stored as 00, which opens the second,
    // partly filled block.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xF0 + i);
    CapturedStream out;
    PrintHexDump(out.file(), bytes.data(), bytes.size());
    EXPECT_EQ(out.Text(),
              "\n [Block   0]  F0-F1-F2-F3-F4-F5-F6-F7-F8-F9-FA-FB-FC-FD-FE-FF-"
              "\n [Block   1]  00-01-\n");
}

}  // namespace messages_test
}  // namespace reflash::test
