// Entering the bootloader, flash commands that change the flash, the status
// checks and the reset check, against bench modules with bootloader versions 5,
// 6 and a version-7 boot ID, through the bridge (I2C, SPI) and HID libraries.
#include <tuple>

#include "transport/bench_engine.h"

namespace rovindel::test {
namespace bootloader_test {

using VersionCase = std::tuple<Link, int>;

// Each case is a pair of link and bootloader version, so the same path from firmware to bootloader
// and back has to hold over I2C, SPI and HID.
class EnterAndResetTest : public BenchEngine, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(EnterAndResetTest, EntersTheBootloaderAndResetsIntoTheFirmware) {
    const auto [link, version] = GetParam();
    // The block size matters to the register check below: outside version 6 the command register
    // is expected at kF34Data + 18, which is 16 bytes, or one block, past its version 6 place.
    Open(link, FlashScenario(link, "bootloader_version = " + std::to_string(version) + "\nblock_size = 16\n"));
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    EXPECT_EQ(flash_->bootloaderVersion, version);
    // Only version 6 has the map with command and status apart; 7 keeps the older one.
    EXPECT_EQ(flash_->registers.flashCommand, version == 6 ? kF34Data + 2 : kF34Data + 2 + 16);
    EXPECT_FALSE(flash_->inBootloader);

    // Two outcomes are checked apart: a nonzero value from Run means an error ended the lambda,
    // while result keeps what EnterBootloader returned. Starting at 99 exposes a call that stored
    // nothing.
    uint32_t result = 99;
    ASSERT_EQ(Run([&] { result = flash_->EnterBootloader(false); }), 0u) << LastError();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(flash_->inBootloader);
    // The library's own flag is checked against the module: bit 0x40 of the device status has to
    // be set once the bootloader runs.
    EXPECT_EQ(flash_->ReadDeviceStatus() & 0x40, 0x40);
    // Entering again finds the module there already.
    ASSERT_EQ(Run([&] { result = flash_->EnterBootloader(false); }), 0u) << LastError();
    EXPECT_EQ(result, 0u);

    ASSERT_EQ(Run([&] { result = flash_->ResetAndCheck(); }), 0u) << LastError();
    EXPECT_EQ(result, 0u) << LastError();
    EXPECT_FALSE(flash_->inBootloader);
}

INSTANTIATE_TEST_SUITE_P(VersionsAndLinks, EnterAndResetTest,
                         ::testing::Combine(::testing::Values(Link::kI2c, Link::kSpi, Link::kHidUsb),
                                            ::testing::Values(5, 6, 7)),
                         [](const auto& info) {
                             // Three links times three versions make nine cases, and gtest needs a
                             // unique name for each, so the link name alone would not do.
                             return std::string(LinkName(std::get<0>(info.param))) + "V" +
                                    std::to_string(std::get<1>(info.param));
                         });

class FlashContentTest : public BenchEngine, public ::testing::WithParamInterface<Link> {};

// Erase all leaves no valid firmware: the reset ends in the bootloader with the
// firmware check failed; writing every block back brings the firmware back.
TEST_P(FlashContentTest, EraseAndWriteChangeTheFlashAndTheResetSaysSo) {
    const Link link = GetParam();
    // These counts have to agree with the loops below, which write four firmware blocks and two
    // configuration blocks of 16 bytes.
    Open(link, FlashScenario(link, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = 4\nconfig_blocks = 2\n"));
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->EnterBootloader(false), 0u); }), 0u) << LastError();
    ASSERT_EQ(Run([&] {
                  // The ID goes out right before the erase, in the same Run, so an error while
                  // writing it ends the lambda before the erase is sent.
                  flash_->WriteBootloaderId();
                  flash_->WriteFlashCommand_EraseAll(3000, true);
              }),
              0u)
        << LastError();
    uint32_t result = 0;
    // A failed firmware check is a returned code with a recorded message, not an error through
    // Run, which still gives 0. Both values have to be looked at.
    ASSERT_EQ(Run([&] { result = flash_->ResetAndCheck(); }), 0u) << LastError();
    EXPECT_EQ(result, 14u);
    EXPECT_EQ(LastError(), " - Firmware CRC failed\n");
    EXPECT_TRUE(flash_->inBootloader);

