// The PDT scan, the bootloader identity and register map, and the geometry
// read, against the bench through the bridge and HID libraries; read counts.
#include "transport/bench_engine.h"

namespace rovindel::test {
namespace pdt_scan_test {

// Runs the same expectations over each link, so the scan must give the same result whichever
// library carries the reads.
class PdtScanTest : public BenchEngine, public ::testing::WithParamInterface<Link> {};

TEST_P(PdtScanTest, QueryDeviceInfoFindsFunctionsAreasAndUsesTheDescribedReads) {
    Open(GetParam(), FlashScenario(GetParam(), "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = 40\n"
                                                "config_blocks = 3\n"));
    // Selected before the counters are cleared, so this call's own traffic stays out of the count
    // below.
    ASSERT_EQ(Run([&] { flash_->WritePageSelect(0); }), 0u) << LastError();
    // Called for its reset; the counts it returns are dropped.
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
    // With version 5 the block data starts two registers into the data range, at 0x32. The command
    // follows the 16 data bytes, at 0x42, and shares its address with the status.
    EXPECT_EQ(flash_->registers.blockData, kF34Data + 2);
    EXPECT_EQ(flash_->registers.flashCommand, kF34Data + 2 + 16);
    EXPECT_EQ(flash_->registers.flashStatus, kF34Data + 2 + 16);
    EXPECT_EQ(flash_->registers.deviceStatus, kF01Data);
    EXPECT_EQ(flash_->registers.interruptStatus, kF01Data + 1);
    // Fatal on a mismatch, because the lookups below dereference their result. Type 5 is the
    // firmware area and type 0 the configuration area, as their block counts of 40 and 3 show.
    ASSERT_EQ(flash_->areas.size(), 2u);
    EXPECT_EQ(flash_->FindFlashArea(5)->blockCount, 40);
    EXPECT_EQ(flash_->FindFlashArea(0)->blockCount, 3);
    EXPECT_EQ(flash_->CurrentArea()->type, 0);
    EXPECT_FALSE(flash_->inBootloader);
    // The reported address depends on the link: 0x2C over I2C, 3 over SPI, and -1 over HID, which
    // has no bus address.
    EXPECT_EQ(flash_->uiBusAddress, GetParam() == Link::kI2c ? 0x2C : GetParam() == Link::kSpi ? 3 : -1);
}

// Test names get the link's name as a suffix instead of an index, so a failure says which link it
// came from.
INSTANTIATE_TEST_SUITE_P(Links, PdtScanTest, ::testing::Values(Link::kI2c, Link::kSpi, Link::kHidUsb),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

}  // namespace
}  // namespace rovindel::test

namespace rovindel::test {
namespace pdt_scan_test {

class PdtMapTest : public BenchEngine {
  protected:
    // Folds both ways of failing into one number: an error the engine throws comes first,
    // otherwise the value it returned, and 0 means success. The two texts are joined as they are,
    // so each non-empty one has to end with a newline.
    uint32_t Query(const std::string& flashKeys, const std::string& moduleExtra = {}) {
        orvane::test::VbenchScenario scenario = FlashScenario(Link::kI2c, flashKeys + moduleExtra);
        Open(Link::kI2c, scenario, 0);
        uint32_t result = 0;
        uint32_t thrown = Run([&] { result = flash_->QueryDeviceInfo(); });
        return thrown != 0 ? thrown : result;
    }
};

TEST_F(PdtMapTest, VersionSixPlacesDataCommandAndStatusApart) {
    ASSERT_EQ(Query("bootloader_version = 6\nblock_size = 32\n"), 0u) << LastError();
    EXPECT_EQ(flash_->bootloaderVersion, 6);
    EXPECT_EQ(flash_->blockSize, 32);
    EXPECT_EQ(flash_->registers.flashProperties, kF34Query + 1);
    EXPECT_EQ(flash_->registers.blockSize, kF34Query + 2);
    // Data, command and status lie at 0x31, 0x32 and 0x33. The block size of 32 does not move
    // them, whereas in the older map the command address grows with it.
    EXPECT_EQ(flash_->registers.blockData, kF34Data + 1);
    EXPECT_EQ(flash_->registers.flashCommand, kF34Data + 2);
    EXPECT_EQ(flash_->registers.flashStatus, kF34Data + 3);
}

TEST_F(PdtMapTest, ABootIdWithoutADigitKeepsTheOlderMap) {
    ASSERT_EQ(Query("boot_id = 0158\nblock_size = 8\n"), 0u) << LastError();
    // The unknown version is kept as -1, and the addresses follow the version 5 rule: data at 0x32
    // and the command 8 bytes later, at 0x3A.
    EXPECT_EQ(flash_->bootloaderVersion, -1);
    EXPECT_EQ(flash_->registers.blockData, kF34Data + 2);
    EXPECT_EQ(flash_->registers.flashCommand, kF34Data + 2 + 8);
}

TEST_F(PdtMapTest, AllThreeOptionalConfigurationsGiveFiveAreasInTheirOrder) {
    ASSERT_EQ(Query("permanent_config_blocks = 2\nbootloader_config_blocks = 3\ndisplay_config_blocks = 4\n"
                    "firmware_blocks = 50\nconfig_blocks = 5\n"),
              0u)
        << LastError();
    ASSERT_EQ(flash_->areas.size(), 5u);
    // The order is part of the check: firmware (5) and configuration (0) come first, then the
    // permanent, bootloader and display configurations as 1, 2 and 3. Each count differs, so
    // swapped areas would show.
    const int32_t types[5] = {5, 0, 1, 2, 3};
    const uint16_t counts[5] = {50, 5, 2, 3, 4};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(flash_->areas[i].type, types[i]);
        EXPECT_EQ(flash_->areas[i].blockCount, counts[i]);
        EXPECT_EQ(flash_->areas[i].blockSize, 16);
    }
}

TEST_F(PdtMapTest, QueryFourAddsTheGuestCodeArea) {
    ASSERT_EQ(Query("bootloader_version = 6\nguest_code_blocks = 7\n"), 0u) << LastError();
    // Checked fatally before the next line dereferences the optional.
    ASSERT_TRUE(flash_->FindFlashArea(4).has_value());
    EXPECT_EQ(flash_->FindFlashArea(4)->blockCount, 7);
}

TEST_F(PdtMapTest, AnEmptyFirstEntryFindsNothingAndFailsWith53) {
    // The six zero bytes overwrite the first table entry at 0xE9. The scan takes a zero entry as
    // the end of the table, so it stops before it sees either function.
    EXPECT_EQ(Query("", "registers = 0xE9 000000000000\n"), 53u);
    EXPECT_EQ(LastError(), "Bootloader F01 page description table not found.\n");
}

TEST_F(PdtMapTest, ABlockSizeOfZeroIsRefused) {
    EXPECT_EQ(Query("block_size = 0\n"), 65u);
    EXPECT_EQ(LastError(), "The device reports a flash block size of 0\n");
    // The refusal comes before any area is recorded, so no area with a zero block size is left
    // behind.
    EXPECT_TRUE(flash_->areas.empty());
}

TEST_F(PdtMapTest, ProductPropertiesBitTwoMarksAMultiMcuModuleAndItsBusSelectRegister) {
    // The value 4 has only bit two set. The second key gives register 0xEF a value for the
    // bus-select check.
    ASSERT_EQ(Query("", "product_properties = 4\nregisters = 0xEF 20\n"), 0u) << LastError();
    EXPECT_TRUE(flash_->multiMcu);
    EXPECT_TRUE(flash_->hasBusSelectRegister);
    EXPECT_FALSE(flash_->mcuSlave);
}

}  // namespace
}  // namespace rovindel::test
