#include "kelvo/rmi/catch_up.h"

#include <gtest/gtest.h>

namespace catch_up_test {

using namespace kelvo;
using Clock = OwedReplies::Clock;

constexpr uint32_t kInputLength = 64;

// Registers 0xDF.. as a module's Page Description Table holds them.
const std::vector<uint8_t> kTable = {0x00, 0x00, 0x00, 0x00, 0x34, 0x19, 0x00, 0x12, 0x15, 0x02,
                                     0x01, 0x21, 0x30, 0x2C, 0x01, 0x01};

// A read-data report of the SPB form carrying bytes, its count byte saying `count`.
std::vector<uint8_t> Report(const std::vector<uint8_t>& bytes, uint8_t count = 0) {
    std::vector<uint8_t> report(kInputLength, 0);
    report[0] = 0x0B;
    report[1] = count;
    std::copy(bytes.begin(), bytes.end(), report.begin() + 2);
    return report;
}

std::vector<uint8_t> TableFrom(uint32_t offset) {
    return std::vector<uint8_t>(kTable.begin() + offset, kTable.end());
}

TEST(CatchUpTest, PlanFitsTheReports) {
    const auto pair = PlanCatchUp(62, 0x00EF, 2);
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->first, 0x00CF);
    EXPECT_EQ(pair->length, 32u);
    EXPECT_EQ(pair->Second(), 0x00D1);
    EXPECT_EQ(pair->SecondLength(), 30u);
    EXPECT_EQ(MostCatchUpShift(32), 8u);
    // Shorter reports, a shorter pair; too short to tell, none.
    ASSERT_TRUE(PlanCatchUp(10, 0x00EF, 1).has_value());
    EXPECT_EQ(PlanCatchUp(10, 0x00EF, 1)->first, 0x00E5);
    EXPECT_FALSE(PlanCatchUp(7, 0x00EF, 1).has_value());
    EXPECT_FALSE(PlanCatchUp(62, 0x00EF, 9).has_value());
    EXPECT_FALSE(PlanCatchUp(62, 0x00EF, 0).has_value());
}

TEST(CatchUpTest, OnlyThePairsAnswersPassAsThem) {
    // Reports of 16 data bytes: a pair of 16 and 14 bytes.
    const CatchUpPair pair = *PlanCatchUp(16, 0x00EF, 2);
    const auto first = Report(kTable);
    struct Case {
        const char* name;
        std::vector<uint8_t> earlier;
        std::vector<uint8_t> later;
        bool trusted;
        bool answers;
    };
    const std::vector<uint8_t> blank(16, 0);
    const std::vector<uint8_t> stray(16, 0xA5);
    std::vector<uint8_t> cut = Report(TableFrom(2));
    cut.resize(40);
    std::vector<uint8_t> otherId = Report(TableFrom(2));
    otherId[0] = 0x0D;
    const Case cases[] = {
        {"the answers", first, Report(TableFrom(2)), true, true},
        {"counts that say their lengths", Report(kTable, 16), Report(TableFrom(2), 14), true, true},
        {"a count of another length", Report(kTable, 16), Report(TableFrom(2), 15), true, false},
        {"an untrusted count says nothing", Report(kTable, 9), Report(TableFrom(2), 3), false, true},
        // An earlier catch-up's answers of another shift.
        {"another shift", first, Report(TableFrom(1)), true, false},
        {"a report and its copy", first, first, true, false},
        {"blank registers look alike at any shift", Report(blank), Report(blank), true, false},
        {"strays", Report(stray), Report(stray), true, false},
        {"a cut report", first, cut, true, false},
        {"another report ID", first, otherId, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnswersPair(c.earlier, c.later, pair, kInputLength, c.trusted), c.answers) << c.name;
    }
}

TEST(CatchUpTest, AShiftOwedRepliesShowIsNotUsed) {
    const Clock::time_point now = Clock::now();
    OwedReplies owed;
    EXPECT_EQ(owed.FreeShift(4, now), 1u);
    // A lost catch-up pair of shift 1: its late answers would pass for a new pair of shift 1.
    owed.Owe(0x00DF, 16, 62, now);
    owed.Owe(0x00E0, 15, 62, now);
    EXPECT_EQ(owed.FreeShift(4, now), 2u);
    // Two reads 2 apart, in the order they were sent; the reverse order shows nothing.
    owed.Owe(0x0300, 4, 62, now);
    owed.Owe(0x0302, 4, 62, now);
    owed.Owe(0x0405, 4, 62, now);
    owed.Owe(0x0402, 4, 62, now);
    EXPECT_EQ(owed.FreeShift(4, now), 3u);
    // Every report of a long read starts where the one before ended.
    owed.Owe(0x0500, 130, 62, now);
    EXPECT_EQ(owed.FreeShift(4, now), 3u);
    owed.Owe(0x0503, 2, 62, now);
    EXPECT_EQ(owed.FreeShift(4, now), 4u);
    owed.Owe(0x057C + 4, 2, 62, now);  // 4 past the long read's third report
    EXPECT_EQ(owed.FreeShift(4, now), 0u);
    // Replies owed long enough are taken as lost.
    EXPECT_EQ(owed.FreeShift(4, now + OwedReplies::kForgetAfter + std::chrono::milliseconds(1)), 1u);
    owed.Owe(0x00DF, 16, 62, now);
    owed.Owe(0x00E0, 15, 62, now);
    owed.Clear();
    EXPECT_EQ(owed.FreeShift(4, now), 1u);
}

}  // namespace catch_up_test
