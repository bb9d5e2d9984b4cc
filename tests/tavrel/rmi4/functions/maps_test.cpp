// The register maps of F01, F19, F1A, F25, F31, F34, F35, F38, F41 and F55.

#include <gtest/gtest.h>

#include "tavrel/rmi4/functions/function_fixture.h"
#include "tavrel/rmi4/functions/processors.h"

namespace maps_test {

using namespace RMI4::Discovery;
using rmi4_test::FunctionRun;
using Read = rmi4_test::RecordingDevice::Read;

// With Q1 = 0 there is nothing more to look up: Q1 is the single read, and queries 0 to 20 are
// added whatever the device holds.
TEST(FunctionMapsTest, F01WithoutExtendedQueriesHasTheShortMap) {
    PDTF01Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{1, {0x00}}}));
    EXPECT_EQ(run.F().Name(), "F01_RMI");
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10 11@11 12@12 13@13 14@14 15@15 16@16 17@17 "
                           "18@18 19@19 20@20");
    // 1x1 is a replicated register with one instance, unlike the plain 0@0, and its name carries
    // the instance, as in DATA01.00 below. Controls 2 to 4 are absent, so control 5 closes up to
    // offset 2.
    EXPECT_EQ(run.Control(), "0@0 1x1@1 5@2");
    EXPECT_EQ(run.Data(), "0@0 1x1@1");
    EXPECT_EQ(run.Command(), "0@0");
    EXPECT_EQ(run.device.reads, (std::vector<Read>{{0x01, 1}}));
    EXPECT_EQ(run.F().Query().Find(18)->Name(), "F01_RMI_QUERY18");
    EXPECT_EQ(run.F().Data().Find(1)->Name(), "F01_RMI_DATA01.00");
}

TEST(FunctionMapsTest, F01Query43IsReadInstanceByInstanceUpToTheFourth) {
    PDTF01Processor processor;
    FunctionRun run;
    // Q1: 0x80 only, so query register 42 follows 20 directly; Q42 bit 0: query
    // 43 is there, and B0 = 5 gives 6 instances.
    ASSERT_TRUE(run.Run(processor, {{1, {0x80}}, {42, {0x31}}, {43, {0x05, 0x14, 0x1F, 0x03}}, {49, {7}}}));
    EXPECT_EQ(run.F().Query().Find(42)->Address(), 21);
    EXPECT_EQ(run.Instances(run.F().Query(), 43, 0), (std::vector<int>{22, 23, 24, 25, 26, 27}));
    // Instances are numbered from 00, so the name of the second ends in .01. A packet's name ends
    // in /00, as QUERY45 does below.
    EXPECT_EQ(static_cast<RMI4::Discovery::Description::ReplicatedRegister*>(run.F().Query().Find(43))->Next()->Name(), "F01_RMI_QUERY43.01");
    // Q44 (B1 & 4), Q45/46 (B3 & 1, 2), Q47 (Q42 & 0x10), Q48 (B2 & 8), Q49 read, Q50 packet of its value.
    EXPECT_EQ(run.Query().substr(run.Query().find("43x6")),
              "43x6@22 44@28 45p16@29 46p16@30 47@31 48p2@32 49@33 50p7@34");
    EXPECT_EQ(run.F().Query().Find(45)->Name(), "F01_RMI_QUERY45/00");
    // Query 43 has six instances at 22 to 27, but just the first four are read, at 22 to 25. The
    // last read is query 49 at address 33, whose value 7 becomes the size of packet 50.
    EXPECT_EQ(run.device.reads, (std::vector<Read>{{1, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}, {25, 1}, {33, 1}}));
    // B2 = 0x1F: control 6, 7, 8, 10; Q42 & 0x20: control 9; data 3.
    EXPECT_EQ(run.Control(), "0@0 1x1@1 5@2 6@3 7@4 8@5 9@6 10p4@7");
    EXPECT_EQ(run.Data(), "0@0 1x1@1 3p2@2");
}

