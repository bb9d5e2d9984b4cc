// The PDT scan, the bootloader identity and register map, and the geometry
// read, against the bench through the bridge and HID libraries; read counts.
#include "transport/bench_engine.h"

namespace rovindel::test {
namespace {

class PdtScanTest : public BenchEngine, public ::testing::WithParamInterface<Link> {};

TEST_P(PdtScanTest, QueryDeviceInfoFindsFunctionsAreasAndUsesTheDescribedReads) {
    Open(GetParam(), FlashScenario(GetParam(), "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = 40\n"
                                                "config_blocks = 3\n"));
    ASSERT_EQ(Run([&] { flash_->WritePageSelect(0); }), 0u) << LastError();
    BusCounts(true);
    ASSERT_EQ(Run([&] { EXPECT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    // The scan: two entries and the zero entry that ends the table, the boot ID,
    // device status, block size, product properties and the boot ID again; then
    // interrupt status, device status, flash properties and the block information.
    EXPECT_EQ(BusCounts()["reads"], 12u);
    EXPECT_TRUE(flash_->f01.found());
    EXPECT_TRUE(flash_->f34.found());
    EXPECT_EQ(flash_->bootloaderVersion, 5);
    EXPECT_EQ(flash_->blockSize, 16);
    EXPECT_EQ(flash_->registers.blockData, kF34Data + 2);
    EXPECT_EQ(flash_->registers.flashCommand, kF34Data + 2 + 16);
    EXPECT_EQ(flash_->registers.flashStatus, kF34Data + 2 + 16);
    EXPECT_EQ(flash_->registers.deviceStatus, kF01Data);
    EXPECT_EQ(flash_->registers.interruptStatus, kF01Data + 1);
    ASSERT_EQ(flash_->areas.size(), 2u);
    EXPECT_EQ(flash_->FindFlashArea(5)->blockCount, 40);
    EXPECT_EQ(flash_->FindFlashArea(0)->blockCount, 3);
    EXPECT_EQ(flash_->CurrentArea()->type, 0);
    EXPECT_FALSE(flash_->inBootloader);
    EXPECT_EQ(flash_->uiBusAddress, GetParam() == Link::kI2c ? 0x2C : GetParam() == Link::kSpi ? 3 : -1);
}

INSTANTIATE_TEST_SUITE_P(Links, PdtScanTest, ::testing::Values(Link::kI2c, Link::kSpi, Link::kHidUsb),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

}  // namespace
}  // namespace rovindel::test
