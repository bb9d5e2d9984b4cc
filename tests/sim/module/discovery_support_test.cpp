// What the bench's module offers a discovery: descriptor-style PDT pages, a
// failing read at a chosen register and per-register read counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench_suite.h"

namespace discovery_support_test {

using orvane::test::LineBenchSuite;

// Takes the place of the data and status attributes in the rd element of a refused read; the wr
// element still reports its two address bytes.
const std::string kNoAck = "err=\"505\" err_msg=\"no acknowledge from the bus address\"";

// F01 sits on page 0 and both descriptor functions on page 1, so page 0 offsets used for plain
// reads stay clear of the descriptor block.
constexpr const char* kScenario = R"([bridge]
[module]
function = 0x01 query=0x00 command=0x15 control=0x16 data=0x19 interrupts=1
descriptor_function = 0x12 page=1 registers=3 interrupts=2 version=1 query:0x10:3 data:0x13:12:packet
descriptor_function = 0x30 page=1 control:0x14:2
failing_read = 0x0050
packet = 0x0070 AA BB CC
)";

// The bench is started once, before the first test, so tests that check counters reset them first.
class DiscoverySupportTest : public LineBenchSuite<DiscoverySupportTest> {
  protected:
    static void SetUpTestSuite() { StartBenchWithText(kScenario); }
    void SetUp() override {
        // A fatal failure in the base SetUp returns only from that function; the macro stops this
        // one as well.
        ASSERT_NO_FATAL_FAILURE(LineBenchSuite<DiscoverySupportTest>::SetUp());
        ASSERT_EQ(Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none"), "<config status=\"ok\"/>");
        ASSERT_EQ(Ask("target=0 power on"), "<power status=\"ok\"/>");
    }
};

// The block is 4 header bytes plus L, stored low byte first as 18 00, hence rd=28. It runs from
// 0x01EF to 0x020A, so its 17th byte, 0C (the length of the 12-byte group at 0x13), comes from
// 0x01FF and must not be the page select value.
TEST_F(DiscoverySupportTest, ADescriptorPageIsOneBlockReadAcrossThePageSelectRegister) {
    // L = 24: F12 with two groups (14 bytes), F30 with one (10).
    EXPECT_EQ(Ask("target=0 rmi wr=01EF rd=28"),
              "<rmi><wr count=\"2\"/><rd data=\"800018000012220308000210030080130C00"
              "00300001040003140200\" status=\"00\"/></rmi>");
    // Outside the block, 0xFF of a page is still the page select register.
    EXPECT_EQ(Ask("target=0 rmi wr=02FF rd=1"), "<rmi><wr count=\"2\"/><rd data=\"00\" status=\"00\"/></rmi>");
}

TEST_F(DiscoverySupportTest, AReadTouchingTheFailingRegisterIsNotAcknowledged) {
    EXPECT_EQ(Ask("target=0 rmi wr=004E rd=2"), "<rmi><wr count=\"2\"/><rd data=\"0000\" status=\"00\"/></rmi>");
    // Two bytes from 0x004E end at 0x004F; the third reaches 0x0050 and fails the whole read, with
    // no partial data returned.
    EXPECT_EQ(Ask("target=0 rmi wr=004E rd=3"), "<rmi><wr count=\"2\"/><rd " + kNoAck + "/></rmi>");
    EXPECT_EQ(bench_->Control("failing-read 0:0 none"), "ok");
    EXPECT_EQ(Ask("target=0 rmi wr=0050 rd=1"), "<rmi><wr count=\"2\"/><rd data=\"00\" status=\"00\"/></rmi>");
    EXPECT_EQ(bench_->Control("failing-read 0:0 0x0060"), "ok");
    EXPECT_EQ(Ask("target=0 rmi wr=0060 rd=1"), "<rmi><wr count=\"2\"/><rd " + kNoAck + "/></rmi>");
    EXPECT_EQ(bench_->Control("failing-read 0:0 sixty"), "error failing-read takes ADDRESS or none");
}

TEST_F(DiscoverySupportTest, ReadCountsShowRegistersReadTwice) {
    ASSERT_EQ(bench_->Control("register-reads 0:0 reset"), "ok");
    EXPECT_EQ(bench_->Control("register-reads 0:0"), "ok addresses=0 repeated=0 first_repeated=none");
    Ask("target=0 rmi wr=0010 rd=4");
    Ask("target=0 rmi wr=0012 rd=4");
    // The reads cover 0x10-0x13 and 0x12-0x15: six distinct addresses, with 0x12 and 0x13 read
    // twice. The first repeated address is printed in decimal, 18 for 0x12.
    EXPECT_EQ(bench_->Control("register-reads 0:0"), "ok addresses=6 repeated=2 first_repeated=18");
    EXPECT_EQ(bench_->Control("register-reads 0:0 0x13"), "ok reads=2");
    EXPECT_EQ(bench_->Control("register-reads 0:0 0x15"), "ok reads=1");
}

TEST_F(DiscoverySupportTest, TransferCountsShowWhereEachTransferBegan) {
    ASSERT_EQ(bench_->Control("register-transfers 0:0 reset"), "ok");
    Ask("target=0 rmi wr=0070AABBCC");
    Ask("target=0 rmi wr=0070AABBCC");
    Ask("target=0 rmi wr=0010 rd=1");
    Ask("target=0 rmi wr=000F rd=2");
    EXPECT_EQ(bench_->Control("register-transfers 0:0 0x70"), "ok reads=0 writes=2");
    // A transfer counts only at its starting address, however many data bytes follow.
    EXPECT_EQ(bench_->Control("register-transfers 0:0 0x71"), "ok reads=0 writes=0");
    // A write of the register address alone carries no data; a read running across 0x10 began elsewhere.
    EXPECT_EQ(bench_->Control("register-transfers 0:0 0x10"), "ok reads=1 writes=0");
    EXPECT_EQ(bench_->Control("register-transfers 0:0"), "error register-transfers takes ADDRESS or reset");
    ASSERT_EQ(bench_->Control("register-transfers 0:0 reset"), "ok");
    EXPECT_EQ(bench_->Control("register-transfers 0:0 0x70"), "ok reads=0 writes=0");
}

TEST_F(DiscoverySupportTest, APacketRegisterAnswersItsBytesAtOneAddress) {
    ASSERT_EQ(bench_->Control("register-reads 0:0 reset"), "ok");
    EXPECT_EQ(Ask("target=0 rmi wr=0070 rd=3"), "<rmi><wr count=\"2\"/><rd data=\"AABBCC\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=0070 rd=4"), "<rmi><wr count=\"2\"/><rd data=\"AABBCC00\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=0071 rd=1"), "<rmi><wr count=\"2\"/><rd data=\"00\" status=\"00\"/></rmi>");
    // The longer reads stay at 0x70 (decimal 112); had they advanced, 0x70-0x73 would give four
    // addresses. The second address is 0x71, from the last read.
    EXPECT_EQ(bench_->Control("register-reads 0:0"), "ok addresses=2 repeated=1 first_repeated=112");
}

}  // namespace discovery_support_test