// Query 42 sits after the 21 basic queries and the sensor id (query 1 bit 3),
// whatever query 1 bit 2 says; query 43 only when query 42 bit 0 is set.
TEST(FunctionMapsTest, F01Query42FollowsTheSensorIdOnly) {
    struct Case {
        uint8_t q1;
        uint8_t q42;
        int query42;  // -1: absent
        // Addresses of the instances, empty when query 43 is absent. The count is B0 + 1, so the
        // zero byte used in these cases gives one instance.
        std::vector<int> query43;
    };
    // 0x88 has bit 3, so query 22 takes address 21 and query 42 moves to 22. 0x0C lacks 0x80, so
    // query 42 is absent even though a value is supplied for it.
    const Case cases[] = {
        {0x80, 0x01, 21, {22}},      {0x84, 0x01, 21, {22}},     {0x88, 0x01, 22, {23}},
        {0x8C, 0x01, 22, {23}},      {0x84 | 0x20, 0x00, 21, {}}, {0x0C, 0x01, -1, {}},
    };
    for (const Case& c : cases) {
        PDTF01Processor processor;
        FunctionRun run;
        ASSERT_TRUE(run.Run(processor, {{1, {c.q1}}, {42, {c.q42}}, {43, {0x00}}}));
        const auto* q42 = run.F().Query().Find(42);
        EXPECT_EQ(q42 ? q42->Address() : -1, c.query42) << int(c.q1);
        EXPECT_EQ(run.F().Query().Find(22) != nullptr, (c.q1 & 0x08) != 0) << int(c.q1);
        EXPECT_EQ(run.F().Query().Find(21), nullptr);
        EXPECT_EQ(run.Instances(run.F().Query(), 43, 0), c.query43) << int(c.q1);
    }
    PDTF01Processor processor;
    FunctionRun run;
    // Bits 2 and 5 of query 1 add controls 2 to 4, which the short map skips, so control 5 moves
    // from offset 2 to 5.
    ASSERT_TRUE(run.Run(processor, {{1, {0x84 | 0x20}}, {42, {0x00}}}));
    EXPECT_EQ(run.Control(), "0@0 1x1@1 2@2 3@3 4@4 5@5");
}

TEST(FunctionMapsTest, F19SizesItsRegistersByButtonCount) {
    PDTF19Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{0, {0x06}}, {1, {0xE9}}}));  // 9 buttons
    EXPECT_EQ(run.Query(), "0@0 1@1");
    // At one bit a button, 9 buttons need 2 bytes in controls 1 and 2 and in data 0, while
    // controls 3 and 4 have an instance per button. Together the controls fill offsets 1 to 22, so
    // control 5 is at 23.
    EXPECT_EQ(run.Control(), "0@0 1x2@1 2x2@3 3x9@5 4x9@14 5@23 6@24");
    EXPECT_EQ(run.Data(), "0x2@0");
    EXPECT_EQ(run.Command(), "0@0");
    FunctionRun none;
    // The top three bits of Q1 are not part of the count, so 0xE0 means no buttons. The per-button
    // registers are then left out.
    ASSERT_TRUE(none.Run(processor, {{0, {0x00}}, {1, {0xE0}}}));
    EXPECT_EQ(none.Control(), "0@0");
    EXPECT_EQ(none.Data(), "");
}

