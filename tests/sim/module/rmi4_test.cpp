// Register transactions against the bench's RMI4 modules: exact <rmi> replies, page selection, the
// Page Description Table, F01 reset and interrupt status, attention lines, unsolicited lines and the
// reply-shape faults.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/bench_suite.h"

namespace module_rmi4_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchBridge;
using orvane::test::VbenchFunction;
using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using std::chrono::milliseconds;

// Whole reply lines, compared byte for byte, so attribute order and spacing are part of what these
// tests hold fixed.
const std::string kConfigOk = "<config status=\"ok\"/>";
const std::string kPowerOk = "<power status=\"ok\"/>";
const std::string kAttnLow = "<line name=\"attn\" state=\"low\"/>";
const std::string kAttnHigh = "<line name=\"attn\" state=\"high\"/>";
// Lines of targets other than 0 name their target.
const std::string kAttnLow1 = "<line name=\"attn\" state=\"low\" target=\"1\"/>";
const std::string kAttnHigh1 = "<line name=\"attn\" state=\"high\" target=\"1\"/>";
// Attributes only, spliced into the element of the step that failed: a wr element also carries
// count="0", while an rd element has neither data nor status.
const std::string kNoAck = "err=\"505\" err_msg=\"no acknowledge from the bus address\"";

// Target 0: the default module (F01 alone, 16-bit register addresses, bus address 0x2C).
// Target 1: 8-bit register addresses with the page from the page-select register, functions on
//           pages 0 and 1, bytes on pages 1 and 2.
// Target 2: F01 moved up, so 0x0010 holds plain bytes.
// Target 3: attention active high, any bus address, no interrupt after reset.
VbenchScenario RmiScenario() {
    // The four modules share bridge 0 and differ in target number, so one bench serves the whole
    // suite. A test picks the module whose layout it needs through the number it gives to Prepare.
    VbenchScenario scenario;
    VbenchBridge& bridge = scenario.bridges[0];
    VbenchModule plain;
    plain.target = 0;
    VbenchModule paged;
    paged.target = 1;
    paged.address_bytes = 1;
    // The fields are function number, page, query, command, control and data base, interrupt
    // sources and version. Order matters: interrupt bits are handed out down the list, so F34 gets
    // bit 0 and F01 gets bit 1, and the descriptor table lists F34 first from 0xE9.
    paged.functions = {VbenchFunction{0x34, 0, 0x00, 0x0A, 0x0B, 0x0C, 1, 0},
                       VbenchFunction{0x01, 0, 0x20, 0x35, 0x36, 0x38, 1, 0},
                       VbenchFunction{0x54, 1, 0x00, 0x10, 0x20, 0x30, 1, 1}};
    // Keys are full 16-bit addresses even for this module: 0x0110 is register 0x10 of page 1,
    // which the bus reaches by writing 01 to register 0xFF and then addressing 0x10.
    paged.registers = {{0x0110, {0x11, 0x22, 0x33, 0x44}}, {0x0210, {0x55, 0x66}}};
    VbenchModule moved;
    moved.target = 2;
    // In the default layout the product id covers 0x0B to 0x14. With the query base at 0x40
    // nothing of F01 lies on the bytes set at 0x0010 and 0x0020, so tests can read and overwrite
    // them freely.
    moved.functions = {VbenchFunction{0x01, 0, 0x40, 0x55, 0x56, 0x58, 1, 0}};
    moved.registers = {{0x0010, {0x0A, 0x0B, 0x0C, 0x0D}}, {0x0020, {0x41, 0x42, 0x43}}};
    VbenchModule high;
    high.target = 3;
    high.attention_active_high = true;
    // With the optional emptied the module answers at whatever address the bridge selects, which
    // the bus-addr=7f line relies on.
    high.bus_address.reset();
    high.reset_interrupt = false;
    bridge.modules = {plain, paged, moved, high};
    return scenario;
}

// Tests share the bench started for the suite yet assert absolute numbers, such as one page select
// or one reset, and zeros in registers that other tests write. Each therefore depends on starting
// from the scenario's state, with its target unpowered until Prepare runs.
class RmiTest : public LineBenchSuite<RmiTest> {
  protected:
    static void SetUpTestSuite() { StartBench(RmiScenario()); }

    // Takes a line without asking for one, which is how unsolicited lines and answers to a plain
    // Send are read. A timeout becomes the text "no line", so it shows up as an ordinary mismatch
    // in the comparison.
    std::string Next() { return client_.ReadLine().value_or("no line"); }

    // Configures the target for RMI over I2C and powers it. The module comes up with its reset
    // interrupt pending; with attention reported, that is the first unsolicited line.
    void Prepare(int target, const std::string& attn = "none", bool base64 = false) {
        // Configuration comes before power so that attention reporting is already in force when
        // the power-up interrupt moves the line; the other way round that first line could be
        // missed. A failed ASSERT returns from this helper only, and the helper has to return void
        // for that.
        std::string t = "target=" + std::to_string(target);
        ASSERT_EQ(
            Ask(t + " config rmi pl=i2c pull-ups=yes speed=400 attn=" + attn + (base64 ? " base64=yes" : "")),
            kConfigOk);
        ASSERT_EQ(Ask(t + " power on vdd=3300 vpu=1800 vled=3300"), kPowerOk);
    }
};

