// WriteLockdown's refusals come before anything reaches the device: no data,
// an old bootloader, a locked device, a block size of 0 and a partial block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovindel/flash/reflash_funcs.h"

namespace rovindel::test {
namespace lockdown_checks_test {

struct Refusal {
    int32_t version;
    bool unlocked;
    uint16_t blockSize;
    uint32_t size;  // bytes of lockdown data; 0: none
    uint32_t code;
    const char* text;
};

class LockdownChecksTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(LockdownChecksTest, IsRefusedWithoutABusAccess) {
    const Refusal r = GetParam();
    ErrorContext errors;
    ReflashFuncs flash(&errors, nullptr);  // no device library: any bus access would fail otherwise
    flash.bootloaderVersion = r.version;
    flash.unlocked = r.unlocked;
    flash.blockSize = r.blockSize;
    const std::vector<uint8_t> data(r.size, 0x5D);
    uint32_t thrown = 0;
    try {
        flash.WriteLockdown(r.size == 0 ? nullptr : data.data(), r.size);
    } catch (ERovindelError code) {
        thrown = code;
    }
    EXPECT_EQ(thrown, r.code);
    ASSERT_FALSE(errors.records.empty());
    EXPECT_EQ(errors.records.back().text, r.text);
    EXPECT_FALSE(flash.lockedDownNow);
    EXPECT_EQ(flash.unlocked, r.unlocked);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LockdownChecksTest,
    ::testing::Values(
        Refusal{5, true, 16, 0, 65, "No lockdown data."},
        Refusal{1, true, 16, 32, 16, "Bootloader lockdown command supported in V2 and newer version, saw bootloader "
                                     "version 1\n"},
        Refusal{-1, true, 16, 32, 16, "Bootloader lockdown command supported in V2 and newer version, saw bootloader "
                                      "version -1\n"},
        Refusal{5, false, 16, 32, 78, "Device is not unlocked, may be locked previously\n"},
        Refusal{5, true, 0, 32, 34, "Lockdown data of 32 bytes is not a whole number of 0-byte blocks\n"},
        Refusal{5, true, 16, 40, 34, "Lockdown data of 40 bytes is not a whole number of 16-byte blocks\n"}));

}  // namespace lockdown_checks_test
}  // namespace rovindel::test
