// F51's plain and proximity layouts and the proximity setting file.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tavrel/rmi4/functions/custom/processors.h"
#include "tavrel/rmi4/functions/custom/proximity_setting.h"
#include "tavrel/rmi4/functions/function_fixture.h"

namespace f51_test {

using namespace RMI4::Discovery;
using rmi4_test::FunctionRun;

// The processors take the setting as a callable, so a test can pick the layout without a file on
// disk.
auto kWith = [] { return true; };
auto kWithout = [] { return false; };

bool Setting(const std::string& text) {
    std::istringstream lines(text);
    return ParseProximitySetting(lines);
}

// The value matches in either case and blanks around the element are ignored, but the key is
// case-sensitive. A value other than true, or one without its closing quote, counts as false.
TEST(F51SettingTest, TheSettingLine) {
    EXPECT_TRUE(Setting("<configuration>\r\n\t\t<add key=\"F51HasProximity\" value=\"TRUE\" />  \t\r\n"));
    EXPECT_FALSE(Setting("\t<add key=\"F51HasProximity\" value=\"false\"/>\n"));
    EXPECT_FALSE(Setting("<add key=\"f51hasproximity\" value=\"true\"/>\n"));
    EXPECT_FALSE(Setting("<add key=\"F51HasProximity\" value=\"yes\"/>\n"));
    EXPECT_FALSE(Setting("<add key=\"F51HasProximity\" value=\"true/>\n"));
    // Only the first setting line counts.
    EXPECT_FALSE(Setting("<add key=\"F51HasProximity\" value=\"nope\"/>\n<add key=\"F51HasProximity\" value=\"true\"/>"));
    EXPECT_TRUE(Setting("<add key=\"Other\" value=\"false\"/>\n<add key=\"F51HasProximity\" value=\"True\"/>"));
    EXPECT_FALSE(Setting(""));
}

TEST(F51SettingTest, TheSettingFile) {
    const std::string path = ::testing::TempDir() + "f51_setting_test.exe.Config";
    {
        // The inner block closes the stream, which flushes the text before the file is read back.
        std::ofstream file(path, std::ios::binary);
        file << "<appSettings>\n  <add key=\"F51HasProximity\" value=\"true\"/>\n</appSettings>\n";
    }
    EXPECT_TRUE(ReadProximitySetting(path));
    // Removing the file shows that a missing one reads as false. It also frees the name for
    // mkfifo, which fails if the path exists.
    std::remove(path.c_str());
    EXPECT_FALSE(ReadProximitySetting(path));
    // A FIFO with no writer, or an endless device, is no setting file (and
    // never waited on).
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(ReadProximitySetting(path));
    std::remove(path.c_str());
    EXPECT_FALSE(ReadProximitySetting("/dev/zero"));
    // The test program has no such file beside it; the answer stays the same.
    EXPECT_FALSE(F51HasProximity());
    EXPECT_FALSE(F51HasProximity());
}

TEST(F51MapTest, WithoutTheSettingEveryRegisterIsPlain) {
    PDTF51Processor processor(kWithout);
    FunctionRun run;
    // Q0 to Q3 hold the number of query, data, control and command registers: 6, 2, 5 and 1 here.
    ASSERT_TRUE(run.Run(processor, {{0, {6}}, {1, {2}}, {2, {5}}, {3, {1}}}));
    EXPECT_EQ(run.F().Name(), "F51_CUSTOM");
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5");
    EXPECT_EQ(run.Control(), "0@0 1@1 2@2 3@3 4@4");
    EXPECT_EQ(run.Data(), "0@0 1@1");
    EXPECT_EQ(run.Command(), "0@0");
    FunctionRun empty;
    ASSERT_TRUE(empty.Run(processor, {{0, {0}}}));
    // The four count registers are present even when Q0 says 0, because the other counts are read
    // from them.
    EXPECT_EQ(empty.Query(), "0@0 1@1 2@2 3@3");
    EXPECT_EQ(empty.Control(), "");
    EXPECT_EQ(empty.Command(), "");
}

TEST(F51MapTest, Version0ProximityLayoutIgnoresTheCount) {
    PDTF51Processor processor(kWith);
    FunctionRun run;
    // Q2 asks for 5 control registers, but the proximity layout is fixed at 55, numbered 0 to 54.
    // Replicated ones take an address per instance, so control 54 lies at offset 131.
    ASSERT_TRUE(run.Run(processor, {{2, {5}}}));
    const auto& controls = run.F().Control().GetRegisters();
    ASSERT_EQ(controls.size(), 55u);
    EXPECT_EQ(controls.rbegin()->first, 54);
    EXPECT_EQ(run.Control().substr(0, 26), "0x2@0 1x10@2 2x2@12 3x2@14");
    EXPECT_NE(run.Control().find("33x10@85 34@95 35@96 36@97 37@98 38@99 39x2@100 40x2@102 41x3@104 42x3@107 "
                                 "43x2@110"),
              std::string::npos)
        << run.Control();
    EXPECT_NE(run.Control().find("52x2@128 53@130 54@131"), std::string::npos);
    EXPECT_EQ(run.Data(), "0x10@0 1x5@10 2x1@15");
}

TEST(F51MapTest, Version1ProximityBlocksFollowQuery4) {
    PDTF51ProcessorRev1 processor(kWith);
    FunctionRun run;
    // Blocks that Q4 does not select leave neither registers nor gaps, so control 54 starts at
    // offset 0. The top bit of Q4 adds Q5: 0x88 has it, and 0x7F in the second run does not.
    ASSERT_TRUE(run.Run(processor, {{0, {20}}, {4, {0x88}}, {5, {0}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5");
    EXPECT_EQ(run.Control(), "54@0 56@1 57@2 58@3 77@4");
    EXPECT_EQ(run.Data(), "0x1@0 2x1@1 4@2 5@3 6@4");
    FunctionRun full;
    ASSERT_TRUE(full.Run(processor, {{4, {0x7F}}}));
    EXPECT_EQ(full.Query(), "0@0 1@1 2@2 3@3 4@4");
    EXPECT_EQ(full.F().Control().GetRegisters().size(), 78u);
    EXPECT_NE(full.Control().find("37@98 38@99 39x2@100"), std::string::npos);
    EXPECT_EQ(full.Data(), "0x1@0 1x4@1 2x1@5 3x1@6 4@7 5@8 6@9 7@10 8@11 9@12 10@13 11@14 12@15 13@16 14@17 15@18 "
                           "16x4@19");
}

TEST(F51MapTest, Version2CountsTheLayoutsAddresses) {
    PDTF51ProcessorRev2 processor(kWith);
    FunctionRun run;
    // Q2 = 50 counts addresses, not registers. The selected blocks use offsets 0 to 44, and plain
    // registers numbered from 51 make up the rest: 51 to 55 at offsets 45 to 49.
    ASSERT_TRUE(run.Run(processor, {{2, {50}}, {4, {0x01}}, {5, {0}}}));
    EXPECT_EQ(run.Query(), "0@0 1@1 2@2 3@3 4@4 5@5");
    const auto& controls = run.F().Control();
    EXPECT_EQ(controls.Find(26)->Address() - FunctionRun::kControl, 43);
    EXPECT_EQ(controls.Find(51)->Address() - FunctionRun::kControl, 45);
    EXPECT_EQ(controls.GetRegisters().rbegin()->first, 55);
    EXPECT_EQ(controls.Find(27), nullptr);
    EXPECT_EQ(run.Data(), "0x1@0 1x4@1 4@5 5@6 6@7 16x4@8");

    FunctionRun none;
    // With no control block selected, the plain registers are numbered from 0 and fill all 3
    // addresses. Data 4 to 6 appear even so.
    ASSERT_TRUE(none.Run(processor, {{2, {3}}, {4, {0}}, {5, {0}}}));
    EXPECT_EQ(none.Control(), "0@0 1@1 2@2");
    EXPECT_EQ(none.Data(), "4@0 5@1 6@2");

    FunctionRun all;
    ASSERT_TRUE(all.Run(processor, {{2, {10}}, {4, {0xFF}}, {5, {0x02}}}));
    // 2 + 43 + 3 + 4 + 11 + 4 + 3 + 4 + 1 = 75 addresses: more than the count, nothing added after 50.
    EXPECT_EQ(all.F().Control().GetRegisters().rbegin()->first, 50);
    EXPECT_EQ(all.F().Control().Find(50)->Address() - FunctionRun::kControl, 74);
}

}  // namespace f51_test