// A wr step holding nothing but an address stores no data; it only sets the position the following
// rd reads from.
TEST_F(RmiTest, ReadAnswersOneWriteAndOneReadElement) {
    Prepare(2);
    EXPECT_EQ(Ask("target=2 rmi wr=0010 rd=4"),
              "<rmi><wr count=\"2\"/><rd data=\"0A0B0C0D\" status=\"00\"/></rmi>");
}

// Four bytes here: two of address and two of data. In the second line wr=0032cc leaves the
// position at 0x0033, so rd=1 gives the untouched 00 there, and the read from 0x0030 then shows
// both writes side by side as AABBCC.
TEST_F(RmiTest, WriteCountIncludesTheAddressBytes) {
    Prepare(0);
    EXPECT_EQ(Ask("target=0 rmi wr=0030AABB"), "<rmi><wr count=\"4\"/></rmi>");
    EXPECT_EQ(bench_->ReadRegisters(0x0030, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    // Upper- and lower-case digits alike; the read continues at the register after the write.
    EXPECT_EQ(Ask("target=0 rmi wr=0032cc rd=1 wr=0030 rd=3"),
              "<rmi><wr count=\"3\"/><rd data=\"00\" status=\"00\"/><wr count=\"2\"/><rd data=\"AABBCC\" "
              "status=\"00\"/></rmi>");
}

TEST_F(RmiTest, WordsTravelHighByteFirst) {
    Prepare(0);
    // A 16-bit word 0x1234 is sent as 12 34 and lands high byte first in the register space.
    EXPECT_EQ(Ask("target=0 rmi wr=00401234abcd"), "<rmi><wr count=\"6\"/></rmi>");
    // Reading through the control channel checks the stored order independently of the bus. A swap
    // made on both write and read would cancel out in the rmi reply and stay hidden there.
    EXPECT_EQ(bench_->ReadRegisters(0x0040, 4), (std::vector<uint8_t>{0x12, 0x34, 0xAB, 0xCD}));
    EXPECT_EQ(Ask("target=0 rmi wr=0040 rd=4"),
              "<rmi><wr count=\"2\"/><rd data=\"1234ABCD\" status=\"00\"/></rmi>");
}

// The registers hold 41 42 43, the text ABC, which encodes to QUJD without padding. Two bytes need
// one padding sign, and a read of nothing still yields an rd element, with an empty b64 attribute
// in place of data.
TEST_F(RmiTest, Base64WhenTheConfigurationAskedForIt) {
    Prepare(2, "none", true);
    EXPECT_EQ(Ask("target=2 rmi wr=0020 rd=3"),
              "<rmi><wr count=\"2\"/><rd b64=\"QUJD\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=2 rmi wr=0020 rd=2"),
              "<rmi><wr count=\"2\"/><rd b64=\"QUI=\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=2 rmi wr=0020 rd=0"), "<rmi><wr count=\"2\"/><rd b64=\"\" status=\"00\"/></rmi>");
}

// Steps run left to right on one register space: the first read sees 0A0B, the write then changes
// 0x0012 and 0x0013, and the last read shows both halves. The bus-addr step leaves no element in
// the reply. The last read ended at 0x0013, so the next line reads on from 0x0014, where the bytes
// are zero.
TEST_F(RmiTest, MixedStepsAndBusAddressInOneLine) {
    Prepare(2);
    EXPECT_EQ(Ask("target=2 rmi bus-addr=2c wr=0010 rd=2 wr=00120102 wr=0010 rd=4"),
              "<rmi><wr count=\"2\"/><rd data=\"0A0B\" status=\"00\"/><wr count=\"4\"/><wr count=\"2\"/>"
              "<rd data=\"0A0B0102\" status=\"00\"/></rmi>");
    // A read without an address step reads on from the current position.
    EXPECT_EQ(Ask("target=2 rmi rd=2"), "<rmi><rd data=\"0000\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=2 rmi"), "<rmi/>");
}

// The first step without an acknowledge ends the line, so the rd=2 behind the failed write has no
// element at all. The 48 read later at 0x0010 is the H of VBENCH: the product id starts at 0x000B
// and H is its sixth character.
TEST_F(RmiTest, OtherBusAddressIsNotAcknowledged) {
    Prepare(0);
    EXPECT_EQ(Ask("target=0 rmi bus-addr=20 wr=0010 rd=2"), "<rmi><wr count=\"0\" " + kNoAck + "/></rmi>");
    // The bridge keeps the selected address for later lines.
    EXPECT_EQ(Ask("target=0 rmi rd=1"), "<rmi><rd " + kNoAck + "/></rmi>");
    // Failed steps leave the register position where power-up put it.
    EXPECT_EQ(Ask("target=0 rmi bus-addr=002c rd=1 wr=0010 rd=1"),
              "<rmi><rd data=\"01\" status=\"00\"/><wr count=\"2\"/><rd data=\"48\" status=\"00\"/></rmi>");
    Prepare(3);
    EXPECT_EQ(Ask("target=3 rmi bus-addr=7f wr=0010 rd=1"),
              "<rmi><wr count=\"2\"/><rd data=\"48\" status=\"00\"/></rmi>");
}

