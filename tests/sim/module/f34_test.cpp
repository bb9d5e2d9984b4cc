// The module's F34 flash function over bridge lines: the boot ID and block
// information, entering the bootloader with the boot-ID key and the enable
// command, erase and write with their status codes and attention, the reset
// into the bootloader when the firmware is not valid, the scenario keys and
// the bus transaction counts.

#include <gtest/gtest.h>

#include <string>

#include "sim/bench_suite.h"

namespace f34_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchFunction;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

const std::string kAttnLow = "<line name=\"attn\" state=\"low\"/>";

// Target 0: bootloader version 5, block size 4, 3 firmware and 2 configuration
//           blocks, a display configuration of 1 block; F34 query 0x20, data 0x30
//           (block number 0x30, data 0x32, command and status 0x36); F01 data 0x18.
// Target 1: version 6 (data 0x31, command 0x32, status 0x33), guest code 5 blocks.
// Target 2: as target 0 with an F11 after F01; in its bootloader it lists its own table.
VbenchScenario FlashScenario() {
    VbenchScenario scenario;
    VbenchModule v5;
    v5.target = 0;
    v5.address_bytes = 1;
    v5.functions = {VbenchFunction{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0},
                    VbenchFunction{0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
    v5.extra = "boot_id = 0435\nblock_size = 4\nfirmware_blocks = 3\nconfig_blocks = 2\ndisplay_config_blocks = 1\n";
    VbenchModule v6 = v5;
    v6.target = 1;
    v6.extra = "bootloader_version = 6\nblock_size = 4\nguest_code_blocks = 5\nunlocked = on\n";
    VbenchModule own = v5;
    own.target = 2;
    own.functions.push_back(VbenchFunction{0x11, 0, 0x40, 0x41, 0x42, 0x43, 1, 0});
    own.extra += "bootloader_pdt = own\n";
    scenario.bridges[0].modules = {v5, v6, own};
    return scenario;
}

class FlashFunctionTest : public LineBenchSuite<FlashFunctionTest> {
  protected:
    static void SetUpTestSuite() { StartBench(FlashScenario()); }

    void Prepare(int target) {
        std::string t = "target=" + std::to_string(target);
        ASSERT_EQ(Ask(t + " config rmi pl=i2c pull-ups=yes speed=400 attn=none"), "<config status=\"ok\"/>");
        ASSERT_EQ(Ask(t + " power on"), "<power status=\"ok\"/>");
        // The reset interrupt of power-up is acknowledged.
        Ask(t + " rmi wr=19 rd=1");
    }
    std::string Read(int target, const std::string& reg, int count) {
        std::string reply = Ask("target=" + std::to_string(target) + " rmi wr=" + reg + " rd=" + std::to_string(count));
        size_t at = reply.find("data=\"");
        return at == std::string::npos ? reply : reply.substr(at + 6, static_cast<size_t>(count) * 2);
    }
    void Write(int target, const std::string& bytes) {
        ASSERT_NE(Ask("target=" + std::to_string(target) + " rmi wr=" + bytes).find("<wr count="),
                  std::string::npos);
    }
};

TEST_F(FlashFunctionTest, QueriesHoldTheBootIdPropertiesAndBlockInformation) {
    Prepare(0);
    EXPECT_EQ(Read(0, "20", 2), "0435");
    EXPECT_EQ(Read(0, "22", 1), "20");  // display configuration present
    // Block size 4, firmware 3, configuration 2, display 1.
    EXPECT_EQ(Read(0, "23", 12), "040003000200010000000000");
    EXPECT_EQ(Read(0, "18", 1), "00");  // running its firmware
}

TEST_F(FlashFunctionTest, VersionSixServesItsRegistersWholeAndQueryFour) {
    Prepare(1);
    EXPECT_EQ(Read(1, "20", 2), "0136");
    EXPECT_EQ(Read(1, "21", 1), "82");  // unlocked, query 4 present
    EXPECT_EQ(Read(1, "22", 6), "040010000200");
    EXPECT_EQ(Read(1, "24", 1), "01");
    EXPECT_EQ(Read(1, "25", 2), "0500");
}

TEST_F(FlashFunctionTest, TheKeyAndEnableCommandEnterTheBootloaderAndCommandsRaiseAttention) {
    Prepare(0);
    // A command in the firmware is not enabled.
    Write(0, "3602");
    EXPECT_EQ(Read(0, "36", 1), "20");
    EXPECT_EQ(Read(0, "19", 1), "01");
    // A wrong key refuses the enable command.
    Write(0, "320400");
    Write(0, "360F");
    EXPECT_EQ(Read(0, "36", 1), "50");
    EXPECT_EQ(Read(0, "18", 1), "00");
    Write(0, "320435");
    Write(0, "360F");
    // Bit 7: flash programming enabled.
    EXPECT_EQ(Read(0, "36", 1), "80");
    EXPECT_EQ(Read(0, "18", 1), "40");
    EXPECT_EQ(Read(0, "19", 1), "01");
    // Erase all, then the reset finds no valid firmware.
    Write(0, "320435");
    Write(0, "3603");
    EXPECT_EQ(Read(0, "36", 1), "80");
    ASSERT_EQ(bench_->Control("module-reset 0:0"), "ok");
    EXPECT_EQ(Read(0, "18", 1), "45");
    // Writing every firmware block and the configuration makes it valid again.
    Write(0, "300000");
    for (int block = 0; block < 3; ++block) {
        Write(0, "3211223344");
        Write(0, "3602");
        EXPECT_EQ(Read(0, "36", 1), "80");
    }
    Write(0, "3603");  // the key is gone from the data register
    EXPECT_EQ(Read(0, "36", 1), "D0");
    Write(0, "300000");
    for (int block = 0; block < 2; ++block) {
        Write(0, "32A1A2A3A4");
        Write(0, "3606");
    }
    Write(0, "3004");  // one block past the firmware
    Write(0, "3602");
    EXPECT_EQ(Read(0, "36", 1), "B0");
    // A configuration read puts the block into the data register.
    Write(0, "300100");
    Write(0, "3605");
    EXPECT_EQ(Read(0, "32", 4), "A1A2A3A4");
    ASSERT_EQ(bench_->Control("module-reset 0:0"), "ok");
    EXPECT_EQ(Read(0, "18", 1), "00");
}

TEST_F(FlashFunctionTest, InItsBootloaderAModuleWithItsOwnTableListsOnlyF01AndF34) {
    const std::string f34 = "20002F300134", f01 = "001516180101", f11 = "404142430111", none = "000000000000";
    Prepare(2);
    EXPECT_EQ(Read(2, "E9", 6) + Read(2, "E3", 6) + Read(2, "DD", 6) + Read(2, "D7", 6), f34 + f01 + f11 + none);
    Write(2, "320435");
    Write(2, "360F");
    EXPECT_EQ(Read(2, "18", 1), "40");
    EXPECT_EQ(Read(2, "E9", 6) + Read(2, "E3", 6) + Read(2, "DD", 6), f34 + f01 + none);
    // A reset into a valid firmware brings its table back.
    ASSERT_EQ(bench_->Control("module-reset 0:2"), "ok");
    EXPECT_EQ(Read(2, "18", 1), "00");
    EXPECT_EQ(Read(2, "DD", 6), f11);
    // Erased, the module comes back from a reset in its bootloader, with the bootloader's table.
    Write(2, "320435");
    Write(2, "360F");
    Write(2, "320435");
    Write(2, "3603");
    ASSERT_EQ(bench_->Control("module-reset 0:2"), "ok");
    EXPECT_EQ(Read(2, "18", 1), "45");
    EXPECT_EQ(Read(2, "E9", 6) + Read(2, "E3", 6) + Read(2, "DD", 6), f34 + f01 + none);
}

TEST_F(FlashFunctionTest, BusCountsCountReadsAndWritesAndReset) {
    Prepare(0);
    ASSERT_EQ(bench_->Control("bus-counts 0:0 reset"), "ok reads=1 writes=0");
    Read(0, "20", 2);
    Write(0, "300000");
    Ask("target=0 rmi wr=20");  // an address alone carries no data
    EXPECT_EQ(bench_->Control("bus-counts 0:0"), "ok reads=1 writes=1");
    EXPECT_EQ(bench_->Control("bus-counts 0:0 zero"), "error bus-counts takes nothing or reset");
}

TEST(FlashScenarioKeysTest, BadValuesAreRefused) {
    for (const char* line : {"bootloader_version = 10", "boot_id = 01", "flash_fault = status 64",
                             "flash_fault = slow", "block_size = 5000", "unlocked = maybe",
                             "bootloader_pdt = maybe"}) {
        VbenchProcess bench;
        EXPECT_FALSE(bench.StartWithText(std::string("[bridge]\n[module]\n") + line + "\n")) << line;
    }
}

TEST(FlashFaultKeysTest, AStuckCommandStaysPendingWithoutAttention) {
    VbenchScenario scenario = FlashScenario();
    scenario.bridges[0].modules.resize(1);
    scenario.bridges[0].modules[0].extra += "flash_fault = stuck\nfirmware_valid = off\n";
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    orvane::test::LineClient client;
    ASSERT_TRUE(client.Connect(bench.port()));
    auto ask = [&](const std::string& line) {
        client.Send(line + "\n");
        return client.ReadLine().value_or("no reply");
    };
    ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none");
    ask("target=0 power on");
    // Without valid firmware the module comes up in its bootloader.
    EXPECT_NE(ask("target=0 rmi wr=18 rd=2").find("data=\"4502\""), std::string::npos);
    ask("target=0 rmi wr=320435");
    ask("target=0 rmi wr=3601");
    EXPECT_NE(ask("target=0 rmi wr=36 rd=1").find("data=\"01\""), std::string::npos);
    EXPECT_NE(ask("target=0 rmi wr=19 rd=1").find("data=\"00\""), std::string::npos);
}

}  // namespace
