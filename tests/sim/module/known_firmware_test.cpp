// The "known_firmware" key: a scenario takes it with a 4-byte tail and a build
// number, and refuses it without them.

#include <gtest/gtest.h>

#include <string>

#include "support/vbench_process.h"

namespace known_firmware_test {

TEST(KnownFirmwareScenarioTest, TakesATailAndABuildAndRefusesTheRest) {
    const struct {
        const char* value;
        bool taken;
    } cases[] = {
        {"bec5ccd3 build=1526901", true},
        {"bec5ccd3 build=1526901 firmware_id=NEW-FW", true},
        {"bec5ccd3", false},                               // no build
        {"bec5cc build=1", false},                         // a tail of 3 bytes
        {"bec5ccd3 build=16777216", false},                // above 24 bits
        {"bec5ccd3 build=1 firmware_id=", false},          // an empty id
        {"bec5ccd3 build=1 firmware_id=12345678901234567", false},  // 17 characters
        {"bec5ccd3 build=1 colour=red", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        orvane::test::VbenchProcess bench;
        EXPECT_EQ(bench.StartWithText(std::string("[bridge]\n[module]\nknown_firmware = ") + c.value + "\n"), c.taken);
    }
}

}  // namespace known_firmware_test