TEST(FunctionMapsTest, F1AInterleavesControl3And4) {
    PDTF1AProcessor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{0, {0xC2}}, {1, {0x0F}}, {2, {0x04}}, {3, {0x01}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3");
    // Three pairs of controls 3 and 4 alternate over offsets 3 to 8, so control 11 comes at 9. The
    // layout string shows just the first offset of each, which is why the instances are checked
    // separately.
    EXPECT_EQ(run.Instances(run.F().Control(), 3, FunctionRun::kControl), (std::vector<int>{3, 5, 7}));
    EXPECT_EQ(run.Instances(run.F().Control(), 4, FunctionRun::kControl), (std::vector<int>{4, 6, 8}));
    EXPECT_EQ(run.Control(), "0@0 1@1 2@2 3x3@3 4x3@4 11x3@9 12@12");
    EXPECT_EQ(run.Data(), "0@0 1@1");
    EXPECT_EQ(run.Command(), "");
    // Q2 and Q3 are read only when Q0 says so.
    FunctionRun bare;
    ASSERT_TRUE(bare.Run(processor, {{0, {0x00}}, {1, {0x00}}, {2, {0xFF}}}));
    EXPECT_EQ(bare.Query(), "0@0 1@1");
    EXPECT_EQ(bare.Control(), "");
}

TEST(FunctionMapsTest, SmallFixedMaps) {
    struct Case {
        std::unique_ptr<PDTFunctionProcessor> processor;
        std::map<int, std::vector<uint8_t>> values;
        const char* query;
        const char* control;
        const char* data;
        const char* command;
    };
    // Filled with push_back because an initializer list copies its elements, and a Case holds a
    // unique_ptr, which cannot be copied.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<PDTF25Processor>(), {}, "0@0 1@1", "",
                     "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10 11@11", "0@0 1@1"});
    // Q1 = 0xF3 gives 3 instances of control 0: the upper four bits do not add to the count.
    cases.push_back({std::make_unique<PDTF31Processor>(), {{0, {0x01}}, {1, {0xF3}}}, "0@0 1@1", "0x3@0", "", ""});
    cases.push_back({std::make_unique<PDTF35Processor>(), {}, "0@0", "0@0 1@1 2x16@2 3@18 4@19 5@20 6@21",
                     "0@0 1@1 2@2 3@3 4@4", ""});
    cases.push_back({std::make_unique<PDTF38Processor>(), {{0, {0x00}}}, "0@0", "1@0 2@1 24x2@2", "0@0",
                     "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7"});
    cases.push_back({std::make_unique<PDTF41Processor>(), {{0, {0x81}}, {1, {0x01}}}, "0@0 1@1",
                     "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10",
                     "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10 11@11 12@12 13@13 14@14", ""});
    for (Case& c : cases) {
        SCOPED_TRACE(c.processor->GetName());
        FunctionRun run;
        ASSERT_TRUE(run.Run(*c.processor, c.values));
        EXPECT_EQ(run.Query(), c.query);
        EXPECT_EQ(run.Control(), c.control);
        EXPECT_EQ(run.Data(), c.data);
        EXPECT_EQ(run.Command(), c.command);
        EXPECT_EQ(run.F().Name(), c.processor->GetName());
    }
}