    std::vector<uint8_t> block(16);
    ASSERT_EQ(Run([&] {
                  // EnterBootloader is called again although inBootloader is already true, because
                  // it also sends the flash enable command, and a firmware write is refused while
                  // programming is not enabled.
                  ASSERT_EQ(flash_->EnterBootloader(false), 0u);
                  // The block number is written once and then moves on with each write command,
                  // which is why the loop does not set it again.
                  flash_->WriteFlashBlockNum(0);
                  for (uint8_t i = 0; i < 4; ++i) {
                      std::fill(block.begin(), block.end(), static_cast<uint8_t>(0x10 + i));
                      flash_->WriteFlashBlockData(block.data(), 16);
                      flash_->WriteFlashCommand_Simple(2, true);
                  }
                  flash_->SelectFlashArea(0);
                  // The firmware writes have moved the block number past 0, so it has to be set
                  // back before the configuration blocks are written.
                  flash_->WriteFlashBlockNum(0);
                  for (uint8_t i = 0; i < 2; ++i) {
                      // Each block gets its own fill, 0xA0 and then 0xA1, so the read of block 1
                      // also shows that the second write did not land on the first.
                      std::fill(block.begin(), block.end(), static_cast<uint8_t>(0xA0 + i));
                      flash_->WriteFlashBlockData(block.data(), 16);
                      flash_->WriteFlashCommand_Simple(6, true);
                  }
                  // The configuration reads back through a configuration read.
                  flash_->WriteFlashBlockNum(1);
                  flash_->WriteFlashCommand_Simple(5, true);
                  // The buffer still holds 0xA1 from the last write. Without clearing it, the
                  // comparison below would pass even if the read delivered nothing.
                  std::fill(block.begin(), block.end(), 0);
                  flash_->ReadFlashBlockData(block.data(), 16);
              }),
              0u)
        << LastError();
    EXPECT_EQ(block, std::vector<uint8_t>(16, 0xA1));
    ASSERT_EQ(Run([&] { result = flash_->ResetAndCheck(); }), 0u) << LastError();
    EXPECT_EQ(result, 0u) << LastError();
    EXPECT_FALSE(flash_->inBootloader);
}

INSTANTIATE_TEST_SUITE_P(Links, FlashContentTest, ::testing::Values(Link::kI2c, Link::kSpi, Link::kHidUsb),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

class FlashFaultTest : public BenchEngine {
  protected:
    // Despite its name this stops after the device query, with the module still in UI mode when
    // its firmware is valid. Tests that need the bootloader enter it themselves. An attention of 0
    // means polling.
    void OpenInBootloader(const std::string& keys, int32_t attention) {
        Open(Link::kI2c, FlashScenario(Link::kI2c, keys), attention);
        ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    }
};

TEST_F(FlashFaultTest, ACommandThatNeverCompletesTimesOutAndBlocksTheNextEntry) {
    OpenInBootloader("flash_fault = stuck\n", 0);
    uint32_t result = 0;
    // Without attention the enable command is only waited for; its pending bits stay.
    ASSERT_EQ(Run([&] { result = flash_->EnterBootloader(true); }), 0u) << LastError();
    // The timeout of a command is thrown, so it arrives as Run's own value, 62, and the message
    // gives the command by name and number.
    EXPECT_EQ(Run([&] { flash_->WriteFlashCommand_Simple(1, true); }), 62u);
    EXPECT_EQ(LastError(), "Timeout waiting for firmware crc command (1)\n");
    // The stuck command keeps the module from going idle, so this second entry gives up after
    // writing the bootloader ID. Unlike the timeout above, that is a returned code, 10, and Run
    // stays at 0.
    ASSERT_EQ(Run([&] { result = flash_->EnterBootloader(true); }), 0u);
    EXPECT_EQ(result, 10u);
    EXPECT_EQ(LastError(), "Timeout waiting for \"idle\" after writing bootloader ID\n");
    EXPECT_FALSE(flash_->inBootloader);
}

TEST_F(FlashFaultTest, ABadStatusNamesTheCommandAndTheStatus) {
    OpenInBootloader("flash_fault = status 4\n", 1);
    // The injected status does not stop the entry itself; it shows up with the command that
    // follows.
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->EnterBootloader(false), 0u); }), 0u) << LastError();
    EXPECT_EQ(Run([&] { flash_->WriteFlashCommand_Simple(1, true); }), 57u);
    EXPECT_EQ(LastError(),
              "The firmware crc command (0x01) did not succeed - flash status reports block not erased (error 4)\n");
    // Without the check the status byte comes back as read.
    uint8_t status = 0;
    ASSERT_EQ(Run([&] { status = flash_->WriteFlashCommand_Simple(1, false); }), 0u) << LastError();
    EXPECT_EQ(status, 0xC0);  // status 4 in bits 4-6; bit 7: flash programming enabled
}

