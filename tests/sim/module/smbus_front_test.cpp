// The bench's SMBus front: command codes mapped to register blocks by set-up writes, block reads
// that return the SMBus byte count first, block writes, and mappings lost with the module's supply.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/bench_suite.h"

namespace smbus_front_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchModule;
using orvane::test::VbenchScenario;

const std::string kPowerOk = "<power status=\"ok\"/>";
const std::string kNoAck = "err=\"505\" err_msg=\"no acknowledge from the bus address\"";

// 0x0400..0x043F hold 0x00..0x3F.
std::vector<uint8_t> Block() {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<uint8_t>(i));
    return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::vector<uint8_t> Slice(size_t first, size_t count) {
    std::vector<uint8_t> all = Block();
    return std::vector<uint8_t>(all.begin() + static_cast<long>(first),
                                all.begin() + static_cast<long>(first + count));
}

class SmbusFrontTest : public LineBenchSuite<SmbusFrontTest> {
  protected:
    static void SetUpTestSuite() {
        VbenchScenario scenario;
        VbenchModule module;
        module.target = 0;
        module.registers = {{0x0400, Block()}};
        scenario.bridges[0].modules = {module};
        StartBench(scenario);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LineBenchSuite::SetUp());
        ASSERT_EQ(Ask("target=0 config rmi pl=smbus pull-ups=yes speed=100"), "<ok/>");
        ASSERT_EQ(Ask("target=0 power on vdd=3300 vpu=1800"), kPowerOk);
    }
};

TEST_F(SmbusFrontTest, ChunkedReadOfTheDocumentedExample) {
    EXPECT_EQ(Ask("target=0 rmi bus-addr=2c wr=800400042000 wr=00 rd=33 wr=810420040800 wr=01 rd=9"),
              "<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"20" + Hex(Slice(0, 32)) +
                  "\" status=\"00\"/><wr count=\"6\"/><wr count=\"1\"/><rd data=\"08" + Hex(Slice(32, 8)) +
                  "\" status=\"00\"/></rmi>");
    // The mapping stays: a later line reads through the code alone.
    EXPECT_EQ(Ask("target=0 rmi bus-addr=2c wr=01 rd=9"),
              "<rmi><wr count=\"1\"/><rd data=\"08" + Hex(Slice(32, 8)) + "\" status=\"00\"/></rmi>");
}

TEST_F(SmbusFrontTest, ReadsAreCutOrPaddedToTheAskedCount) {
    ASSERT_EQ(Ask("target=0 rmi wr=830410040400"), "<rmi><wr count=\"6\"/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=03 rd=3"),
              "<rmi><wr count=\"1\"/><rd data=\"041011\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=03 rd=7"),
              "<rmi><wr count=\"1\"/><rd data=\"0410111213FFFF\" status=\"00\"/></rmi>");
}

TEST_F(SmbusFrontTest, BlockWriteGoesToTheMappedRegisters) {
    ASSERT_EQ(Ask("target=0 rmi wr=820440040400"), "<rmi><wr count=\"6\"/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=0204a1a2a3a4"), "<rmi><wr count=\"6\"/></rmi>");
    EXPECT_EQ(bench_->ReadRegisters(0x0440, 4), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    // A shorter write than the block is taken; a longer one or a wrong count is not.
    EXPECT_EQ(Ask("target=0 rmi wr=020255aa"), "<rmi><wr count=\"4\"/></rmi>");
    EXPECT_EQ(bench_->ReadRegisters(0x0440, 4), (std::vector<uint8_t>{0x55, 0xAA, 0xA3, 0xA4}));
    EXPECT_EQ(Ask("target=0 rmi wr=02050102030405"), "<rmi><wr count=\"0\" " + kNoAck + "/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=02030102"), "<rmi><wr count=\"0\" " + kNoAck + "/></rmi>");
    EXPECT_EQ(bench_->ReadRegisters(0x0440, 4), (std::vector<uint8_t>{0x55, 0xAA, 0xA3, 0xA4}));
}

