// The F54 analog map: query configurations and the addresses they give.

#include <gtest/gtest.h>

#include "tavrel/rmi4/functions/function_fixture.h"
#include "tavrel/rmi4/functions/processors.h"

namespace f54_test {

using namespace RMI4::Discovery;
using rmi4_test::FunctionRun;

// The query layout of the cases that add no optional query. Query 3 has two instances, so each
// later query sits one address above its number.
constexpr const char* kBaseQuery = "0@0 1@1 2@2 3x2@3 4@5 5@6 6@7 7@8 8@9 9@10 10@11 11@12";

// One configuration: values holds the query bytes by number, and the three strings are the whole
// layouts expected. Comparing them in full also catches a register that should be absent or has
// shifted.
struct Case {
    const char* name;
    std::map<int, std::vector<uint8_t>> values;
    const char* query;
    const char* control;
    const char* data;
};

TEST(F54MapTest, QueryConfigurationsGiveTheTabledAddresses) {
    // An absent register leaves no gap: with Q4 = 2, control 1 is missing and control 2 moves down
    // to offset 1. Control 36 takes the larger of Q0 and Q1, so 12 and 20 give 20 instances, while
    // 3 and 2 give 3, which puts control 37 at 11 + 3 = 14.
    const std::vector<Case> cases = {
        {"control 7, 57 and 88",
         {{0, {12}}, {1, {20}}, {4, {1}}, {9, {0x20}}, {11, {0x40}}},
         kBaseQuery,
         "0@0 1@1 2x2@2 4@4 5@5 6@6 7@7 8x2@8 9@10 20@11 57@12 58@13 88@14",
         "0@0 1@1 2@2 3@3"},
        {"Q4 = 2 drops control 1 and 4-9",
         {{4, {2}}, {5, {1}}, {9, {0x02}}},
         kBaseQuery,
         "0@0 2x2@1 3@3 20@4 41@5 43x2@6 44@8 45@9 46@10 47@11 48@12 49@13 50@14 51@15 52@16 53@17 54x8@18",
         "0@0 1@1 2@2 3@3 9x2@4 13x2@6"},
        {"Q12 electrodes",
         {{6, {0x04}}, {12, {0xF3}}},
         "0@0 1@1 2@2 3x2@3 4@5 5@6 6@7 7@8 8@9 9@10 10@11 11@12 12@13",
         "0@0 1@1 2x2@2 4@4 5@5 6@6 8x2@7 9@9 17x3@10 18x3@13 19x3@16 20@19",
         "0@0 1@1 2@2 3@3 4@4"},
        {"control 102 after query 15 follows 13",
         {{11, {0x88}}, {15, {0x40}}, {22, {0x08}}, {23, {0x01}}},
         "0@0 1@1 2@2 3x2@3 4@5 5@6 6@7 7@8 8@9 9@10 10@11 11@12 13@13 15@14 22@15 23@16",
         "0@0 1@1 2x2@2 4@4 5@5 6@6 8x2@7 9@9 20@10 102g{5,0,0,2,0,0,1,1,3,0,0,0,0}@11",
         "0@0 1@1 2@2 3@3"},
        {"control 95 and 122",
         {{11, {0x80}}, {15, {0x88}}, {16, {0x21}}, {17, {3}}, {25, {0x80}}, {27, {0x80}}, {29, {0x80}},
          {30, {0x10}}, {31, {2}}},
         "0@0 1@1 2@2 3x2@3 4@5 5@6 6@7 7@8 8@9 9@10 10@11 11@12 15@13 16@14 17@15 19@16 25@17 27@18 29@19 "
         "30@20 31@21",
         "0@0 1@1 2x2@2 4@4 5@5 6@6 8x2@7 9@9 20@10 95g{11,11,11}@11 122g{2,6,13,13}@12",
         "0@0 1@1 2@2 3@3"},
        {"control 36 of the larger count",
         {{0, {12}}, {1, {20}}, {7, {0x01}}},
         kBaseQuery,
         "0@0 1@1 2x2@2 4@4 5@5 6@6 8x2@7 9@9 20@10 36x20@11",
         "0@0 1@1 2@2 3@3"},
        {"control 36 and 37",
         {{0, {3}}, {1, {2}}, {7, {0x02}}},
         kBaseQuery,
         "0@0 1@1 2x2@2 4@4 5@5 6@6 8x2@7 9@9 20@10 36x3@11 37x2@14",
         "0@0 1@1 2@2 3@3"},
    };
    for (const Case& c : cases) {
        // The name goes into failure messages, which would otherwise look alike, since the same
        // checks run for each case.
        SCOPED_TRACE(c.name);
        PDTF54Processor processor;
        FunctionRun run;
        ASSERT_TRUE(run.Run(processor, c.values));
        EXPECT_EQ(run.Query(), c.query);
        EXPECT_EQ(run.Control(), c.control);
        EXPECT_EQ(run.Data(), c.data);
        EXPECT_EQ(run.Command(), "0@0");
        EXPECT_TRUE(run.root->Errors().empty());
    }
}

TEST(F54MapTest, Control64And65InterleaveSevenOrOneInstances) {
    PDTF54Processor processor;
    FunctionRun seven;
    ASSERT_TRUE(seven.Run(processor, {{10, {0x01}}}));
    const uint16_t base = FunctionRun::kControl;
    // 0-2, 4-6, 8, 9, 20, then 59 at 11, 60-63 at 13-16.
    EXPECT_EQ(seven.F().Control().Find(59)->Address() - base, 11);
    EXPECT_EQ(seven.F().Control().Find(63)->Address() - base, 16);
    // 64 and 65 alternate, so the instances of each lie two apart and the last of 65 is at 30.
    EXPECT_EQ(seven.Instances(seven.F().Control(), 64, base), (std::vector<int>{17, 19, 21, 23, 25, 27, 29}));
    EXPECT_EQ(seven.Instances(seven.F().Control(), 65, base), (std::vector<int>{18, 20, 22, 24, 26, 28, 30}));
    EXPECT_EQ(seven.F().Control().Find(66)->Address() - base, 31);
    EXPECT_EQ(seven.Instances(seven.F().Control(), 73, base), (std::vector<int>{39, 40}));

    // Q10 = 0x03 differs from 0x01 in bit 1 alone, which cuts the seven pairs to one. Control 66
    // then follows at 17 + 2 = 19 and not at 17 + 14 = 31.
    FunctionRun one;
    ASSERT_TRUE(one.Run(processor, {{10, {0x03}}}));
    EXPECT_EQ(one.Instances(one.F().Control(), 64, base), (std::vector<int>{17}));
    EXPECT_EQ(one.Instances(one.F().Control(), 65, base), (std::vector<int>{18}));
    EXPECT_EQ(one.F().Control().Find(66)->Address() - base, 19);
}

TEST(F54MapTest, Query17OfZeroAddsNoControl95) {
    PDTF54Processor processor;
    FunctionRun run;
    // Q17 is the number of sub-packets in control 95: a value of 3 gives three of 11 bytes in the
    // tabled case. With 0 the register is left out and not added empty.
    ASSERT_TRUE(run.Run(processor, {{11, {0x80}}, {15, {0x08}}, {16, {0x21}}, {17, {0}}}));
    EXPECT_EQ(run.F().Control().Find(95), nullptr);
}

TEST(F54MapTest, Control165BelowFourIsClampedWithAnErrorText) {
    PDTF54Processor processor;
    FunctionRun run;
    // The chain of "more" bits from query 11 to query 40, then query 42 = 2.
    ASSERT_TRUE(run.Run(processor, {{11, {0x80}},
                                    {15, {0x80}},
                                    {25, {0x80}},
                                    {27, {0x80}},
                                    {29, {0x80}},
                                    {30, {0x80}},
                                    {32, {0x10}},
                                    {33, {0x80}},
                                    {36, {0x80}},
                                    {38, {0x80}},
                                    {39, {0x80}},
                                    {40, {0x08}},
                                    {42, {2}}}));
    // These two checks show that the chain was followed to its end; the control 165 result below
    // depends on Q42 being reached.
    EXPECT_NE(run.Query().find("40@"), std::string::npos);
    EXPECT_NE(run.Query().find("42@"), std::string::npos);
    // The second size is Q42 less 4: 2 - 4 = -2, which is taken as 0. The run still succeeds, and
    // the text goes to the warnings, not the errors.
    EXPECT_NE(run.Control().find("165g{4,0}@"), std::string::npos) << run.Control();
    EXPECT_TRUE(run.root->Errors().empty());
    ASSERT_EQ(run.root->Warnings().size(), 1u);
    EXPECT_EQ(run.root->Warnings()[0], "Sub-packet 1 of F54_ANALOG_CTRL165 has size -2; taken as 0");
}

TEST(F54MapTest, EveryQueryBitSetStaysInsideTheAddressSpace) {
    std::map<int, std::vector<uint8_t>> all;
    // 0xFF sets every optional bit and also makes the counts in Q0 and Q1 255, the most that one
    // byte can hold.
    for (int number = 0; number <= 46; ++number) all[number] = {0xFF};
    PDTF54Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, all)) << run.thrown;
    // 40 query registers are read, one byte each.
    EXPECT_EQ(run.device.reads.size(), 40u);
    EXPECT_NE(run.F().Control().Find(179), nullptr);
    EXPECT_NE(run.F().Control().Find(140), nullptr);
    EXPECT_EQ(run.F().Data().Find(25)->Address() - FunctionRun::kData, 26);
}

}  // namespace f54_test
