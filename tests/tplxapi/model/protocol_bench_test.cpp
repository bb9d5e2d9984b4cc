// The protocol objects against the virtual bench: configuration lines the
// bridge takes or refuses, and register access through a protocol's own
// transaction.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/model/controller.h"
#include "tplxapi/model/protocol_rmi4.h"
#include "tplxapi/model/protocol_settings.h"
#include "tplxapi/streams/socket/stream.h"

namespace protocol_bench_test {

// Holds the chain the tests work on: the bench process, the controller connected to it, the target
// and one protocol. Each is reached through the one before, so the members are declared in that
// order and given up in reverse.
class ProtocolOnBench : public ::testing::Test {
  protected:
    // Brings up the bench with one module on target 0 taking addresses of the width given.
    void Start(uint8_t addressBytes, uint32_t bridgeType = 18, const std::string& firmware = "1.25",
               const std::string& moduleExtra = "") {
        orvane::test::VbenchScenario scenario;
        scenario.bridges[0].bridge_type = bridgeType;
        scenario.bridges[0].firmware = firmware;
        orvane::test::VbenchModule module;
        module.target = 0;
        module.address_bytes = addressBytes;
        // The first entry puts four bytes at 0x0210 to 0x0213 and the second one byte at 0x0300.
        // Their high address bytes differ, so going from one to the other means a change of page.
        module.registers = {{0x0210, {1, 2, 3, 4}}, {0x0300, {0x55}}};
        // Forty registers from 0x0400 to 0x0427 hold 0x80 to 0xA7. No value occurs twice, so a
        // byte read from the wrong place shows up.
        for (int i = 0; i < 40; ++i) {
            module.registers.push_back({static_cast<uint16_t>(0x0400 + i), {static_cast<uint8_t>(0x80 + i)}});
        }
        module.extra = moduleExtra;
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        auto stream = std::make_unique<CTplxOverSocket>();
        // The port is known only once the bench has started, so the address cannot be put together
        // earlier.
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        // release() ends the test's ownership of the stream; nothing in this fixture deletes it
        // afterwards.
        controller_ = std::make_unique<CTplxStreamBasedController>(stream.release(), true);
        ASSERT_EQ(controller_->Connect(), ESuccess) << controller_->GetErrorString();
        tIdentify record{};
        ASSERT_EQ(controller_->Identify(&record, sizeof(record)), ESuccess);
        ITplxTarget* target = nullptr;
        ASSERT_EQ(controller_->CreateTarget(&target, 0), ESuccess);
        target_.reset(target);
    }
    // The settings go first: Base64SettingOff installs a pointer to a local of its own body, which
    // must not be left for the next test. Protocol, target and controller then follow in the
    // reverse order of their making.
    void TearDown() override {
        SetProtocolSettings(nullptr);
        protocol_.reset();
        target_.reset();
        controller_.reset();
    }
    // The types used here are 1 for SMBus, 2 for I2C, 3 for SPI and 12 for HID over I2C. The
    // object made belongs to protocol_ and replaces an earlier one.
    void MakeProtocol(uint32_t type) {
        ITplxProtocol* made = nullptr;
        ASSERT_EQ(target_->CreateProtocol(&made, type), ESuccess);
        protocol_.reset(made);
    }
    // The result of the cast is dereferenced unchecked, so MakeProtocol must have succeeded before
    // this is called.
    ITplxRmi4Protocol& Rmi4() { return *dynamic_cast<ITplxRmi4Protocol*>(protocol_.get()); }
    std::string Error() { return controller_->GetErrorString(); }