TEST_F(FlashFaultTest, VersionSixStatusCodesPastTheTablesAreUnknown) {
    // Status 40 needs the wider code field of version 6. The three bits that version 5 has for it
    // end at 7.
    OpenInBootloader("bootloader_version = 6\nflash_fault = status 40\n", 1);
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->EnterBootloader(false), 0u); }), 0u) << LastError();
    EXPECT_EQ(Run([&] { flash_->WriteFlashCommand_Simple(8, true); }), 57u);
    EXPECT_EQ(LastError(),
              "The read sensor id command (0x08) did not succeed - flash status reports unknown status (error 40)\n");
}

TEST_F(FlashFaultTest, FirmwareWriteInUiModeIsNotEnabledAndAnUndefinedCommandInTheBootloaderIsBad) {
    OpenInBootloader("", 1);
    // No entry comes first, so the module is still in UI mode. Status 2 has two meanings, and
    // inBootloader picks the text: programming not enabled here, bad command after the entry
    // below.
    EXPECT_EQ(Run([&] { flash_->WriteFlashCommand_Simple(2, true); }), 57u);
    EXPECT_EQ(LastError(), "The firmware write command (0x02) did not succeed - flash status reports flash "
                           "programming not enabled (error 2)\n");
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->EnterBootloader(false), 0u); }), 0u) << LastError();
    EXPECT_EQ(Run([&] { flash_->WriteFlashCommand_Simple(14, true); }), 57u);
    EXPECT_EQ(LastError(),
              "The undefined command (0x0E) did not succeed - flash status reports bad command (error 2)\n");
}

TEST_F(FlashFaultTest, SilentAttentionTurnsTheTransportToPolling) {
    OpenInBootloader("flash_fault = no-attention\n", 1);
    // The test depends on attention being in use at first; otherwise the 0 at the end would prove
    // nothing.
    ASSERT_NE(flash_->settings.active.attention, 0);
    // The entry that meets the silent line still fails with 62. The switch to polling helps the
    // calls after it, not this one.
    EXPECT_EQ(Run([&] { flash_->EnterBootloader(false); }), 62u);
    EXPECT_EQ(LastError(), "Timeout waiting for attn asserted after flash enable command (15)\n");
    EXPECT_TRUE(Said(" - [Warning] Switch to polling mode. Please check the attention setting"));
    EXPECT_EQ(flash_->settings.active.attention, 0);
}

TEST_F(FlashFaultTest, WithoutALineCallbackEveryWaitPolls) {
    OpenInBootloader("", 1);
    // The line callback is what attention needs: without it the bus is configured for polling.
    flash_->lineCallbackRegistered = false;
    // Clearing the callback flag alone changes nothing on the bus; the settings have to be applied
    // again for polling to take effect.
    ASSERT_EQ(Run([&] { flash_->ApplyCommunicationDetails(); }), 0u) << LastError();
    EXPECT_EQ(flash_->settings.active.attention, 0);
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->EnterBootloader(false), 0u); }), 0u) << LastError();
    ASSERT_EQ(Run([&] { flash_->WriteFlashCommand_Simple(1, true); }), 0u) << LastError();
    // Polling was chosen while configuring, not after a timeout, so the warning from the silent
    // line case must not appear.
    EXPECT_FALSE(Said("Switch to polling mode"));
}

}  // namespace
}  // namespace rovindel::test

