// What each option sets, the hand-over between the numeric setters and the
// rules that tie options to the protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "interface/fake_image.h"
#include "rovindel/interface/rovindel_object.h"

namespace rovindel::test {
namespace options_test {

// Tests that set options and read back the engine's fields; no device is opened. settings()
// returns a reference into the engine, so a reference taken before an option is set shows the new
// value afterwards.
class OptionsTest : public ::testing::Test {
  protected:
    OptionsTest() : engine_(std::make_unique<FakeImage>(&image_)) {}
    TransportSettings& settings() { return engine_.flash().settings; }

    // Has to stay above engine_: the constructor hands its address to the FakeImage, and the
    // engine calls SetErrorContext on it while being built. Members are built in this order and
    // destroyed in reverse, so the state outlives the engine.
    FakeImageState image_;
    CRovindel engine_;
};

// One option, the value to set, and how to read it back. The reader takes the engine as an
// argument because each case runs on its own engine. It returns 64 bits so that unsigned fields
// and -1 both fit without change.
struct NumericCase {
    unsigned id;
    int value;
    std::function<int64_t(CRovindel&)> read;
};

// Sets each option through SetOptionAsInt and again through SetOptionAsUint and expects the same
// field value, which covers the hand-over between the two.
TEST_F(OptionsTest, NumericOptionsReachTheirFieldsThroughEitherSetter) {
    // Shorthand for the readers below. They capture it by reference, so it must live as long as
    // the table.
    auto s = [](CRovindel& e) -> TransportSettings& { return e.flash().settings; };
    // A reader turns the field back into the option's value. Options that write three fields are
    // packed into decimal digits: TARGET 2 reads as 2 * 100 + 2 * 10 + 2 = 222, so one missed
    // field changes the number. The pull-up readers invert the value and compare with exactly 0 or
    // 1, so the unset mark -1 fails in either case. Several options share a field: I2C addresses,
    // SPI modes and SMBus addresses all land in address, and the bus speeds in speed.
    const NumericCase cases[] = {
        {VOLTAGE_VDD, 1800, [&](CRovindel& e) { return s(e).vdd; }},
        {VOLTAGE_VIO, 1700, [&](CRovindel& e) { return s(e).vio; }},
        {VOLTAGE_VLED, 1600, [&](CRovindel& e) { return s(e).vled; }},
        {VOLTAGE_VTX, 5000, [&](CRovindel& e) { return s(e).vtx; }},
        {SPI_BYTEDELAY, 20, [&](CRovindel& e) { return s(e).spiByteDelay; }},
        {PREPOWERON_DELAY, 50, [&](CRovindel& e) { return s(e).prePowerOnDelayMs; }},
        {POSTPOWERON_DELAY, 60, [&](CRovindel& e) { return s(e).postPowerOnDelayMs; }},
        {ERASE_TIMEOUT, 9000, [](CRovindel& e) { return e.eraseTimeoutMs(); }},
        {BL_REFLASH_ATTN_TIMEOUT, 1100, [&](CRovindel& e) { return s(e).bootloaderAttentionTimeoutMs; }},
        {RESET_ATTN_TIMEOUT, 1200, [&](CRovindel& e) { return s(e).resetAttentionTimeoutMs; }},
        {RESET_DELAY, 30, [&](CRovindel& e) { return s(e).resetDelayMs; }},
        {ERASE_DELAY, 40, [&](CRovindel& e) { return s(e).eraseDelayMs; }},
        {TARGET, 2, [&](CRovindel& e) { return s(e).ui.target * 100 + s(e).bootloader.target * 10 + s(e).target; }},
        {ROVINDEL_OPTIONS_ATTENTION_UI, 2, [&](CRovindel& e) { return s(e).ui.attention; }},
        {ROVINDEL_OPTIONS_ATTENTION_BOOTLOADER, 1, [&](CRovindel& e) { return s(e).bootloader.attention; }},
        {ROVINDEL_OPTIONS_ATTENTION_LOCKDOWN, 0, [&](CRovindel& e) { return s(e).lockdown.attention; }},
        // The options take 0 for pull-ups on; the records hold nonzero for on.
        {PULLUP_UI, 1, [&](CRovindel& e) { return s(e).ui.pullUps == 0 ? 1 : 0; }},
        {PULLUP_BOOTLOADER, 0, [&](CRovindel& e) { return s(e).bootloader.pullUps == 1 ? 0 : 1; }},
        {PULLUP_LOCKDOWN, 1, [&](CRovindel& e) { return s(e).lockdown.pullUps == 0 ? 1 : 0; }},
        {I2C_ADDRESS_UI, 0x20, [&](CRovindel& e) { return s(e).ui.address; }},
        {I2C_ADDRESS_BOOTLOADER, 0x21, [&](CRovindel& e) { return s(e).bootloader.address; }},
        {I2C_ADDRESS_LOCKDOWN, 0x22, [&](CRovindel& e) { return s(e).lockdown.address; }},
        {I2C_SPEED, 100, [&](CRovindel& e) { return s(e).speed; }},
        {SPI_MODE_UI, 1, [&](CRovindel& e) { return s(e).ui.address; }},
        {SPI_MODE_BOOTLOADER, 2, [&](CRovindel& e) { return s(e).bootloader.address; }},
        {SPI_MODE_LOCKDOWN, 0, [&](CRovindel& e) { return s(e).lockdown.address; }},
        {SPI_SSB_UI, 0, [&](CRovindel& e) { return s(e).ui.slaveSelect; }},
        {SPI_SSB_BOOTLOADER, 0, [&](CRovindel& e) { return s(e).bootloader.slaveSelect; }},
        {SPI_BITRATE, 1000, [&](CRovindel& e) { return s(e).speed; }},
        {SMBUS_ADDRESS_UI, 0x2A, [&](CRovindel& e) { return s(e).ui.address; }},
        {SMBUS_ADDRESS_BOOTLOADER, 0x2B, [&](CRovindel& e) { return s(e).bootloader.address; }},
        {SMBUS_SPEED, 100, [&](CRovindel& e) { return s(e).speed; }},
        {HIDI2C_ADDRESS_UI, 0x15, [&](CRovindel& e) { return s(e).ui.address; }},
        {HIDI2C_ADDRESS_BOOTLOADER, 0x16, [&](CRovindel& e) { return s(e).bootloader.address; }},
        {ROVINDEL_OPTIONS_POWER_SEQUENCE, 1, [&](CRovindel& e) { return s(e).powerSequence; }},
        {ROVINDEL_OPTIONS_CONFIG_SELECTOR, 2, [&](CRovindel& e) { return s(e).configSelector; }},
        {ROVINDEL_OPTIONS_SKIP_BLOCK, 12, [&](CRovindel& e) { return s(e).skipBlock; }},
        {VOLTAGE_BSR, 1, [&](CRovindel& e) { return s(e).ui.busSelect * 100 + s(e).bootloader.busSelect * 10 + s(e).mcuIndex; }},
    };
    for (const NumericCase& c : cases) {
        for (bool viaUint : {false, true}) {
            FakeImageState image;
            // A new engine for each run, because the first bus option fixes the protocol. On a
            // shared engine the I2C cases would decide how the SPI and SMBus cases behave.
            CRovindel engine(std::make_unique<FakeImage>(&image));
            uint32_t result = viaUint ? engine.SetOptionAsUint(c.id, static_cast<unsigned>(c.value))
                                      : engine.SetOptionAsInt(c.id, c.value);
            EXPECT_EQ(result, 0u) << c.id;
            int64_t expected = c.value;
            // These two are read back as three equal digits, so the value 2 is expected as 2 * 111
            // = 222.
            if (c.id == TARGET || c.id == VOLTAGE_BSR) expected = c.value * 111;
            EXPECT_EQ(c.read(engine), expected) << "option " << c.id << (viaUint ? " via Uint" : " via Int");
        }
    }
}

TEST_F(OptionsTest, PostPowerOnDelayIsMarkedGiven) {
    EXPECT_FALSE(settings().postPowerOnDelayGiven);
    // Zero is a valid delay, so the value alone can't tell "given as 0" from "not given"; the
    // separate flag does.
    ASSERT_EQ(engine_.SetOptionAsUint(POSTPOWERON_DELAY, 0), 0u);
    EXPECT_TRUE(settings().postPowerOnDelayGiven);
}

TEST_F(OptionsTest, DefaultsWithoutAnyOption) {
    // What an engine holds before any option: protocol 1 with its address and speed already
    // active, while the per-mode records hold marks for "not set". These are 0 for the address and
    // -1 for attention, pull-ups and the block to skip, so code that reads the records has to
    // check for the mark first.
    const TransportSettings& s = settings();
    EXPECT_EQ(s.active.protocol, 1);
    EXPECT_EQ(s.active.address, 0x2C);
    EXPECT_EQ(s.speed, 400);
    EXPECT_EQ(s.vdd, 3300u);
    EXPECT_EQ(s.vtx, 0u);
    // The same value may also be set by hand through VOLTAGE_BSR, although other values above 255
    // are refused.
    EXPECT_EQ(s.mcuIndex, 0xFFFF);
    EXPECT_EQ(s.ui.address, 0);
    EXPECT_EQ(s.ui.attention, -1);
    EXPECT_EQ(s.ui.pullUps, -1);
    EXPECT_EQ(s.skipBlock, -1);
    EXPECT_TRUE(s.reportProgress);
    EXPECT_TRUE(s.omitLockdown);
    EXPECT_TRUE(s.hidBackFingerMode);
    EXPECT_TRUE(engine_.powerOffOnExit());
    EXPECT_EQ(engine_.eraseTimeoutMs(), 3000u);
    // Protocol 1 is only a default at this point; an option may still choose another one.
    EXPECT_FALSE(engine_.protocolFixed());
}

TEST_F(OptionsTest, UnsignedProtocolIsHandedOverAndSelectsSpiWithItsDefaults) {
    // Choosing a protocol also replaces the defaults of the bus: the speed goes from 400 to 500,
    // and the active address field now holds a mode instead of 0x2C.
    ASSERT_EQ(engine_.SetOptionAsUint(PHYSICAL_PROTOCOL, 2), 0u);
    EXPECT_EQ(settings().active.protocol, 2);
    EXPECT_TRUE(engine_.protocolFixed());
    EXPECT_EQ(settings().active.address, 3);  // SPI mode
    EXPECT_EQ(settings().active.slaveSelect, 1);
    EXPECT_EQ(settings().speed, 500);
    EXPECT_EQ(settings().spiByteDelay, 100u);
    // The mark for "not set" changes with the protocol. For I2C it is 0, but 0 is a mode that
    // SPI_MODE_LOCKDOWN accepts, so SPI has to use -1.
    EXPECT_EQ(settings().ui.address, -1);
    EXPECT_EQ(settings().addressSize, 2);
}

TEST_F(OptionsTest, TheBooleanSetterDoesNotHandOver) {
    EXPECT_EQ(engine_.SetOptionAsBool(I2C_SPEED, true), 7u);
    EXPECT_STREQ(engine_.GetErrorMessage(7), "Option is unsupported\n");
    // The hand-over runs only between the signed and unsigned setters. A boolean option sent to
    // the unsigned one is unsupported too, and its setting stays at the default.
    EXPECT_EQ(engine_.SetOptionAsUint(REPRORT_PROGRESS, 0), 7u);
    EXPECT_TRUE(settings().reportProgress);
    // The pointer is null, yet the answer is 7 and not 3: an id that this setter doesn't know is
    // reported first.
    EXPECT_EQ(engine_.SetOption(VOLTAGE_VDD, nullptr), 7u);
}

TEST_F(OptionsTest, TheFirstOptionNamingAProtocolFixesIt) {
    // An address for I2C is enough to fix protocol 1. The later request for protocol 2 returns 0
    // but changes nothing in use; only lastProtocol() shows that it was made.
    ASSERT_EQ(engine_.SetOptionAsInt(I2C_ADDRESS_UI, 0x20), 0u);
    ASSERT_EQ(engine_.SetOptionAsInt(PHYSICAL_PROTOCOL, 2), 0u);
    EXPECT_EQ(settings().active.protocol, 1);
    EXPECT_EQ(settings().ui.address, 0x20);
    EXPECT_EQ(engine_.lastProtocol(), 2);
}

TEST_F(OptionsTest, FamilyDefaultsComeOnceSoTheOrderOfOptionsDoesNotMatter) {
    // The first option that names the bus loads the family defaults and then stores its own value
    // over them. If PHYSICAL_PROTOCOL loaded them again, the speed would fall back from 100 to 400
    // and the bootloader address would be lost.
    ASSERT_EQ(engine_.SetOptionAsInt(I2C_SPEED, 100), 0u);
    ASSERT_EQ(engine_.SetOptionAsInt(I2C_ADDRESS_BOOTLOADER, 0x2D), 0u);
    ASSERT_EQ(engine_.SetOptionAsInt(PHYSICAL_PROTOCOL, 1), 0u);
    EXPECT_EQ(settings().speed, 100);
    EXPECT_EQ(settings().bootloader.address, 0x2D);
}

TEST_F(OptionsTest, AnUndefinedProtocolIsRefusedAndTheEngineKeepsI2c) {
    EXPECT_EQ(engine_.SetOptionAsInt(PHYSICAL_PROTOCOL, 5), 1u);
    EXPECT_STREQ(engine_.GetErrorMessage(1), "Undefined physical protocol\n");
    EXPECT_EQ(settings().active.protocol, 1);
    // A refused protocol must not count as the first one named, or the valid choice at the end of
    // this test would be ignored.
    EXPECT_FALSE(engine_.protocolFixed());
    // A bus option after it cannot fix a protocol either, and says so.
    EXPECT_EQ(engine_.SetOptionAsInt(SPI_MODE_UI, 0), 1u);
    // On a new engine the same SPI option succeeds and selects SPI. Here the undefined protocol
    // still stands in the way, so the option fails with 1 and I2C stays active.
    EXPECT_EQ(settings().active.protocol, 1);
    // A defined protocol afterwards is taken.
    EXPECT_EQ(engine_.SetOptionAsInt(PHYSICAL_PROTOCOL, 6), 0u);
    EXPECT_EQ(settings().active.protocol, 6);
}

TEST_F(OptionsTest, PsTwoTurboImpliesPsTwo) {
    // Needs no PHYSICAL_PROTOCOL before it; the option itself selects protocol 3.
    ASSERT_EQ(engine_.SetOptionAsBool(PS2_TURBO, true), 0u);
    EXPECT_EQ(settings().active.protocol, 3);
    EXPECT_TRUE(settings().ps2Turbo);
}

TEST_F(OptionsTest, BooleanOptions) {
    // This option and FLASH_BLL can only be switched on: false is accepted with 0 but does
    // nothing, whether it comes before or after true. The other boolean options below that are
    // given false do act on it.
    ASSERT_EQ(engine_.SetOptionAsBool(PREEMPTUIENTRY, true), 0u);
    ASSERT_EQ(engine_.SetOptionAsBool(PREEMPTUIENTRY, false), 0u);
    EXPECT_TRUE(settings().preemptUiEntry);  // false leaves the earlier setting
    ASSERT_EQ(engine_.SetOptionAsBool(FLASH_BLL, false), 0u);
    EXPECT_FALSE(settings().flashBootloaderLoader);
    ASSERT_EQ(engine_.SetOptionAsBool(FLASH_BLL, true), 0u);
    ASSERT_EQ(engine_.SetOptionAsBool(FLASH_BLL, false), 0u);
    EXPECT_TRUE(settings().flashBootloaderLoader);
    // Not a flag of its own: false is stored as selector 3, in the field that
    // ROVINDEL_OPTIONS_CONFIG_SELECTOR also writes.
    ASSERT_EQ(engine_.SetOptionAsBool(ROVINDEL_OPTIONS_DISPLAY_CONFIG, false), 0u);
    EXPECT_EQ(settings().configSelector, 3);
    ASSERT_EQ(engine_.SetOptionAsBool(POWEROFF_ONEXIT, false), 0u);
    EXPECT_FALSE(engine_.powerOffOnExit());
    ASSERT_EQ(engine_.SetOptionAsBool(CALCULATE_CRC, true), 0u);
    EXPECT_TRUE(engine_.calculateCrc());
    // On by default, like power-off on exit and the back finger mode, so these are tested with
    // false to make the change visible.
    ASSERT_EQ(engine_.SetOptionAsBool(OMIT_LOCKDOWN, false), 0u);
    EXPECT_FALSE(settings().omitLockdown);
    ASSERT_EQ(engine_.SetOptionAsBool(ROVINDEL_OPTIONS_INSYSTEM, true), 0u);
    EXPECT_TRUE(settings().inSystem);
    ASSERT_EQ(engine_.SetOptionAsBool(ROVINDEL_OPTIONS_LUME_CONNECTION, true), 0u);
    EXPECT_TRUE(engine_.flash().remoteClient);
    ASSERT_EQ(engine_.SetOptionAsBool(ROVINDEL_OPTIONS_EXIT_AFTER_RESET, true), 0u);
    EXPECT_TRUE(settings().keepMode);
    ASSERT_EQ(engine_.SetOptionAsBool(ROVINDEL_OPTIONS_SKIP_STATUS_CHECK, true), 0u);
    EXPECT_TRUE(settings().skipStatusCheck);
    ASSERT_EQ(engine_.SetOptionAsBool(ROVINDEL_OPTIONS_HID_BACK_FINGER_MODE, false), 0u);
    EXPECT_FALSE(settings().hidBackFingerMode);
}

TEST_F(OptionsTest, BlockTransfersByBytesOrBlocksNeverGiveZeroBlocks) {
    // One byte limit gives two counts, for firmware and for configuration blocks: 52 bytes hold 10
    // of the first but only 8 of the second.
    ASSERT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BYTES, 52), 0u);
    EXPECT_TRUE(settings().bulk);
    EXPECT_EQ(settings().firmwareBlocksPerTransaction, 10u);
    EXPECT_EQ(settings().configBlocksPerTransaction, 8u);
    ASSERT_EQ(engine_.SetOptionAsBool(ROVINDEL_OPTIONS_TEST_FLASHCOMMAND_STATUS, true), 0u);
    // The same 52 bytes are set again after the status option, which lowers the counts from 10 to
    // 7 and from 8 to 6. Whoever changes the calculation has to keep both cases.
    ASSERT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BYTES, 52), 0u);
    EXPECT_EQ(settings().firmwareBlocksPerTransaction, 7u);
    EXPECT_EQ(settings().configBlocksPerTransaction, 6u);
    // The smallest accepted limit: 7 still gives one configuration block, while 6 is refused with
    // 3 rather than giving a count of zero that no transfer could advance with.
    ASSERT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BYTES, 7), 0u);
    EXPECT_EQ(settings().configBlocksPerTransaction, 1u);
    EXPECT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BYTES, 6), 3u);
    // A count given in blocks goes to the firmware side as it is; the configuration count still
    // reads 1.
    ASSERT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BLOCK, 4), 0u);
    EXPECT_EQ(settings().firmwareBlocksPerTransaction, 4u);
    EXPECT_EQ(settings().configBlocksPerTransaction, 1u);
    EXPECT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BLOCK, 0), 3u);
    EXPECT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BLOCK, -3), 3u);
    // Neither refused value touched the count of 4 set before.
    EXPECT_EQ(settings().firmwareBlocksPerTransaction, 4u);
}