TEST_F(SmbusFrontTest, UnknownCodesAndMalformedSetupsAreNotAcknowledged) {
    const std::string wr_nak = "<rmi><wr count=\"0\" " + kNoAck + "/></rmi>";
    EXPECT_EQ(Ask("target=0 rmi wr=05"), wr_nak);                            // never mapped
    EXPECT_EQ(Ask("target=0 rmi wr=880400040400"), wr_nak);                  // code 8 does not exist
    EXPECT_EQ(Ask("target=0 rmi wr=8004000404"), wr_nak);                    // set-up one byte short
    EXPECT_EQ(Ask("target=0 rmi wr=800400042100"), wr_nak);                  // more than one block
    EXPECT_EQ(Ask("target=0 rmi rd=4"), "<rmi><rd " + kNoAck + "/></rmi>");  // no code written
}

// The host finds the module at its bus address by writing FD and reading one byte.
TEST_F(SmbusFrontTest, TheProbeReadAnswersWithoutAMapping) {
    EXPECT_EQ(Ask("target=0 rmi bus-addr=2c wr=fd rd=1"),
              "<rmi><wr count=\"1\"/><rd data=\"01\" status=\"00\"/></rmi>");
    // Another address has nobody to answer.
    EXPECT_NE(Ask("target=0 rmi bus-addr=2d wr=fd rd=1").find(kNoAck), std::string::npos);
}

TEST_F(SmbusFrontTest, MappingsAreLostWithPowerAndReset) {
    const std::string read =
        "<rmi><wr count=\"1\"/><rd data=\"02" + Hex(Slice(0, 2)) + "\" status=\"00\"/></rmi>";
    const std::string wr_nak = "<rmi><wr count=\"0\" " + kNoAck + "/></rmi>";
    ASSERT_EQ(Ask("target=0 rmi wr=800400040200"), "<rmi><wr count=\"6\"/></rmi>");
    ASSERT_EQ(Ask("target=0 rmi wr=00 rd=3"), read);
    ASSERT_EQ(Ask("target=0 power off"), kPowerOk);
    ASSERT_EQ(Ask("target=0 power on vdd=3300"), kPowerOk);
    EXPECT_EQ(Ask("target=0 rmi wr=00 rd=3"), wr_nak);

    ASSERT_EQ(Ask("target=0 rmi wr=800400040200"), "<rmi><wr count=\"6\"/></rmi>");
    ASSERT_EQ(Ask("target=0 rmi wr=00 rd=3"), read);
    ASSERT_TRUE(bench_->ResetModule());
    EXPECT_EQ(Ask("target=0 rmi wr=00 rd=3"), wr_nak);
}

TEST_F(SmbusFrontTest, PageRegisterAndResetKeepTheirMeaning) {
    // A block over F01's command register (0x0015) resets the module like any register write.
    ASSERT_EQ(Ask("target=0 rmi wr=800415000100"), "<rmi><wr count=\"6\"/></rmi>");
    const uint64_t resets = std::stoull(bench_->ModuleState()["resets"]);
    EXPECT_EQ(Ask("target=0 rmi wr=000101"), "<rmi><wr count=\"3\"/></rmi>");
    EXPECT_EQ(std::stoull(bench_->ModuleState()["resets"]), resets + 1);
    // A block over the page-select register counts as a page select.
    ASSERT_EQ(Ask("target=0 rmi wr=8004ff000100"), "<rmi><wr count=\"6\"/></rmi>");
    const uint64_t selects = bench_->PageSelects().value_or(0);
    EXPECT_EQ(Ask("target=0 rmi wr=000102"), "<rmi><wr count=\"3\"/></rmi>");
    EXPECT_EQ(bench_->PageSelects().value_or(0), selects + 1);
}

}  // namespace
