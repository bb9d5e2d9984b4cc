// The status check and the status read after a command, without a device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovindel/flash/reflash_funcs.h"

namespace rovindel::test {
namespace flash_commands_test {

// One call of CheckFlashStatus: the raw status byte, the command it belongs to, the state that
// decides how it is read, and the expected code and full message, empty on success.
struct StatusCase {
    uint8_t status;
    uint8_t command;
    int32_t version;
    bool inBootloader;
    uint32_t result;
    const char* text;
};

TEST(CheckFlashStatusTest, PassesSuccessAndConfigReadCodeTwoAndNamesEverythingElse) {
    // Version 5 keeps the code in bits 4-6, so 0x20 is code 2; version 6 keeps it in the low bits,
    // so 0x05 is code 5 and 0x3F is 63. Version -1 is read like version 5.
    const std::vector<StatusCase> cases = {
        {0x00, 2, 5, true, 0, ""},
        {0x0F, 2, 5, true, 0, ""},  // pending bits are not the status code
        {0x20, 5, 5, true, 0, ""},
        {0x02, 5, 6, true, 0, ""},
        {0x20, 2, 5, false, 57,
         "The firmware write command (0x02) did not succeed - flash status reports flash programming not enabled "
         "(error 2)\n"},
        {0x20, 2, 5, true, 57,
         "The firmware write command (0x02) did not succeed - flash status reports bad command (error 2)\n"},
        {0x05, 3, 6, true, 57,
         "The erase all command (0x03) did not succeed - flash status reports erase key incorrect (error 5)\n"},
        {0x3F, 6, 6, true, 57,
         "The config write command (0x06) did not succeed - flash status reports unknown status (error 63)\n"},
        {0x70, 1, -1, false, 57,
         "The firmware crc command (0x01) did not succeed - flash status reports device has been reset (error 7)\n"},
    };
    for (const StatusCase& c : cases) {
        // A fresh error context for each case keeps an earlier message from being taken for this
        // one's.
        ErrorContext errors;
        ReflashFuncs flash(&errors, nullptr);
        flash.bootloaderVersion = c.version;
        flash.inBootloader = c.inBootloader;
        uint32_t result = 0;
        try {
            flash.CheckFlashStatus(c.status, c.command);
        } catch (ERovindelError code) {
            result = code;
        }
        EXPECT_EQ(result, c.result) << int(c.status) << " " << int(c.command);
        EXPECT_EQ(errors.records.empty() ? "" : errors.records.back().text, c.text);
    }
}

TEST(FinishFlashCommandTest, SkippingTheStatusCheckReadsNothing) {
    ErrorContext errors;
    ReflashFuncs flash(&errors, nullptr);
    flash.settings.skipStatusCheck = true;
    // No device is bound: any read would fail with 66.
    EXPECT_EQ(flash.FinishFlashCommand(2, true), 0);
    EXPECT_TRUE(errors.records.empty());
    // The same call now fails with 66, which proves that the 0 above came from skipping the read.
    flash.settings.skipStatusCheck = false;
    uint32_t result = 0;
    try {
        flash.FinishFlashCommand(2, true);
    } catch (ERovindelError code) {
        result = code;
    }
    EXPECT_EQ(result, 66u);
}

TEST(ConfigAreaSelectorTest, SelectorBitsByArea) {
    ErrorContext errors;
    ReflashFuncs flash(&errors, nullptr);
    const uint32_t expected[4] = {0x00, 0x20, 0x40, 0x60};
    for (int32_t area = 0; area < 4; ++area) {
        // The selector is the area shifted left by five bits: area 3 gives 3 * 32 = 0x60.
        flash.settings.configSelector = area;
        EXPECT_EQ(flash.GetConfigAreaSelector(), expected[area]);
    }
    // Selector 5 is not shifted as it stands, which would give 160; the result is 0xFF shifted by
    // five, 255 * 32 = 8160.
    flash.settings.configSelector = 5;
    EXPECT_EQ(flash.GetConfigAreaSelector(), 8160u);
    // The areas are listed out of order, so CurrentArea has to match the type and cannot use it as
    // an index.
    flash.areas = {{5, 10, 16, {}, false}, {0, 2, 16, {}, false}, {3, 1, 16, {}, false}};
    flash.SelectFlashArea(3);
    EXPECT_EQ(flash.settings.configSelector, 3);
    EXPECT_EQ(flash.CurrentArea()->type, 3);
    flash.SelectFlashArea(5);
    // Selecting area 5 resets the config selector to 0, yet the current area is 5, so the
    // selection is kept apart from the selector.
    EXPECT_EQ(flash.settings.configSelector, 0);
    EXPECT_EQ(flash.CurrentArea()->type, 5);
    // An area that is not in the list can be selected, but CurrentArea then returns null, which
    // callers have to expect.
    flash.SelectFlashArea(2);
    EXPECT_EQ(flash.CurrentArea(), nullptr);
}

}  // namespace
}  // namespace rovindel::test