// Covers a module not yet powered in this test and one switched off again; both answer like an
// absent device. A read and a write fail with the same error but in different elements. The native
// protocol is configured with a plain ok reply, unlike I2C.
TEST_F(RmiTest, UnpoweredOrMissingModuleIsNotAcknowledged) {
    ASSERT_EQ(Ask("target=0 config rmi pl=native attn=none"), "<ok/>");
    EXPECT_EQ(Ask("target=0 rmi wr=0010 rd=2"), "<rmi><wr count=\"0\" " + kNoAck + "/></rmi>");
    ASSERT_EQ(Ask("target=0 power on"), kPowerOk);
    ASSERT_EQ(Ask("target=0 power off"), kPowerOk);
    EXPECT_EQ(Ask("target=0 rmi rd=1"), "<rmi><rd " + kNoAck + "/></rmi>");
}

// One refused line and its exact reply. The name becomes the suffix of the test's name, so it may
// hold only letters, digits and underscores and must be unique in the list.
struct BadLineCase {
    const char* name;
    const char* line;
    std::string reply;
};

// The parameter interface is added here and not in RmiTest, because a fixture that carries it can
// no longer be used by plain TEST_F tests. The scenario and Prepare are inherited.
class RmiBadLineTest : public RmiTest, public ::testing::WithParamInterface<BadLineCase> {};

// Every line begins with the valid step wr=003011. If steps ran while the line was still being
// parsed, 0x0030 would hold 0x11 by the time the bad step was met.
TEST_P(RmiBadLineTest, RefusesTheWholeLineBeforeAnyStep) {
    Prepare(0);
    EXPECT_EQ(Ask(GetParam().line), GetParam().reply);
    // Nothing reached the module: the write at the start of each line did not happen.
    EXPECT_EQ(bench_->ReadRegisters(0x0030, 1), std::vector<uint8_t>{0x00});
}

// The code tells the kinds of mistake apart: 400 for a value that is malformed or out of range,
// 413 for an empty one, 414 for an unknown word, 417 for good hex that is too short. wr=00 is one
// whole byte where target 0 needs two of address. Reads are limited in sum as well: two of 40000
// ask for 80000 bytes, more than the 70000 refused as a single read.
INSTANTIATE_TEST_SUITE_P(
    Lines, RmiBadLineTest,
    ::testing::Values(BadLineCase{"OddHex", "target=0 rmi wr=003011 wr=00101",
                                  "<error err=\"400\" err_msg=\"illegal value for wr\"/>"},
                      BadLineCase{"NotHex", "target=0 rmi wr=003011 wr=00zz",
                                  "<error err=\"400\" err_msg=\"illegal value for wr\"/>"},
                      BadLineCase{"ShorterThanAddress", "target=0 rmi wr=003011 wr=00",
                                  "<error err=\"417\" err_msg=\"write shorter than its register address\"/>"},
                      BadLineCase{"UnknownStep", "target=0 rmi wr=003011 frob=1",
                                  "<error err=\"414\" err_msg=\"unexpected rmi step frob\"/>"},
                      BadLineCase{"BareWord", "target=0 rmi wr=003011 now",
                                  "<error err=\"414\" err_msg=\"unexpected rmi step now\"/>"},
                      BadLineCase{"ReadTooLarge", "target=0 rmi wr=003011 rd=70000",
                                  "<error err=\"400\" err_msg=\"illegal value for rd\"/>"},
                      BadLineCase{"ReadsTooLargeTogether", "target=0 rmi wr=003011 rd=40000 rd=40000",
                                  "<error err=\"400\" err_msg=\"illegal value for rd\"/>"},
                      BadLineCase{"NegativeRead", "target=0 rmi wr=003011 rd=-1",
                                  "<error err=\"400\" err_msg=\"illegal value for rd\"/>"},
                      BadLineCase{"BusAddressThreeDigits", "target=0 rmi wr=003011 bus-addr=02c",
                                  "<error err=\"400\" err_msg=\"illegal value for bus-addr\"/>"},
                      BadLineCase{"EmptyRead", "target=0 rmi wr=003011 rd=",
                                  "<error err=\"413\" err_msg=\"missing value for rd\"/>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The block starts at a page boundary, so the value i & 0xFF equals the low byte of its register's
// address. That is why each page-select register, at low byte 0xFF, is written with FF and reads
// back as FF. Data goes out in lower case and is expected in upper case, the form the bench
// answers in.
TEST_F(RmiTest, LongBlockWriteAndReadBack) {
    Prepare(0);
    std::string hex;
    std::string expected;
    for (int i = 0; i < 4096; ++i) {
        // Two hex digits and the terminating zero.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", i & 0xFF);
        hex += digits;
        std::snprintf(digits, sizeof digits, "%02X", i & 0xFF);
        expected += digits;
    }
    // 4096 bytes from 0x1000: pages 0x10 to 0x1F, skipping nothing but the page-select registers.
    EXPECT_EQ(Ask("target=0 rmi wr=1000" + hex), "<rmi><wr count=\"4098\"/></rmi>");
    EXPECT_EQ(bench_->ReadRegisters(0x1000, 4), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03}));
    std::string reply = Ask("target=0 rmi wr=1000 rd=4096");
    // The 51 characters are the markup around the data: 5 for the opening rmi tag, 15 for the wr
    // element, 10 up to the first digit, 15 after the last one and 6 for the end tag. The check is
    // fatal because the cut below takes 8192 characters on the strength of it.
    ASSERT_EQ(reply.size(), 4096u * 2 + 51);
    // The bytes that fell on page-select registers selected pages; reading those registers gives
    // the page, here the same value.
    EXPECT_EQ(reply.substr(reply.find("data=\"") + 6, 8192), expected);
    // One select for each page from 0x10 to 0x1F. Reading the block back passes over the same
    // registers without adding to the count.
    EXPECT_EQ(bench_->PageSelects(), 16u);
}

// With one address byte, wr=ff01 is a write of 01 to register 0xFF and counts 2, while wr=10 is an
// address alone and counts 1. The selected page holds across steps and lines until it is written
// again.
TEST_F(RmiTest, PageSelectWithEightBitAddresses) {
    Prepare(1);
    EXPECT_EQ(Ask("target=1 rmi wr=ff01 wr=10 rd=4"),
              "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"11223344\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=1 rmi wr=ff02 wr=10 rd=2 wr=ff rd=1"),
              "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"5566\" status=\"00\"/><wr count=\"1\"/>"
              "<rd data=\"02\" status=\"00\"/></rmi>");
    // Two, for ff01 and ff02. The bare wr=ff only places the read position and selects nothing.
    EXPECT_EQ(bench_->PageSelects(VbenchProcess::Where(0, 1)), 2u);
    EXPECT_EQ(bench_->ModuleState(VbenchProcess::Where(0, 1))["page"], "2");
    // A write on page 2 stays there.
    EXPECT_EQ(Ask("target=1 rmi wr=20abcd"), "<rmi><wr count=\"3\"/></rmi>");
    EXPECT_EQ(bench_->ReadRegisters(0x0220, 2, VbenchProcess::Where(0, 1)),
              (std::vector<uint8_t>{0xAB, 0xCD}));
    // The same low address on page 1 must still be zero; otherwise the write would have gone to
    // both pages or to the wrong one.
    EXPECT_EQ(bench_->ReadRegisters(0x0120, 2, VbenchProcess::Where(0, 1)),
              (std::vector<uint8_t>{0x00, 0x00}));
}

// The address carries the page itself, so 0x0310 is read without a page select. The register at
// low byte 0xFF still acts as the select: 05 written at 0x03FF is read back at 0x00FF, so both
// addresses reach the same register.
TEST_F(RmiTest, SixteenBitAddressesReachEveryPage) {
    Prepare(0);
    ASSERT_TRUE(bench_->WriteRegisters(0x0310, {0x77, 0x88}));
    EXPECT_EQ(Ask("target=0 rmi wr=0310 rd=2"),
              "<rmi><wr count=\"2\"/><rd data=\"7788\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=03ff05 wr=00ff rd=1"),
              "<rmi><wr count=\"3\"/><wr count=\"2\"/><rd data=\"05\" status=\"00\"/></rmi>");
    EXPECT_EQ(bench_->PageSelects(), 1u);
}