TEST_F(OptionsTest, ValuesThatWouldIndexPastATableAreRefused) {
    // Values just outside each range. The bus select values have to be checked before they are
    // narrowed to sixteen bits: 0x10000 would become 0 and -1 would become 0xFFFF, and both of
    // those would pass. Selector and locale are refused at 4 and at -1.
    const std::pair<unsigned, int> refused[] = {
        {VOLTAGE_BSR, 256}, {VOLTAGE_BSR, -1}, {VOLTAGE_BSR, 0x10000}, {ROVINDEL_OPTIONS_CONFIG_SELECTOR, 4},
        {ROVINDEL_OPTIONS_CONFIG_SELECTOR, -1}, {ROVINDEL_OPTIONS_LOCALE, 4}, {ROVINDEL_OPTIONS_LOCALE, -1},
    };
    for (auto [id, value] : refused) {
        EXPECT_EQ(engine_.SetOptionAsInt(id, value), 3u) << id << " " << value;
        EXPECT_STREQ(engine_.GetErrorMessage(3), "Invalid parameter value\n");
    }
    // The fields keep their defaults after all the refusals, and the double's locale is still -1,
    // so a bad locale is stopped before it reaches the image object.
    EXPECT_EQ(settings().mcuIndex, 0xFFFF);
    EXPECT_EQ(settings().configSelector, 0);
    EXPECT_EQ(image_.locale, -1);
    // 0xFFFF is the one value above 255 that is taken, because it is the default mark and a host
    // must be able to set it back.
    EXPECT_EQ(engine_.SetOptionAsInt(VOLTAGE_BSR, 0xFFFF), 0u);
}