namespace rovindel::test {
namespace bootloader_test {

class ResetWaitTest : public BenchEngine {};

TEST_F(ResetWaitTest, AResetWithoutAttentionTurnsThePollingOnWithTwoWarnings) {
    orvane::test::VbenchScenario scenario = FlashScenario(Link::kI2c, "");
    // The scenario has to be changed before Open, which is what hands it to the bench.
    scenario.bridges[0].modules[0].reset_interrupt = false;
    Open(Link::kI2c, scenario, 1);
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    ASSERT_NE(flash_->settings.active.attention, 0);
    uint32_t result = 99;
    // Silence after a reset is tolerated, unlike silence after the flash enable command: the call
    // still returns 0, leaving warnings and polling behind.
    ASSERT_EQ(Run([&] { result = flash_->ResetAndCheck(); }), 0u) << LastError();
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(Said("[Warning] Timeout waiting for attn asserted after reset command or power-on response."));
    EXPECT_TRUE(Said(" - Into polling mode. Please check the attention setting."));
    EXPECT_EQ(flash_->settings.active.attention, 0);
}

TEST_F(ResetWaitTest, KeepModeLeavesTheModuleToRestartOnItsOwn) {
    Open(Link::kI2c, FlashScenario(Link::kI2c, "firmware_valid = off\n"), 0);
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    // An invalid firmware keeps the module in its bootloader from power-up.
    EXPECT_TRUE(flash_->inBootloader);
    flash_->settings.keepMode = true;
    uint32_t result = 99;
    // With keepMode set, the invalid firmware goes unreported and the result is 0. The same call
    // without it, below, returns 14, so a 0 in this mode says nothing about the firmware.
    ASSERT_EQ(Run([&] { result = flash_->ResetAndCheck(); }), 0u) << LastError();
    EXPECT_EQ(result, 0u);
    flash_->settings.keepMode = false;
    ASSERT_EQ(Run([&] { result = flash_->ResetAndCheck(); }), 0u) << LastError();
    EXPECT_EQ(result, 14u);
    EXPECT_EQ(LastError(), " - Firmware CRC failed\n");
}

class RecordSwitchTest : public BenchEngine {};

// The image's bootloader record takes over the bus when flashing is enabled,
// and its UI record when the module is reset; after a lockdown the UI record
// serves both, and the image's UI address joins the scan's candidates.
TEST_F(RecordSwitchTest, TheImageRecordsTakeTheBusInTheirModes) {
    Open(Link::kI2c, FlashScenario(Link::kI2c, ""), 0);
    // No attention given by options: the image's records decide.
    flash_->settings.ui.attention = kNotGiven;
    flash_->settings.bootloader.attention = kNotGiven;
    // Both records start as copies of the active settings and differ just in attention, 0 for UI
    // and 1 for the bootloader, so the active value tells which one was applied.
    CommunicationDetails ui = flash_->settings.active;
    CommunicationDetails bootloader = ui;
    bootloader.attention = 1;
    flash_->imageLoaded = true;
    flash_->imageUiRecord = ui;
    flash_->imageBootloaderRecord = bootloader;
    ASSERT_EQ(Run([&] { flash_->ApplyBootloaderRecord(); }), 0u) << LastError();
    EXPECT_EQ(flash_->settings.active.attention, 1);
    // The bench's own state is compared as well, to show that the change reached the bus and not
    // just the settings.
    EXPECT_EQ(bench_.TargetState()["attn"], "high,low");
    ASSERT_EQ(Run([&] { flash_->ApplyUiRecord(); }), 0u) << LastError();
    EXPECT_EQ(flash_->settings.active.attention, 0);
    EXPECT_EQ(bench_.TargetState()["attn"], "none");

    flash_->lockedDownNow = true;
    // The new address is put in the UI record alone, so finding it active after
    // ApplyBootloaderRecord proves that the bootloader record was passed over.
    flash_->imageUiRecord->address = 0x45;
    ASSERT_EQ(Run([&] { flash_->ApplyBootloaderRecord(); }), 0u) << LastError();
    EXPECT_EQ(flash_->settings.active.address, 0x45);
    EXPECT_EQ(flash_->i2cCandidates.back(), 0x45);
    // The lockdown attention outranks the UI record, which still says 0: applying the record
    // copies the 1 into the UI settings and makes it active.
    flash_->settings.lockdown.attention = 1;
    ASSERT_EQ(Run([&] { flash_->ApplyUiRecord(); }), 0u) << LastError();
    EXPECT_EQ(flash_->settings.ui.attention, 1);
    EXPECT_EQ(flash_->settings.active.attention, 1);
    EXPECT_EQ(flash_->settings.active.address, 0x45);
}

}  // namespace
}  // namespace rovindel::test