// An entry is six bytes in rising addresses: query, command, control and data base, a byte of
// version and interrupt count, and the function number. The first entry sits at 0xE9 and later
// ones lie below it, so a read upward from 0xDD shows the end mark, F01 at 0xE3 and then F34. For
// F54 the fifth byte is 0x21: version 1 shifted left by five bits, plus one source.
TEST_F(RmiTest, PageDescriptionTableOnEachPage) {
    Prepare(1);
    // Page 0: F34 then F01 from 0xE9 downward, then the zero entry that ends the table.
    EXPECT_EQ(Ask("target=1 rmi wr=ff00 wr=dd rd=18"),
              "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"000000000000203536380101000A0B0C0134\" "
              "status=\"00\"/></rmi>");
    // Page 1: F54 version 1 with one interrupt source.
    EXPECT_EQ(
        Ask("target=1 rmi wr=ff01 wr=e3 rd=12"),
        "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"000000000000001020302154\" status=\"00\"/></rmi>");
    // Page 2 has no functions.
    EXPECT_EQ(Ask("target=1 rmi wr=ff02 wr=e9 rd=6"),
              "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"000000000000\" status=\"00\"/></rmi>");
}

// These values are the reference for the fixed addresses used on target 0 elsewhere. The entry
// gives query 0x00, command 0x15, control 0x16 and data 0x18; interrupt enable is then control + 1
// = 0x17 and interrupt status data + 1 = 0x19. The build id is stored low byte first.
TEST_F(RmiTest, DefaultModuleDescribesItselfThroughF01) {
    Prepare(0);
    EXPECT_EQ(Ask("target=0 rmi wr=00e9 rd=6"),
              "<rmi><wr count=\"2\"/><rd data=\"001516180101\" status=\"00\"/></rmi>");
    // Manufacturer 1, product id "VBENCH" at query 11, build id 1 at query 18-20.
    EXPECT_EQ(Ask("target=0 rmi wr=0000 rd=21"),
              "<rmi><wr count=\"2\"/><rd data=\"01000000000000000000005642454E434800010000\" "
              "status=\"00\"/></rmi>");
    // Interrupt enable set for the one source.
    EXPECT_EQ(Ask("target=0 rmi wr=0016 rd=2"),
              "<rmi><wr count=\"2\"/><rd data=\"0001\" status=\"00\"/></rmi>");
}

