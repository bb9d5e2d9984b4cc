// The raw report record and the parts of a handle's raw-input table that need
// no device: the layout clients parse, the callback pair and the early refusals.

#include "kelvo/raw_input/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/kelvo/capture_log.h"
#include "kelvo/raw_input/connection.h"
#include "kelvo/raw_input/record.h"

namespace table_test {

using namespace kelvo;

TEST(RawInputRecordTest, HeaderIsLittleEndianWithTheReportAtEight) {
    // The bytes a client sees: usage page, usage, length, then the report.
    const uint8_t bytes[] = {0x0D, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0xAA, 0xBB};
    RawReportHeader header;
    std::memcpy(&header, bytes, sizeof(header));
    EXPECT_EQ(header.usagePage, 0x0D);
    EXPECT_EQ(header.usage, 4);
    EXPECT_EQ(header.reportLength, 3u);
    EXPECT_EQ(bytes[kRawReportHeaderSize], 0x01);
}

void Ignore(void*, const uint8_t*, uint32_t) {}

TEST(RawInputTableTest, UnregisterTakesOnlyTheStoredContext) {
    auto owner = std::make_unique<CRawInputTable>();  // see NewTable in the bench test
    CRawInputTable& table = *owner;
    int mine = 0;
    int other = 0;
    EXPECT_FALSE(table.UnregisterCallback(&mine));  // nothing stored yet
    EXPECT_TRUE(table.RegisterCallback(&mine, &Ignore));
    EXPECT_FALSE(table.UnregisterCallback(&other));
    EXPECT_TRUE(table.UnregisterCallback(&mine));
    EXPECT_FALSE(table.UnregisterCallback(&mine));
    // A later pair replaces the earlier one.
    EXPECT_TRUE(table.RegisterCallback(&mine, &Ignore));
    EXPECT_TRUE(table.RegisterCallback(&other, &Ignore));
    EXPECT_FALSE(table.UnregisterCallback(&mine));
    EXPECT_TRUE(table.UnregisterCallback(&other));
}

TEST(RawInputTableTest, EmptyTableAnswersFalse) {
    auto owner = std::make_unique<CRawInputTable>();  // see NewTable in the bench test
    CRawInputTable& table = *owner;
    table.Initialize(nullptr);
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.OpenAll(100), EHidStatus::kSuccess);
    table.CloseAll();
    uint32_t count = 7;
    EXPECT_FALSE(table.GetCollectionCount(kRawInputFingerKey, 0x0D, 0x22, &count));
    EXPECT_EQ(count, 7u);
    int32_t value = 0;
    EXPECT_FALSE(table.GetInputUsageValueCaps(kRawInputFingerKey, 0x01, 0x30, 0x0D, 0x22, 0, 2, &value));
    std::vector<uint8_t> record = {0x0D, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7};
    uint32_t out = 0;
    EXPECT_FALSE(table.GetParsedRawReportData(record.data(), 0x0D, 0x42, 0x0D, 0x22, 0, true, &out));
}

TEST(RawInputTableTest, ParsedDataRefusesShortAndNullRecords) {
    auto owner = std::make_unique<CRawInputTable>();  // see NewTable in the bench test
    CRawInputTable& table = *owner;
    uint32_t out = 0;
    // A report of one byte is only its ID: nothing to parse, whatever follows.
    for (uint32_t length : {0u, 1u}) {
        std::vector<uint8_t> record(kRawReportHeaderSize + 8, 0);
        RawReportHeader header{0x0D, kRawInputFingerKey, length};
        std::memcpy(record.data(), &header, sizeof(header));
        EXPECT_FALSE(table.GetParsedRawReportData(record.data(), 0x0D, 0x42, 0x0D, 0x22, 0, true, &out));
    }
    EXPECT_FALSE(table.GetParsedRawReportData(nullptr, 0x0D, 0x42, 0x0D, 0x22, 0, true, &out));
    std::vector<uint8_t> record(kRawReportHeaderSize + 8, 0);
    EXPECT_FALSE(table.GetParsedRawReportData(record.data(), 0x0D, 0x42, 0x0D, 0x22, 0, true, nullptr));
}

TEST(RawInputConnectionTest, ClosedViewHasNoHandle) {
    kelvotest::ScopedCaptureLog log;
    CRawInputConnection connection;
    EXPECT_EQ(connection.GetRawInputDeviceHandle(), 0u);
    EXPECT_EQ(log.Count("[CRawInputConnection::GetRawInputDeviceHandle] Can't to find raw input device of { "
                        "VID=0x0 PID=0x0 UsagePage=0x0 UsageID=0x0 }"),
              1u);
}

}  // namespace
