// A packet register is written whole at its one address, as a host writes
// back a packet it read and patched; a reset brings back the scenario's bytes.

#include <gtest/gtest.h>

#include <string>

#include "sim/bench_suite.h"

namespace packet_write_test {

using orvane::test::LineBenchSuite;

constexpr const char* kScenario = R"([bridge]
[module]
function = 0x01 query=0x00 command=0x15 control=0x16 data=0x19 interrupts=1
packet = 0x0070 AA BB CC
registers = 0x0071 11 22
)";

class PacketWriteTest : public LineBenchSuite<PacketWriteTest> {
  protected:
    static void SetUpTestSuite() { StartBenchWithText(kScenario); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LineBenchSuite<PacketWriteTest>::SetUp());
        ASSERT_EQ(Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none"), "<config status=\"ok\"/>");
        ASSERT_EQ(Ask("target=0 power on"), "<power status=\"ok\"/>");
    }
    std::string Read(const std::string& address, int count) {
        return Ask("target=0 rmi wr=" + address + " rd=" + std::to_string(count));
    }
    static std::string Data(const std::string& hex) {
        return "<rmi><wr count=\"2\"/><rd data=\"" + hex + "\" status=\"00\"/></rmi>";
    }
};

TEST_F(PacketWriteTest, AWriteAtThePacketsAddressReplacesItsBytesAndNotTheNextRegisters) {
    Ask("target=0 rmi wr=0070DDEEFF");
    EXPECT_EQ(Read("0070", 3), Data("DDEEFF"));
    EXPECT_EQ(Read("0071", 2), Data("1122"));
    EXPECT_EQ(bench_->Control("reg-read 0:0 0x70 3"), "ok DDEEFF");
    // A shorter write patches the front; a longer one lengthens the packet.
    Ask("target=0 rmi wr=007001");
    EXPECT_EQ(Read("0070", 3), Data("01EEFF"));
    Ask("target=0 rmi wr=00700102030405");
    EXPECT_EQ(Read("0070", 5), Data("0102030405"));
    // A write that starts elsewhere is a plain register write.
    Ask("target=0 rmi wr=007133");
    EXPECT_EQ(Read("0071", 1), Data("33"));
    EXPECT_EQ(Read("0070", 3), Data("010203"));

    ASSERT_EQ(bench_->Control("module-reset 0:0"), "ok");
    EXPECT_EQ(Read("0070", 3), Data("AABBCC"));
}

}  // namespace packet_write_test