// Status is the second data register, 0x0019, so a read of two bytes from 0x0018 passes over it
// and clears it as well. The next read therefore gives 00.
TEST_F(RmiTest, InterruptStatusClearsWhenRead) {
    Prepare(0);
    // Power-up left F01's interrupt pending.
    EXPECT_EQ(Ask("target=0 rmi wr=0018 rd=2"),
              "<rmi><wr count=\"2\"/><rd data=\"0001\" status=\"00\"/></rmi>");
    EXPECT_EQ(Ask("target=0 rmi wr=0019 rd=1"),
              "<rmi><wr count=\"2\"/><rd data=\"00\" status=\"00\"/></rmi>");
    // Writes do not set it.
    EXPECT_EQ(Ask("target=0 rmi wr=0019ff wr=0019 rd=1"),
              "<rmi><wr count=\"3\"/><wr count=\"2\"/><rd data=\"00\" status=\"00\"/></rmi>");
}

// The pending interrupt is read first so that the line is released and the reset can pull it low
// again as a new, visible change. The status register is 0x39, the data base 0x38 plus one.
TEST_F(RmiTest, F01ResetRestoresPowerOnStateAndRaisesAttention) {
    Prepare(1, "high,low");
    EXPECT_EQ(Next(), kAttnLow1);  // the power-up interrupt
    ASSERT_EQ(Ask("target=1 rmi wr=ff00 wr=39 rd=1"),
              "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"02\" status=\"00\"/></rmi>");
    EXPECT_EQ(Next(), kAttnHigh1);  // F01 is the second function, so its interrupt is bit 1
    // AA at 0x40 gives the reset something to wipe; the check at the end expects 00 there.
    ASSERT_EQ(Ask("target=1 rmi wr=40aa wr=ff01"), "<rmi><wr count=\"2\"/><wr count=\"2\"/></rmi>");
    // The reset command, written on page 1 to F01's command register on page 0.
    EXPECT_EQ(Ask("target=1 rmi wr=ff00 wr=3501"), "<rmi><wr count=\"2\"/><wr count=\"2\"/></rmi>");
    EXPECT_EQ(Next(), kAttnLow1);
    auto state = bench_->ModuleState(VbenchProcess::Where(0, 1));
    EXPECT_EQ(state["page"], "0");
    EXPECT_EQ(state["resets"], "1");
    EXPECT_EQ(state["attention"], "asserted");
    EXPECT_EQ(bench_->ReadRegisters(0x0040, 1, VbenchProcess::Where(0, 1)), std::vector<uint8_t>{0x00});
    // The command register does not keep the 01 that triggered the reset.
    EXPECT_EQ(bench_->ReadRegisters(0x0035, 1, VbenchProcess::Where(0, 1)), std::vector<uint8_t>{0x00});
}

// The status read releases the line without a report, since only falling edges are asked for. The
// interrupt raised by the pin reset can then pull it low afresh and produce the second line. The
// 0x99 at 0x0030 shows that register contents go back too.
TEST_F(RmiTest, ResetPinResetsThePoweredModule) {
    Prepare(0, "low");
    EXPECT_EQ(Next(), kAttnLow);
    ASSERT_TRUE(bench_->WriteRegisters(0x0030, {0x99}));
    ASSERT_EQ(Ask("target=0 rmi wr=0019 rd=1"),
              "<rmi><wr count=\"2\"/><rd data=\"01\" status=\"00\"/></rmi>");
    // "low" reports only the line going low.
    EXPECT_EQ(Ask("target=0 asic reset level=low output=push-pull time=10"), "<ok/>");
    EXPECT_EQ(Next(), kAttnLow);
    EXPECT_EQ(bench_->ReadRegisters(0x0030, 1), std::vector<uint8_t>{0x00});
    EXPECT_EQ(bench_->ModuleState()["resets"], "1");
}

