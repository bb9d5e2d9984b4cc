// The F34 commands around the configuration areas over bridge lines: the
// firmware CRC check block by block, lockdown blocks and the unlocked bit,
// the sensor ID with its pin and pull-up masks, the bootloader configuration
// area's preloaded entries and its erase, and configuration reads from the
// firmware.

#include <gtest/gtest.h>

#include <string>

#include "sim/bench_suite.h"

namespace f34_config_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchFunction;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Bootloader version 5, block size 4 (block number 0x30, data 0x32-0x35,
// command and status 0x36), 3 firmware blocks of 0x5A, 2 configuration
// blocks, a bootloader configuration of 2 blocks starting with one entry.
VbenchScenario ConfigScenario() {
    VbenchScenario scenario;
    VbenchModule module;
    module.address_bytes = 1;
    module.functions = {VbenchFunction{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0},
                        VbenchFunction{0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
    module.extra = "block_size = 4\nfirmware_blocks = 3\nconfig_blocks = 2\nbootloader_config_blocks = 2\n"
                   "bootloader_config = 0A100100\nunlocked = on\nsensor_id = 0x0A05\nsensor_id_floating = 0x00F0\n";
    scenario.bridges[0].modules = {module};
    return scenario;
}

class ConfigCommandsTest : public LineBenchSuite<ConfigCommandsTest> {
  protected:
    static void SetUpTestSuite() { StartBench(ConfigScenario()); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LineBenchSuite<ConfigCommandsTest>::SetUp());
        ASSERT_EQ(Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none"), "<config status=\"ok\"/>");
        ASSERT_EQ(Ask("target=0 power on"), "<power status=\"ok\"/>");
        Ask("target=0 rmi wr=19 rd=1");
    }
    std::string Read(const std::string& reg, int count) {
        std::string reply = Ask("target=0 rmi wr=" + reg + " rd=" + std::to_string(count));
        size_t at = reply.find("data=\"");
        return at == std::string::npos ? reply : reply.substr(at + 6, static_cast<size_t>(count) * 2);
    }
    void Write(const std::string& bytes) {
        ASSERT_NE(Ask("target=0 rmi wr=" + bytes).find("<wr count="), std::string::npos);
    }
    void EnterBootloader() {
        Write("320135");
        Write("360F");
        ASSERT_EQ(Read("18", 1), "40");
    }
    // Checks the three firmware blocks, the middle one with `middle`; the verdict byte.
    std::string CrcVerdict(const std::string& middle) {
        for (int block = 0; block < 3; ++block) {
            Write("300" + std::to_string(block) + "00");
            Write("32" + (block == 1 ? middle : std::string("5A5A5A5A")));
            Write("3601");
            EXPECT_EQ(Read("36", 1), "80");
        }
        return Read("32", 1);
    }
};

TEST_F(ConfigCommandsTest, TheCrcCheckAnswersZeroOnlyWhenEveryBlockMatches) {
    EnterBootloader();
    EXPECT_EQ(CrcVerdict("5A5A5A5A"), "00");
    EXPECT_EQ(CrcVerdict("5A5A5A5B"), "01");
    // The check of block 0 starts afresh.
    EXPECT_EQ(CrcVerdict("5A5A5A5A"), "00");
}

TEST_F(ConfigCommandsTest, LockdownBlocksLockTheModuleUntilRestore) {
    EXPECT_EQ(Read("22", 1), "12");  // unlocked, bootloader configuration present
    EnterBootloader();
    Write("300000");
    Write("3211121314");
    Write("3604");
    EXPECT_EQ(Read("36", 1), "80");
    EXPECT_EQ(Read("22", 1), "10");
    // Further blocks of the same lockdown are taken; they follow one another.
    Write("3221222324");
    Write("3604");
    EXPECT_EQ(Read("36", 1), "80");
    EXPECT_EQ(bench_->Control("flash-read lockdown"), "ok 1112131421222324");
    // After a reset the module stays locked and refuses another lockdown.
    ASSERT_EQ(bench_->Control("module-reset 0:0"), "ok");
    EXPECT_EQ(Read("22", 1), "10");
    EnterBootloader();
    Write("300000");
    Write("3231323334");
    Write("3604");
    EXPECT_EQ(Read("36", 1), "A0");  // bad command
    EXPECT_EQ(bench_->Control("flash-read lockdown"), "ok 1112131421222324");
}

TEST_F(ConfigCommandsTest, TheSensorIdReadsWiredPinsAndFloatingOnesThroughTheirPullUps) {
    EnterBootloader();
    struct Case {
        const char* masks;  // pin mask, pull-up mask, little-endian
        const char* answer;
    };
    // Wired bits 0x0A05; floating pins 4-7 read 1 only when selected and pulled up.
    for (const Case& c : {Case{"FFFF0000", "FFFF0000050A"}, Case{"FFFFFFFF", "FFFFFFFFF50A"},
                          Case{"300030F0", "300030F0350A"}}) {
        Write(std::string("32") + c.masks);
        Write("3608");
        EXPECT_EQ(Read("36", 1), "80") << c.masks;
        EXPECT_EQ(Read("32", 6), c.answer) << c.masks;
    }
}

TEST_F(ConfigCommandsTest, TheBootloaderConfigurationComesUpWithItsEntriesAndErasesToZero) {
    EXPECT_EQ(bench_->Control("flash-read bootloader-config"), "ok 0A10010000000000");
    EnterBootloader();
    // Selector 2 (bits 13-14 of the block number) reads the bootloader configuration.
    Write("300040");
    Write("3605");
    EXPECT_EQ(Read("36", 1), "80");
    EXPECT_EQ(Read("32", 4), "0A100100");
    Write("320135");
    Write("3609");
    EXPECT_EQ(Read("36", 1), "80");
    EXPECT_EQ(bench_->Control("flash-read bootloader-config"), "ok 0000000000000000");
}

TEST_F(ConfigCommandsTest, TheFirmwareServesConfigurationReadsWithProgrammingNotEnabled) {
    Write("300100");
    Write("3605");
    EXPECT_EQ(Read("36", 1), "20");
    EXPECT_EQ(Read("32", 4), "C0C0C0C0");
    // A block past the area is refused.
    Write("300500");
    Write("3605");
    EXPECT_EQ(Read("36", 1), "30");
}

TEST(ConfigScenarioKeysTest, BadValuesAreRefusedAndAFullAreaIsTaken) {
    for (const char* line : {"bootloader_config = 0A1", "bootloader_config = XY", "sensor_id_floating = 0x10000"}) {
        VbenchProcess bench;
        EXPECT_FALSE(bench.StartWithText(std::string("[bridge]\n[module]\n") + line + "\n")) << line;
    }
    // Entries past the area are dropped.
    VbenchScenario scenario = ConfigScenario();
    scenario.bridges[0].modules[0].extra += "bootloader_config = 0A1001000B1002000A100300\n";
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    EXPECT_EQ(bench.Control("flash-read bootloader-config"), "ok 0A1001000B100200");
}

}  // namespace f34_config_test
