/*
 * Checks HidStatusToError, which turns the HID layer's status codes into the library's error
 * codes, for the codes 60000 to 60021 and for values just outside and far from that block.
 */
#include "kelvo/hid/status.h"

#include <gtest/gtest.h>

namespace status_test {

using kelvo::HidStatusToError;

TEST(HidStatusTest, EveryCodeMapsAsDocumented) {
    const std::pair<uint32_t, EError> table[] = {
        {60000, ESuccess},
        {60001, EErrorFileAccessDenied},
        {60002, EErrorGeneralError},
        {60003, EErrorResourceAllocationFailure},
        {60004, EErrorMemoryAllocation},
        {60005, EErrorAddressNotDefined},
        {60006, EErrorGeneralError},
        {60007, EErrorReadTimeout},
        {60008, EErrorWriteTimeout},
        {60009, EErrorUsbReadFailed},
        {60010, EErrorUsbWriteFailed},
        {60011, EErrorInvalidParameter},
        {60012, EErrorInvalidParameter},
        {60013, EErrorInvalidHandle},
        {60014, EErrorHostNotFound},
        {60015, EErrorNotEnoughMem},
        {60016, EErrorPacket},
        {60017, EErrorDriver},
        {60018, EErrorGeneralError},
        {60019, EErrorGeneralError},
        {60020, EErrorResponsePacket},
        {60021, EErrorGeneralError},
    };
    for (const auto& [status, error] : table) {
        EXPECT_EQ(HidStatusToError(status), error) << status;
        // Called with the enum as well, since both argument types have to give the same error.
        EXPECT_EQ(HidStatusToError(static_cast<kelvo::EHidStatus>(status)), error) << status;
    }
}

TEST(HidStatusTest, ValuesOutsideTheRangeAreGeneralErrors) {
    // 59999 and 60022 lie just outside the block. Zero is a general error too: success here is
    // 60000, not 0.
    for (uint32_t status : {0u, 1u, 59999u, 60022u, 60100u, 0xFFFFFFFFu}) {
        EXPECT_EQ(HidStatusToError(status), EErrorGeneralError) << status;
    }
}

}  // namespace