// The line can be held by a pending status bit or by a forced assertion. Reading the status ends
// the first, and ClearAttention ends either.
TEST_F(RmiTest, AttentionLinesFollowTheConfiguredMode) {
    Prepare(0, "high,low");
    EXPECT_EQ(Next(), kAttnLow);
    ASSERT_EQ(Ask("target=0 rmi wr=0019 rd=1"),
              "<rmi><wr count=\"2\"/><rd data=\"01\" status=\"00\"/></rmi>");
    EXPECT_EQ(Next(), kAttnHigh);
    ASSERT_TRUE(bench_->RaiseInterrupts(0x1));
    EXPECT_EQ(Next(), kAttnLow);
    ASSERT_TRUE(bench_->ClearAttention());
    EXPECT_EQ(Next(), kAttnHigh);
    // Forced without setting a status bit: the read below returns 00. That also shows that the
    // ClearAttention before it dropped the bit raised earlier and did not merely release the line.
    ASSERT_TRUE(bench_->AssertAttention());
    EXPECT_EQ(Next(), kAttnLow);
    // A forced assertion holds through reading the interrupt status.
    ASSERT_EQ(Ask("target=0 rmi wr=0019 rd=1"),
              "<rmi><wr count=\"2\"/><rd data=\"00\" status=\"00\"/></rmi>");
    ASSERT_TRUE(bench_->ClearAttention());
    EXPECT_EQ(Next(), kAttnHigh);
    // Without attention reporting the bridge stays quiet.
    ASSERT_EQ(Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none"), kConfigOk);
    ASSERT_TRUE(bench_->AssertAttention());
    EXPECT_TRUE(client_.Quiet(milliseconds(50)));
    // Silence alone would also fit a line that never moved, so the module's own state confirms
    // that it is asserted and just not reported.
    EXPECT_EQ(bench_->ModuleState()["attention"], "asserted");
}

// Writing 0 to the enable register at 0x0017 does not erase what is already pending, as the status
// still reads 01. It does keep a later interrupt from moving the line, which the silence and the
// deasserted state both confirm.
TEST_F(RmiTest, DisabledInterruptDoesNotAssert) {
    Prepare(0, "high,low");
    EXPECT_EQ(Next(), kAttnLow);
    ASSERT_EQ(Ask("target=0 rmi wr=001700 wr=0019 rd=1"),
              "<rmi><wr count=\"3\"/><wr count=\"2\"/><rd data=\"01\" status=\"00\"/></rmi>");
    EXPECT_EQ(Next(), kAttnHigh);
    ASSERT_TRUE(bench_->RaiseInterrupts(0x1));
    EXPECT_TRUE(client_.Quiet(milliseconds(50)));
    EXPECT_EQ(bench_->ModuleState()["attention"], "deasserted");
}

// On this module high is the asserted level, so the line rises with an interrupt and falls when
// attention is cleared. The reported states are electrical levels, not asserted or released.
TEST_F(RmiTest, ActiveHighModuleOnAnotherTarget) {
    Prepare(3, "high");
    EXPECT_TRUE(client_.Quiet(milliseconds(30)));  // no interrupt after its power-up
    ASSERT_TRUE(bench_->RaiseInterrupts(0x1, VbenchProcess::Where(0, 3)));
    EXPECT_EQ(Next(), "<line name=\"attn\" state=\"high\" target=\"3\"/>");
    // "high" does not report the line going back low.
    ASSERT_TRUE(bench_->ClearAttention(VbenchProcess::Where(0, 3)));
    EXPECT_TRUE(client_.Quiet(milliseconds(50)));
    // A release is not reported in this mode, so silence cannot show that it happened; the level
    // is asked for directly.
    EXPECT_EQ(bench_->TargetState(VbenchProcess::Where(0, 3))["line"], "low");
}

// The interrupt status is not read here, so the power-up interrupt is still pending and only the
// loss of power can account for the line going high.
TEST_F(RmiTest, PowerOffReleasesAttention) {
    Prepare(0, "high,low");
    EXPECT_EQ(Next(), kAttnLow);
    EXPECT_EQ(Ask("target=0 power off"), kPowerOk);
    EXPECT_EQ(Next(), kAttnHigh);
}

// The wait looks at the line itself and works with attn=none, where no attention lines are
// reported. A wait that succeeds leaves no element in the reply.
TEST_F(RmiTest, WaitOnAttention) {
    Prepare(0);
    // Already low after power-up: the wait ends at once.
    EXPECT_EQ(Ask("target=0 rmi waitOn=attnLow wr=0019 rd=1"),
              "<rmi><wr count=\"2\"/><rd data=\"01\" status=\"00\"/></rmi>");
    // The step before this one read the status and released the line, so nothing ends the wait.
    // After 30 ms it fails, and the rd=1 behind it is not run.
    EXPECT_EQ(Ask("target=0 rmi waitOnTimeout=30 waitOn=attnLow rd=1"),
              "<rmi><waitOn err=\"516\" err_msg=\"attention wait timed out\"/></rmi>");
    // Raised while the bridge waits.
    ASSERT_TRUE(client_.Send("target=0 rmi waitOnTimeout=5000 waitOn=attnLow wr=0019 rd=1\n"));
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(bench_->RaiseInterrupts(0x1));
    EXPECT_EQ(Next(), "<rmi><wr count=\"2\"/><rd data=\"01\" status=\"00\"/></rmi>");
}

// The bench must pass each line on unchanged and in order, whatever its element. The list
// therefore has a long payload, a nested reply, error attributes and the unusual state "hi". All
// lines are queued before the first is read.
TEST_F(RmiTest, UnsolicitedLinesFromTheControlChannel) {
    const std::vector<std::string> lines = {
        "<packet pd=\"0102\"/>",
        "<mep pd=\"0A\"/>",
        "<ps2 pd=\"FA\"/>",
        "<acw pd=\"01\"/>",
        "<quad qd=\"" + std::string(300, 'A') + "\"/>",
        "<trace msg=\"hello bench\"/>",
        "<debug event=\"halted\" haltReason=\"stepMode\"/>",
        "<autoResponse><rmi><rd data=\"01\" status=\"00\"/></rmi></autoResponse>",
        "<packet pd=\"01\" err=\"502\" err_msg=\"parity\"/>",
        "<line name=\"attn\" state=\"hi\"/>"};
    for (const auto& line : lines) ASSERT_TRUE(bench_->SendUnsolicited(line)) << line;
    for (const auto& line : lines) EXPECT_EQ(Next(), line);
    // Replies stay in step around them.
    EXPECT_EQ(Ask(""), "<ok/>");
    // The escape ends before the l, which is no hex digit, so the text carries a single 0x01 byte.
    // The bench refuses it, as a control character has no place in a line.
    EXPECT_NE(bench_->Control("send bad\x01line"), "ok");
    EXPECT_NE(bench_->Control("send-to 5 <ok/>"), "ok");
}

// One fault setting and the full reply it should give to the fixed line sent in the test below.
struct RmiFaultCase {
    const char* name;
    const char* fault;
    std::string reply;
};

class RmiFaultTest : public RmiTest, public ::testing::WithParamInterface<RmiFaultCase> {};

// Without a fault the reply would be a wr of 4, a wr of 2 and an rd of 0A0B0102, so each expected
// text differs from that by its fault alone. The final query shows that a "once" fault is gone
// after the one transaction.
TEST_P(RmiFaultTest, ShapesTheRmiReply) {
    Prepare(2);
    ASSERT_TRUE(bench_->SetFault(GetParam().fault));
    // A fault for register transactions waits for one: other lines pass untouched.
    EXPECT_EQ(Ask(""), "<ok/>");
    EXPECT_EQ(Ask("target=2 rmi wr=00120102 wr=0010 rd=4"), GetParam().reply);
    EXPECT_EQ(bench_->Control("fault"), "ok none");
}

// Extra repeats the last element and Missing drops it; Long appends a byte EE and Short cuts the
// last byte. Mismatch answers the first write with an rd, and ErrOnStep marks the first step while
// the others still report normally. Status takes a decimal number and shows it in hex: 171 is AB.
INSTANTIATE_TEST_SUITE_P(
    Faults, RmiFaultTest,
    ::testing::Values(
        RmiFaultCase{"Extra", "once rmi-extra",
                     "<rmi><wr count=\"4\"/><wr count=\"2\"/><rd data=\"0A0B0102\" status=\"00\"/>"
                     "<rd data=\"0A0B0102\" status=\"00\"/></rmi>"},
        RmiFaultCase{"Long", "once rmi-long",
                     "<rmi><wr count=\"4\"/><wr count=\"2\"/><rd data=\"0A0B0102EE\" status=\"00\"/></rmi>"},
        RmiFaultCase{"Short", "once rmi-short",
                     "<rmi><wr count=\"4\"/><wr count=\"2\"/><rd data=\"0A0B01\" status=\"00\"/></rmi>"},
        RmiFaultCase{"Mismatch", "once rmi-mismatch",
                     "<rmi><rd data=\"00\" status=\"00\"/><wr count=\"2\"/><rd data=\"0A0B0102\" "
                     "status=\"00\"/></rmi>"},
        RmiFaultCase{"Empty", "once rmi-empty", "<rmi/>"},
        RmiFaultCase{"Missing", "once rmi-missing", "<rmi><wr count=\"4\"/><wr count=\"2\"/></rmi>"},
        RmiFaultCase{"ErrOnStep", "once rmi-err 506 bus busy",
                     "<rmi><wr count=\"4\" err=\"506\" err_msg=\"bus busy\"/><wr count=\"2\"/>"
                     "<rd data=\"0A0B0102\" status=\"00\"/></rmi>"},
        RmiFaultCase{"Status", "once rmi-status 171",
                     "<rmi><wr count=\"4\"/><wr count=\"2\"/><rd data=\"0A0B0102\" status=\"AB\"/></rmi>"}),
    [](const auto& info) { return std::string(info.param.name); });

// These faults act on the reply as a whole: err adds attributes to the rmi element and keeps its
// steps, ok replaces the reply, and silent suppresses it. Silence needs Send, since Ask would wait
// for an answer. The closing empty line shows that later replies are not shifted by the lost one.
TEST_F(RmiTest, GeneralFaultsApplyToTheContainer) {
    Prepare(2);
    ASSERT_TRUE(bench_->SetFault("once err 512 busy"));
    EXPECT_EQ(Ask("target=2 rmi wr=0010 rd=1"),
              "<rmi err=\"512\" err_msg=\"busy\"><wr count=\"2\"/><rd data=\"0A\" status=\"00\"/></rmi>");
    ASSERT_TRUE(bench_->SetFault("once ok"));
    EXPECT_EQ(Ask("target=2 rmi wr=0010 rd=1"), "<ok/>");
    ASSERT_TRUE(bench_->SetFault("once silent"));
    ASSERT_TRUE(client_.Send("target=2 rmi wr=0010 rd=1\n"));
    EXPECT_TRUE(client_.Quiet(milliseconds(50)));
    EXPECT_EQ(Ask(""), "<ok/>");
}

// The byte is added or removed before encoding, so the text stays valid base64: 41 42 43 EE gives
// QUJD7g==, and 41 42 gives QUI=.
TEST_F(RmiTest, ShapeFaultsKeepBase64) {
    Prepare(2, "none", true);
    ASSERT_TRUE(bench_->SetFault("once rmi-long"));
    EXPECT_EQ(Ask("target=2 rmi wr=0020 rd=3"),
              "<rmi><wr count=\"2\"/><rd b64=\"QUJD7g==\" status=\"00\"/></rmi>");
    ASSERT_TRUE(bench_->SetFault("once rmi-short"));
    EXPECT_EQ(Ask("target=2 rmi wr=0020 rd=3"),
              "<rmi><wr count=\"2\"/><rd b64=\"QUI=\" status=\"00\"/></rmi>");
}

// Only the end tag is lost. The line itself still ends, so the next reply arrives separately and
// intact.
TEST_F(RmiTest, MalformedContainerLosesItsEndTag) {
    Prepare(2);
    ASSERT_TRUE(bench_->SetFault("once malformed"));
    EXPECT_EQ(Ask("target=2 rmi wr=0010 rd=1"), "<rmi><wr count=\"2\"/><rd data=\"0A\" status=\"00\"/>");
    EXPECT_EQ(Ask(""), "<ok/>");
}

// Wrong counts, odd hex digits, numbers out of range and stray words must each be answered with an
// error. The search from position 0 accepts "error " only at the start of the reply.
TEST_F(RmiTest, ControlCommandsRefuseBadArguments) {
    for (const char* command :
         {"reg-read 0x10", "reg-read 0x10 5000", "reg-write 0x10 abc", "reg-write 0x10", "irq", "attn maybe",
          "page-selects 9:0", "page-selects 0:9", "module 0:x", "target 0:99", "send", "restore now"}) {
        std::string reply = bench_->Control(command);
        EXPECT_EQ(reply.rfind("error ", 0), 0u) << command << " -> " << reply;
        EXPECT_EQ(reply.find("control channel"), std::string::npos) << reply;
    }
}

// Scenario files with modules: the layout they describe, and the ones the bench refuses.

TEST(VbenchModuleScenarioTest, RegistersAndProductIdFromTheScenario) {
    // Uses a bench of its own because the layout is particular to this test. The module sits on
    // target 1 of two, which leaves target 0 empty for the checks at the end.
    VbenchScenario scenario;
    VbenchModule module;
    module.target = 1;
    module.product_id = "TM1234-567";
    module.bus_address.reset();
    module.registers = {{0x0500, {0xDE, 0xAD}}};
    module.extra = "firmware_revision = 0x21\n";
    scenario.bridges[0].targets = 2;
    scenario.bridges[0].modules = {module};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    const std::string where = VbenchProcess::Where(0, 1);
    EXPECT_EQ(bench.ReadRegisters(0x0500, 2, where), (std::vector<uint8_t>{0xDE, 0xAD}));
    // The firmware revision is query register 3, and the query base is 0 in the default layout.
    EXPECT_EQ(bench.ReadRegisters(0x0003, 1, where), std::vector<uint8_t>{0x21});
    // The build id takes the last three of the product id's ten registers.
    EXPECT_EQ(bench.ReadRegisters(0x000B, 10, where),
              (std::vector<uint8_t>{'T', 'M', '1', '2', '3', '4', '-', 0x01, 0x00, 0x00}));
    // Target 0 has no module on this bridge.
    EXPECT_EQ(bench.ModuleState(VbenchProcess::Where(0, 0)).size(), 0u);
    EXPECT_EQ(bench.Control("module 0:0"), "error no module there");
}

// Each text gets its own process, as a refused scenario ends the bench before it serves anything.
class VbenchBadModuleScenarioTest : public ::testing::TestWithParam<const char*> {};

// The exit status is checked as well as the failed start, so that a crash or a timeout cannot pass
// for a refusal.
TEST_P(VbenchBadModuleScenarioTest, EndsWithAUsageStatus) {
    VbenchProcess bench;
    EXPECT_FALSE(bench.StartWithText(GetParam()));
    EXPECT_NE(bench.error().find("exit status 2"), std::string::npos) << bench.error();
}

// Several texts sit just past a limit: target 4 follows the last number 3, two bytes at 0xFFFF
// would run beyond the 16-bit space, and the product id has eleven characters for ten registers.
// Two modules without a target key claim the same target. No name generator is given, so tests are
// numbered by position and a text inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, VbenchBadModuleScenarioTest,
    ::testing::Values(
        "[module]\n", "[bridge]\n[module]\ntarget = 4\n", "[bridge]\ntargets = 0\n",
        "[bridge]\n[module]\n[module]\n", "[bridge]\n[module]\nfunction = 0\n",
        "[bridge]\n[module]\nfunction = 0x01 interrupts=8\n", "[bridge]\n[module]\nfunction = 1 pages=2\n",
        "[bridge]\n[module]\nregisters = 0xFFFF 0102\n", "[bridge]\n[module]\nregisters = 0x10 abc\n",
        "[bridge]\n[module]\naddress_bytes = 3\n", "[bridge]\n[module]\nproduct_id = ABCDEFGHIJK\n",
        "[bridge]\n[module]\nbus_address = some\n", "[bridge]\n[module]\nattention = sideways\n",
        "[bridge]\n[module]\ncolour = blue\n", "[bridge]\nmep_tx_reply = maybe\n"));

}  // namespace