TEST(FunctionMapsTest, F38FullMap) {
    PDTF38Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{0, {0x47}}, {1, {0x00}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1");
    // Here the offset equals the register number, whereas the small map above has control 24 at
    // offset 2 because most of the controls before it are absent.
    EXPECT_EQ(run.F().Control().Find(24)->Address() - FunctionRun::kControl, 24);
    EXPECT_EQ(run.F().Data().Find(27)->Address() - FunctionRun::kData, 27);
    EXPECT_EQ(run.F().Command().Find(8)->Address() - FunctionRun::kCommand, 8);
}

TEST(FunctionMapsTest, F34Revision0BlockSizeAndQuery7) {
    PDTF34Processor processor;
    FunctionRun run;
    // Q3 is the low byte and Q4 the high byte of data 2's instance count: 0x0010 is 16, so data 3
    // follows at 2 + 16 = 18.
    ASSERT_TRUE(run.Run(processor, {{2, {0x58}}, {3, {0x10}}, {4, {0x00}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7g{2,2,2,0}@7 8@8");
    EXPECT_EQ(run.Control(), "0x4@0 1p256@4");
    EXPECT_EQ(run.Data(), "0@0 1@1 2x16@2 3@18");
    FunctionRun plain;
    ASSERT_TRUE(plain.Run(processor, {{2, {0x00}}, {3, {0x00}}, {4, {0x01}}}));
    EXPECT_EQ(plain.Query(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7g{1}@7 8@8");
    EXPECT_EQ(plain.Control(), "0x4@0");
    // 256 instances are more than a chain takes: an error text, and data 3 keeps its address.
    EXPECT_EQ(plain.Data(), "0@0 1@1 3@258");
    EXPECT_EQ(plain.root->Errors().size(), 1u);
}

TEST(FunctionMapsTest, F34Revision1ReadsItsBlockSizeAsOnePacket) {
    PDTF34ProcessorRev1 processor;
    FunctionRun run;
    // Q2 is a two-byte packet here, low byte first: 0x10, 0x01 is 0x0110 = 272. Data 1 is one
    // packet of that size at a single address, so a large block needs no chain of instances and
    // data 2 follows at offset 2.
    ASSERT_TRUE(run.Run(processor, {{1, {0xC8}}, {2, {0x10, 0x01}}, {4, {0x01}}}));
    EXPECT_EQ(run.Query(), "0g{2,2,4}@0 1@1 2g{2}@2 3g{2,2,2,0,0}@3 4@4 5g{2}@5");
    EXPECT_EQ(run.device.reads, (std::vector<Read>{{1, 1}, {2, 2}, {4, 1}}));
    EXPECT_EQ(run.Control(), "0x4@0 1p256@4");
    EXPECT_EQ(run.Data(), "0g{2}@0 1g{272}@1 2@2 3@3");
    EXPECT_EQ(run.Command(), "");
}

TEST(FunctionMapsTest, F55SensorMap) {
    PDTF55Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{0, {12}}, {1, {20}}, {2, {0x04}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2");
    EXPECT_EQ(run.Control(), "4p20@0");
    EXPECT_EQ(run.Command(), "0@0");

    // Q0 = 12 and Q1 = 20 size the packets of controls 1 and 2, and the second sub-packet of
    // control 7 is 20 - 1 = 19. A packet takes one address whatever its size, so the offsets rise
    // by one.
    FunctionRun full;
    ASSERT_TRUE(full.Run(processor, {{0, {12}},
                                     {1, {20}},
                                     {2, {0xFF}},
                                     {3, {0x8B}},
                                     {4, {3}},
                                     {5, {0xEB}},
                                     {6, {4}},
                                     {7, {5}},
                                     {8, {6}},
                                     {11, {1}},
                                     {16, {7}},
                                     {17, {0xC2}},
                                     {18, {0x03}}}));
    EXPECT_EQ(full.Query(), "0@0 1@1 2@2 3@3 4@4 5@5 6@6 7@7 8@8 9@9 10@10 11@11 12@12 13@13 14@14 15@15 16@16 "
                            "17@17 18@18");
    EXPECT_EQ(full.Control(),
              "0@0 1p12@1 2p20@2 3p8@3 6@4 7g{1,19}@5 8g{1,5}@6 9g{1,2}@7 10g{8}@8 11g{4,5}@9 12g{12}@10 13@11 "
              "14g{2,4,4}@12 15g{6,1,0,0,0,0,7}@13 16g{12}@14 22g{1}@15 23g{12,3,1,50}@16 24g{2,5}@17");
    EXPECT_EQ(full.Data(), "0p4@0");
    EXPECT_TRUE(full.root->Errors().empty());
}

TEST(FunctionMapsTest, F55ZeroCountsGiveEmptySubpacketsAndAWarning) {
    PDTF55Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{0, {0}}, {1, {0}}, {2, {0x60}}, {3, {0x03}}}));
    EXPECT_EQ(run.Control(), "7g{1,0}@0 8g{1,0}@1 9g{1,0}@2");
    EXPECT_TRUE(run.root->Errors().empty());
    // One warning for each of controls 7, 8 and 9, whose second sub-packet is cut to 0. For
    // control 7 the size is 0 - 1 = -1.
    ASSERT_EQ(run.root->Warnings().size(), 3u);
    EXPECT_EQ(run.root->Warnings()[0], "Sub-packet 1 of F55_SENSOR_CTRL07 has size -1; taken as 0");
}

}  // namespace maps_test
