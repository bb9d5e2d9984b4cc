// The F34 registers the information reader reads: the bootloader-7 register
// map (and its module whose firmware never starts), the sensor-ID answer, and the configuration ID and THQA registers that
// are served whole.

#include <gtest/gtest.h>

#include <string>

#include "sim/bench_suite.h"
#include "sim/line_client.h"

namespace f34_registers_test {

using orvane::test::VbenchFunction;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// F01: query 0x00, command 0x15, control 0x16, data 0x18. F34: query 0x20,
// control 0x60, data 0x30.
VbenchModule Module(const std::string& extra) {
    VbenchModule module;
    module.address_bytes = 1;
    module.functions = {VbenchFunction{0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0},
                        VbenchFunction{0x34, 0, 0x20, 0x00, 0x60, 0x30, 1, 2}};
    module.extra = extra;
    return module;
}

class Lines {
  public:
    explicit Lines(const VbenchModule& module) {
        VbenchScenario scenario;
        scenario.bridges[0].modules = {module};
        started = bench.Start(scenario);
        if (started) started = client.Connect(bench.port());
        Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none");
        Ask("target=0 power on");
    }
    std::string Ask(const std::string& line) {
        client.Send(line + "\n");
        return client.ReadLine().value_or("no reply");
    }
    // The hexadecimal data of a register read.
    std::string Read(const std::string& reg, int count) {
        const std::string reply = Ask("target=0 rmi wr=" + reg + " rd=" + std::to_string(count));
        const size_t at = reply.find("data=\"");
        return at == std::string::npos ? reply : reply.substr(at + 6, static_cast<size_t>(count) * 2);
    }

    VbenchProcess bench;
    orvane::test::LineClient client;
    bool started = false;
};

TEST(F34RegistersTest, BootloaderSevenTakesOneCommandBlockAndReportsInItsStatus) {
    Lines lines(Module("bootloader_version = 7\nbootloader_build_id = 0x12345678\nsensor_id = 0xBEEF\n"
                       "config_id = 0102\nthqa = A1A2A3\n"));
    ASSERT_TRUE(lines.started);
    EXPECT_EQ(lines.Read("20", 1), "28");  // configuration ID and THQA present
    EXPECT_EQ(lines.Read("21", 2), "0137");
    EXPECT_EQ(lines.Read("22", 4), "78563412");
    EXPECT_EQ(lines.Read("60", 2), "0102");
    EXPECT_EQ(lines.Read("61", 3), "A1A2A3");
    EXPECT_EQ(lines.Read("30", 1), "60");  // firmware running, locked
    // A command other than entry is refused outside the bootloader.
    lines.Ask("target=0 rmi wr=3101000000000600000000");
    EXPECT_EQ(lines.Read("30", 1), "61");
    lines.Ask("target=0 rmi wr=31010000000001FF37");
    EXPECT_EQ(lines.Read("30", 1), "67");  // key incorrect
    lines.Ask("target=0 rmi wr=310100000000010137");
    EXPECT_EQ(lines.Read("30", 1), "E0");
    EXPECT_EQ(lines.Read("18", 1), "40");
    lines.Ask("target=0 rmi wr=3101000000000600000000");
    EXPECT_EQ(lines.Read("34", 1), "00");
    // Six bytes from data + 5: the answer is in the last two.
    EXPECT_EQ(lines.Read("35", 6), "00060000EFBE");
    lines.Ask("target=0 rmi wr=1501");  // reset
    EXPECT_EQ(lines.Read("30", 1), "60");
    EXPECT_EQ(lines.Read("18", 1), "00");
}

TEST(F34RegistersTest, BootloaderSevenWithAFirmwareThatFailsItsCheckStartsAndResetsIntoItsBootloader) {
    Lines lines(Module("bootloader_version = 7\nfirmware_valid = off\n"));
    ASSERT_TRUE(lines.started);
    EXPECT_EQ(lines.Read("30", 1), "E0");  // the bootloader runs
    EXPECT_EQ(lines.Read("18", 1), "45");  // firmware CRC failed
    lines.Ask("target=0 rmi wr=1501");  // reset
    EXPECT_EQ(lines.Read("30", 1), "E0");
    EXPECT_EQ(lines.Read("18", 1), "45");
}

TEST(F34RegistersTest, BootloaderFiveAnswersTheSensorIdAndServesItsIdRegistersWhole) {
    VbenchModule module = Module("sensor_id = 0x1234\nconfig_id = CAFEF00D\nthqa = 0102030405\nunlocked = on\n");
    module.functions[1].version = 0;
    Lines lines(module);
    ASSERT_TRUE(lines.started);
    EXPECT_EQ(lines.Read("22", 1), "46");  // unlocked, configuration ID, THQA
    EXPECT_EQ(lines.Read("60", 4), "CAFEF00D");
    EXPECT_EQ(lines.Read("64", 5), "0102030405");
    lines.Ask("target=0 rmi wr=320135");
    lines.Ask("target=0 rmi wr=420F");  // block size 16: command at 0x42
    EXPECT_EQ(lines.Read("42", 1), "80");
    lines.Ask("target=0 rmi wr=32AABBCCDD");
    lines.Ask("target=0 rmi wr=4288");  // the command in the low bits, bit 7 as read
    EXPECT_EQ(lines.Read("42", 1), "80");
    EXPECT_EQ(lines.Read("32", 6), "AABBCCDD3412");
}

TEST(F34RegistersTest, BadValuesAreRefused) {
    const std::string long_thqa = "thqa = " + std::string(514, 'A');
    for (const std::string& line : {std::string("sensor_id = 0x10000"), std::string("config_id = "),
                                    std::string("config_id = XY"), long_thqa,
                                    std::string("bootloader_build_id = 0x100000000")}) {
        VbenchProcess bench;
        EXPECT_FALSE(bench.StartWithText("[bridge]\n[module]\n" + line + "\n")) << line;
    }
}

}  // namespace f34_registers_test