    orvane::test::VbenchProcess bench_;
    std::unique_ptr<CTplxStreamBasedController> controller_;
    std::unique_ptr<ITplxTarget> target_;
    std::unique_ptr<ITplxProtocol> protocol_;
};

TEST_F(ProtocolOnBench, I2cConfigurationAndRegisters) {
    Start(1);
    MakeProtocol(2);
    // By number these are pull-ups (0 means yes), attention (1 means low), speed and post-reset
    // delay. They end up as name=value pairs of the configuration line in the order of the calls.
    ASSERT_EQ(protocol_->SetConfigurationParameter(2u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(4u, uint32_t{1}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(11u, uint32_t{20}), ESuccess);
    ASSERT_EQ(protocol_->Configure(), ESuccess) << Error();
    auto state = bench_.TargetState();
    EXPECT_EQ(state["bus"], "rmi-i2c");
    EXPECT_EQ(state["base64"], "yes");  // a type 18 bridge with firmware 1.25
    EXPECT_EQ(state["attn"], "low");
    // Power is switched on after the bus is configured and before the first register access; the
    // SPI and SMBus tests keep the same order.
    ASSERT_EQ(target_->PowerOn(), ESuccess) << Error();

    unsigned char data[4] = {};
    ASSERT_EQ(Rmi4().Read(data, 4u, uint16_t{0x0210}), ESuccess) << Error();
    EXPECT_EQ(std::vector<unsigned char>(data, data + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    ASSERT_EQ(Rmi4().Read(data, uint16_t{0x0300}), ESuccess) << Error();
    EXPECT_EQ(data[0], 0x55);

    const unsigned char bytes[] = {9, 8};
    // The write starts one register into the block, so 1 2 3 4 becomes 1 9 8 4: the bytes on both
    // sides must survive.
    ASSERT_EQ(Rmi4().Write(bytes, 2u, uint16_t{0x0211}), ESuccess) << Error();
    ASSERT_EQ(Rmi4().Read(data, 4u, uint16_t{0x0210}), ESuccess) << Error();
    EXPECT_EQ(std::vector<unsigned char>(data, data + 4), (std::vector<unsigned char>{1, 9, 8, 4}));

    // After a module reset (page 0 again) the next access selects its page.
    ASSERT_TRUE(bench_.ResetModule());
    data[0] = 0;
    ASSERT_EQ(Rmi4().Read(data, uint16_t{0x0300}), ESuccess) << Error();
    EXPECT_EQ(data[0], 0x55);

    ASSERT_EQ(protocol_->Deconfigure(), ESuccess) << Error();
    EXPECT_EQ(bench_.TargetState()["bus"], "none");
    // The list is kept: configuring again needs no new settings.
    ASSERT_EQ(protocol_->Configure(), ESuccess) << Error();
    EXPECT_EQ(bench_.TargetState()["bus"], "rmi-i2c");
}

TEST_F(ProtocolOnBench, SpiConfigurationAndRegisters) {
    // This module takes two-byte addresses, where the I2C tests use one byte.
    Start(2);
    MakeProtocol(3);
    // The bool form means what it says, true for yes, while the numeric form used in the I2C test
    // takes 0 for yes.
    ASSERT_EQ(protocol_->SetConfigurationParameter(2u, true), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(1u, uint32_t{3}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(0u, uint32_t{10}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(8u, uint32_t{1000000}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(4u, uint32_t{2}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(5u, uint32_t{1}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(10u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(6u, uint32_t{1}), ESuccess);
    ASSERT_EQ(protocol_->Configure(), ESuccess) << Error();
    EXPECT_EQ(bench_.TargetState()["bus"], "rmi-spi");
    // Attention value 2, set above, reads "high" in the bench state; value 1 in the I2C test reads
    // "low".
    EXPECT_EQ(bench_.TargetState()["attn"], "high");
    ASSERT_EQ(target_->PowerOn(), ESuccess) << Error();

    unsigned char data[4] = {};
    ASSERT_EQ(Rmi4().Read(data, 4u, uint16_t{0x0210}), ESuccess) << Error();
    EXPECT_EQ(std::vector<unsigned char>(data, data + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    // The cast selects the overload that takes one byte by value instead of a pointer and a count.
    ASSERT_EQ(Rmi4().Write(static_cast<unsigned char>(0x66), uint16_t{0x0300}), ESuccess) << Error();
    ASSERT_EQ(Rmi4().Read(data, uint16_t{0x0300}), ESuccess) << Error();
    EXPECT_EQ(data[0], 0x66);
}

TEST_F(ProtocolOnBench, ARefusedConfigurationGivesTheBridgesCode) {
    Start(1);
    MakeProtocol(2);
    // Without pull-ups, speed and attention the bridge refuses the line.
    ASSERT_EQ(protocol_->SetConfigurationParameter(6u, uint32_t{0}), ESuccess);
    // The number of the code is left open. What matters is that Configure fails, that the bridge's
    // text naming the parameter reaches the caller, and that the target stays unconfigured.
    const EError rc = protocol_->Configure();
    EXPECT_NE(rc, ESuccess);
    EXPECT_NE(Error().find("pull-ups"), std::string::npos) << Error();
    EXPECT_EQ(bench_.TargetState()["bus"], "none");
}

// A function and not a flag, because ProtocolSettings is filled with something to call.
bool Base64Off() {
    return false;
}

TEST_F(ProtocolOnBench, Base64SettingOff) {
    Start(1);
    // SetProtocolSettings is handed only the address, so this object has to live until the last
    // Configure of the test.
    const ProtocolSettings off{Base64Off};
    SetProtocolSettings(&off);
    // The default bridge is of type 18 with firmware 1.25, which would give this protocol
    // base64=yes. The "no" below can therefore come only from the setting.
    MakeProtocol(12);
    ASSERT_EQ(protocol_->SetConfigurationParameter(2u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(4u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol_->Configure(), ESuccess) << Error();
    EXPECT_EQ(bench_.TargetState()["base64"], "no");
}

TEST_F(ProtocolOnBench, NoBase64OnAnOlderBridge) {
    // 1.24 is one minor version below the first that gets base64, with the bridge type unchanged.
    // The configuration as a whole must still be accepted.
    Start(1, 18, "1.24");
    MakeProtocol(2);
    ASSERT_EQ(protocol_->SetConfigurationParameter(2u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(4u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol_->Configure(), ESuccess) << Error();
    EXPECT_EQ(bench_.TargetState()["base64"], "no");
    EXPECT_EQ(bench_.TargetState()["bus"], "rmi-i2c");
}

// An SMBus module behind a plain I2C configuration: registers are reached through command codes,
// also after a power cycle makes the module forget them.
TEST_F(ProtocolOnBench, SmbusProtocolReachesRegistersThroughCommandCodes) {
    // The extra line makes the module an SMBus one. The bench still reports the bus as rmi-i2c,
    // because protocol type 1 sends the plain I2C configuration.
    Start(1, 18, "1.25", "smbus = on\n");
    MakeProtocol(1);
    ASSERT_EQ(protocol_->SetConfigurationParameter(2u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(4u, uint32_t{1}), ESuccess);
    ASSERT_EQ(protocol_->SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    ASSERT_EQ(protocol_->Configure(), ESuccess) << Error();
    EXPECT_EQ(bench_.TargetState()["bus"], "rmi-i2c");
    ASSERT_EQ(target_->PowerOn(), ESuccess) << Error();
    std::vector<unsigned char> expected(40);
    for (int i = 0; i < 40; ++i) expected[i] = static_cast<unsigned char>(0x80 + i);
    // The first round starts with no command codes set up. The second starts after the power cycle
    // at the end of the first, so codes remembered from before would lead nowhere.
    for (int round = 0; round < 2; ++round) {
        // 0xEE lies outside the expected 0x80 to 0xA7, so a byte that was never stored fails the
        // comparison.
        std::vector<unsigned char> data(40, 0xEE);
        ASSERT_EQ(Rmi4().Read(data.data(), 40u, uint16_t{0x0400}, uint16_t{0x2C}), ESuccess) << Error();
        EXPECT_EQ(data, expected) << "round " << round;
        unsigned char four[4] = {};
        ASSERT_EQ(Rmi4().Read(four, 4u, uint16_t{0x0210}, uint16_t{0x2C}), ESuccess) << Error();
        EXPECT_EQ(std::vector<unsigned char>(four, four + 4), (std::vector<unsigned char>{1, 2, 3, 4}));
        // The module loses its command codes; the next reads must set them up again.
        ASSERT_EQ(target_->PowerOff(), ESuccess) << Error();
        ASSERT_EQ(target_->PowerOn(), ESuccess) << Error();
    }
}

}  // namespace