TEST_F(OptionsTest, LocaleGoesToTheImageObject) {
    ASSERT_EQ(engine_.SetOptionAsInt(ROVINDEL_OPTIONS_LOCALE, 2), 0u);
    EXPECT_EQ(image_.locale, 2);
}

TEST_F(OptionsTest, SerialNumberHandleAndTexts) {
    // The number is kept as decimal text, sign included.
    ASSERT_EQ(engine_.SetOptionAsInt(SERIAL_NUMBER, -12), 0u);
    EXPECT_EQ(engine_.flash().serialNumber, "-12");
    ASSERT_EQ(engine_.SetOptionAsUint(SERIAL_NUMBER, 4000000000u), 0u);  // handed over as a signed value
    // 4000000000 doesn't fit a signed 32-bit int and wraps to 4000000000 - 4294967296, so the
    // stored text is "-294967296". A host that passes large serial numbers gets the negative form.
    EXPECT_EQ(engine_.flash().serialNumber, std::to_string(static_cast<int>(4000000000u)));
    int controller = 0;
    ASSERT_EQ(engine_.SetOption(TPLX_HANDLE, &controller), 0u);
    // The handle is kept as the caller's own pointer, not as a copy of what it points to. Here it
    // is just the address of a local, which is enough to compare.
    EXPECT_EQ(static_cast<void*>(engine_.flash().callerHandle), static_cast<void*>(&controller));
    char text[] = "192.168.1.9";
    ASSERT_EQ(engine_.SetOption(NETWORK_ADDRESS, text), 0u);
    // Overwrites the caller's buffer after the call to prove that the engine copied the text. A
    // host may therefore free or reuse its buffer as soon as SetOption returns.
    std::strcpy(text, "changed");
    EXPECT_EQ(engine_.flash().networkAddress, "192.168.1.9");
    ASSERT_EQ(engine_.SetOption(PORT, const_cast<char*>("8080")), 0u);
    EXPECT_EQ(engine_.flash().port, "8080");
    // PORT is a known option, so the null pointer itself is refused with 3, unlike VOLTAGE_VDD
    // above, which gives 7.
    EXPECT_EQ(engine_.SetOption(PORT, nullptr), 3u);
}

}  // namespace
}  // namespace rovindel::test
