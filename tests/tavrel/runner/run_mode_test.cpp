// The rule that keeps a module that runs no firmware from being tested, over
// every device status a module can show and a status that could not be read.
#include "tavrel/runner/run_mode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace run_mode_test {

TEST(RunModeTest, OnlyAModuleWhoseStatusShowsItsFirmwareRunningIsTested) {
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const auto status = static_cast<uint8_t>(value);
        const std::string why = NotRunningFirmware(status);
        if ((status & 0x40) == 0) {
            EXPECT_EQ(why, "");
            continue;
        }
        const char* check = "";
        switch (status & 0x0F) {
            case 4: check = ", configuration CRC failed"; break;
            case 5: check = ", firmware CRC failed"; break;
            case 6: check = ", CRC in progress"; break;
            case 7: check = ", guest code CRC failed"; break;
            default: break;
        }
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "it is in its bootloader (device status 0x%02X%s) and runs no firmware; a run with the flash "
                      "step writes its firmware whole",
                      value, check);
        EXPECT_EQ(why, expected);
    }
    EXPECT_EQ(NotRunningFirmware(std::nullopt),
              "its device status (F$01 data 0) could not be read, so nothing shows that it runs its firmware");
}

}  // namespace run_mode_test
