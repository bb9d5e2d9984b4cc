// Register access with its retries, the bus set-up by protocol, power with VTX,
// the block-transfer choice and the I2C address scan, against the bench.
#include "transport/bench_engine.h"

#include <chrono>

namespace rovindel::test {
namespace bus_test {

class BusTest : public BenchEngine {};

TEST_F(BusTest, AReadThatFailsWith505TwiceThenSucceedsReturnsSuccess) {
    Open(Link::kI2c, FlashScenario(Link::kI2c, ""), 0);
    ASSERT_TRUE(bench_.SetFault("count 2 rmi-err 505"));
    uint8_t page = 0xEE;
    EXPECT_EQ(flash_->ReadRegister(0xFF, &page, 1), ESuccess);
    EXPECT_EQ(page, 0);
    // Ten refusals in a row are the answer.
    ASSERT_TRUE(bench_.SetFault("count 10 rmi-err 505"));
    EXPECT_EQ(flash_->ReadRegister(0xFF, &page, 1), 505);
    ASSERT_TRUE(bench_.SetFault("none"));
    ASSERT_TRUE(bench_.SetFault("count 1 rmi-err 504"));
    EXPECT_EQ(Run([&] { flash_->ReadPageSelect(); }), 66u);
    EXPECT_EQ(LastError(), "Tplx Error - [504] EErrorAckNotDetected\nFunction : RMIFuncs::ReadPageSelect\nReadRegister\n"
                           "\tRmiAdress:255 \n\tlength:1\n");
}

TEST_F(BusTest, TheBusIsConfiguredForTheProtocolWithAttentionReportedBothWays) {
    Open(Link::kI2c, FlashScenario(Link::kI2c, ""), 1);
    auto i2c = bench_.TargetState();
    EXPECT_EQ(i2c["bus"], "rmi-i2c");
    EXPECT_EQ(i2c["attn"], "high,low");
    EXPECT_EQ(i2c["powered"], "yes");
    EXPECT_TRUE(flash_->busConfigured);
}

// After a reset the module asserts attention and holds it until its interrupt
// status is read: the wait reads it and ends, instead of waiting for the line
// to drop by itself (the attention-deassert time-out, a second).
TEST_F(BusTest, TheWaitAfterAResetEndsWithTheModulesReport) {
    Open(Link::kI2c, FlashScenario(Link::kI2c, ""), 1);
    ASSERT_EQ(Run([&] { flash_->ReadPageDescriptionTable(true); }), 0u) << LastError();
    // The power-on report read first: the reset's assertion is a change of the line.
    ASSERT_EQ(Run([&] { flash_->ReadDeviceIntStatus(); }), 0u) << LastError();
    ASSERT_EQ(bench_.TargetState()["line"], "high");
    ASSERT_EQ(Run([&] { flash_->ResetDevice(); }), 0u) << LastError();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run([&] { flash_->WaitAfterReset(); }), 0u) << LastError();
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(spent).count(), 500);
    EXPECT_EQ(flash_->settings.active.attention, 1);
    EXPECT_FALSE(Said("Timeout waiting for attn"));
    EXPECT_FALSE(Said("ATTN not de-asserted"));
    EXPECT_EQ(bench_.TargetState()["line"], "high");
}

TEST_F(BusTest, SpiConfigurationCarriesTheModeAndNoAttentionWhenPolling) {
    Open(Link::kSpi, FlashScenario(Link::kSpi, ""), 0);
    auto spi = bench_.TargetState();
    EXPECT_EQ(spi["bus"], "rmi-spi");
    EXPECT_EQ(spi["attn"], "none");
}

TEST_F(BusTest, VtxOnABridgeWithoutPowerOnExIsSaidAndLeftOut) {
    orvane::test::VbenchScenario scenario = FlashScenario(Link::kI2c, "");
    scenario.bridges[0].bridge_type = 17;
    Open(Link::kI2c, scenario, 0);
    flash_->settings.vtx = 1800;
    ASSERT_EQ(Run([&] { flash_->PowerOn(); }), 0u) << LastError();
    EXPECT_TRUE(Said("Hbx id 0x11 or TplxApi "));
    EXPECT_TRUE(Said("does not support vtx setting"));
    EXPECT_EQ(bench_.TargetState()["vddtx"], "0");
}

TEST_F(BusTest, TddiPowerIsRefusedOnABridgeOtherThanHbx04) {
    orvane::test::VbenchScenario scenario = FlashScenario(Link::kI2c, "");
    scenario.bridges[0].bridge_type = 17;
    Open(Link::kI2c, scenario, 0);
    flash_->settings.powerSequence = 1;
    EXPECT_EQ(Run([&] { flash_->PowerOn(); }), 86u);
    EXPECT_EQ(LastError(), "Hbx id 0x11 does not support TDDI power sequence.\n");
}

TEST_F(BusTest, TddiPowerOnAnHbx04RaisesTheEnableLine) {
    Open(Link::kI2c, FlashScenario(Link::kI2c, ""), 0);
    flash_->settings.powerSequence = 1;
    ASSERT_EQ(Run([&] { flash_->PowerOn(); }), 0u) << LastError();
    EXPECT_TRUE(flash_->tddiPowered);
    EXPECT_EQ(bench_.TargetState()["powered"], "yes");
    EXPECT_EQ(flash_->PowerOff(), 0u);
    EXPECT_FALSE(flash_->tddiPowered);
}

struct ScanCase {
    uint16_t busAddress;
    bool sweep;  // found by the upward sweep, not the candidate list
};

class AddressScanTest : public BenchEngine, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(AddressScanTest, AModuleAtAnotherAddressIsFoundAndKept) {
    orvane::test::VbenchScenario scenario = FlashScenario(Link::kI2c, "");
    scenario.bridges[0].modules[0].bus_address = GetParam().busAddress;
    Open(Link::kI2c, scenario, 0);
    EXPECT_EQ(flash_->settings.active.address, GetParam().busAddress);
    char line[64];
    std::snprintf(line, sizeof line, "Find I2C Address 0x%02X by Auto-Scan", GetParam().busAddress);
    EXPECT_EQ(Said(line), GetParam().sweep);
    // The found address serves later calls.
    ASSERT_EQ(Run([&] { EXPECT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    EXPECT_EQ(flash_->uiBusAddress, GetParam().busAddress);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressScanTest, ::testing::Values(ScanCase{0x4B, false}, ScanCase{0x33, true}),
                         [](const auto& info) { return "At" + std::to_string(info.param.busAddress); });

TEST_F(BusTest, NoAnsweringAddressFailsWith73AndLeavesTheReservedAddressesAlone) {
    orvane::test::VbenchScenario scenario = FlashScenario(Link::kI2c, "");
    // Only a module at a reserved address: the sweep never probes it.
    scenario.bridges[0].modules[0].bus_address = 0x7A;
    Bind(Link::kI2c, scenario, 0);
    EXPECT_EQ(Run([&] { flash_->PowerCycleAndConfigure(); }), 73u);
    EXPECT_EQ(LastError().rfind("Function : RMIFuncs::ConfirmCommunication\nConfigI2CReg fail\n\ttarget:0 ", 0), 0u)
        << LastError();
    EXPECT_EQ(flash_->settings.active.address, 0x2C);
}

}  // namespace
}  // namespace rovindel::test
