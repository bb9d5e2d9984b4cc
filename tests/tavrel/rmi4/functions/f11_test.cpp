// F11 version 0 and 1 register maps.

#include <gtest/gtest.h>

#include "tavrel/rmi4/functions/function_fixture.h"
#include "tavrel/rmi4/functions/sensing/processors.h"

namespace f11_test {

using namespace RMI4::Discovery;
using rmi4_test::FunctionRun;

// In these layout strings 0@0 is register number@offset from the base, and x15 means 15 instances
// with an address each. Such runs push later registers up: control 12 fills offsets 10 to 24, so
// control 13 starts at 25 and control 36 at 40.
TEST(F11MapTest, Version0TenFingersAndReplicatedControls) {
    PDTF11Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{0, {0x00}}, {1, {0x15}}, {4, {0x8F}}}));
    EXPECT_EQ(run.F().Name(), "F11_2D");
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5");
    EXPECT_EQ(run.Control(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 12x15@10 13x15@25 36@40 37@41 38@42 39@43 "
                             "40x2@44 41x2@46 42x2@48 43x2@50 44@52");
    EXPECT_EQ(run.Data(), "0x3@0 1x10@3 2x10@4 3x10@5 4x10@6 5x10@7");
    // Data 1 to 5 repeat finger by finger, so the instances of one register lie five apart: the
    // second is at 3 + 5 = 8 and the tenth at 3 + 9 * 5 = 48.
    const auto first = run.Instances(run.F().Data(), 1, FunctionRun::kData);
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(first[1], 8);
    EXPECT_EQ(first.back(), 48);
    EXPECT_EQ(run.Command(), "0@0");
}

TEST(F11MapTest, Version0ChainOfQueries) {
    PDTF11Processor processor;
    FunctionRun run;
    // Q0: Q9 and Q11; Q1: 4 fingers, Q6, Q7/Q8, control 14; Q8: Q10 and control 28.
    ASSERT_TRUE(run.Run(processor, {{0, {0x18}}, {1, {0x6B}}, {7, {0x3F}}, {8, {0x26}}, {9, {0x07}}, {11, {0x01}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10 11@11");
    EXPECT_EQ(run.Control(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10 11@11 14@12 15@13 16@14 17@15 18@16 "
                             "19@17 20@18 21@19 22@20 23@21 24@22 25@23 26@24 27@25 28@26 29@27 30@28 31@29 "
                             "32x2@30 33x2@32 34@34 36@35 37@36 38@37 39@38 40x2@39 41x2@41 42x2@43 43x2@45 44@47");
    // 4 fingers: one byte of status; 6 and 7 interleaved.
    EXPECT_EQ(run.Data(), "0x1@0 6x4@1 7x4@2 8@9 9@10 10@11 11@12 12@13");
}

// The status takes two bits a finger, rounded up to bytes. The low bits of Q1 are a code, not a
// plain count: 4 means 5 fingers (10 bits, 2 bytes) and 5 means 10 fingers (20 bits, 3 bytes).
TEST(F11MapTest, FingerCounts) {
    for (auto [q1, status] : {std::pair{0x04, 2}, std::pair{0x05, 3}, std::pair{0x00, 1}, std::pair{0x07, 2}}) {
        PDTF11Processor processor;
        FunctionRun run;
        ASSERT_TRUE(run.Run(processor, {{1, {static_cast<uint8_t>(q1)}}}));
        EXPECT_EQ(run.Instances(run.F().Data(), 0, FunctionRun::kData).size(), static_cast<size_t>(status)) << q1;
    }
}

TEST(F11MapTest, MoreThanOneSensorEndsTheFunctionAfterQuery0) {
    PDTF11ProcessorRev1 processor;
    FunctionRun run;
    EXPECT_FALSE(run.Run(processor, {{0, {0x01}}}));
    EXPECT_EQ(run.thrown, "Discovery exception: Parsing for multiple 2d sensors is not implemented");
    // Query 0 was added before the throw and stays in the tree, which the fixture keeps, so the
    // partial map can still be read.
    EXPECT_EQ(run.Query(), "0@0");
    EXPECT_EQ(run.Control(), "");
}

TEST(F11MapTest, Version1Control90AndQuery5AfterQuery4) {
    PDTF11ProcessorRev1 processor;
    FunctionRun run;
    // Q0 = 0xC0 brings in Q27 and Q28. Q34 less one is the size of control 90's first sub-packet:
    // 6 gives 5.
    ASSERT_TRUE(run.Run(processor, {{0, {0xC0}}, {1, {0x04}}, {28, {0x88}}, {34, {6}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5 27@6 28@7 34@8");
    EXPECT_EQ(run.Control(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 36@10 37@11 38@12 39@13 90g{5,1}@14");
    EXPECT_EQ(run.Data(), "0x2@0");
    EXPECT_TRUE(run.root->Errors().empty());

    // The same processor can serve a second run because the results go into that run's own root.
    // Q34 = 0 gives 0 - 1 = -1, which becomes 0 with a warning and no error.
    FunctionRun zero;
    ASSERT_TRUE(zero.Run(processor, {{0, {0xC0}}, {28, {0x88}}, {34, {0}}}));
    EXPECT_NE(zero.Control().find("90g{0,1}@"), std::string::npos);
    EXPECT_TRUE(zero.root->Errors().empty());
    EXPECT_EQ(zero.root->Warnings(), std::vector<std::string>{"Sub-packet 0 of F11_2D_CTRL90 has size -1; taken as 0"});
}

TEST(F11MapTest, Version1Control92AndData39) {
    PDTF11ProcessorRev1 processor;
    FunctionRun run;
    // Q27 & 0x10 reads Q33; Q28 & 0x40 reads Q36, whose 0x40 reads Q37; Q37 & 0x10 reads Q38 and a packet.
    ASSERT_TRUE(run.Run(processor, {{0, {0xC0}},
                                    {27, {0x10}},
                                    {28, {0x52}},
                                    {33, {0xFF}},
                                    {36, {0x40}},
                                    {37, {0x17}},
                                    {38, {4}}}));
    // Q38 = 4 is the byte length of packet 39, which still takes one address. Absent queries leave
    // no gap, so Q27 follows Q5 at offset 6.
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5 27@6 28@7 32@8 33@9 35@10 36@11 37@12 38@13 39p4@14");
    EXPECT_NE(run.Control().find("92g{1,8,8,6,2,5,2,3,4,3}@"), std::string::npos) << run.Control();
    EXPECT_NE(run.Data().find("39g{4,1,1,0,3}@"), std::string::npos) << run.Data();
    EXPECT_NE(run.Data().find("38@"), std::string::npos);
}

}  // namespace f11_test
