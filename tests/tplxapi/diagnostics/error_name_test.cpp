/*
 * Checks the translation of numeric error codes into enumerator names in two ways. A list of
 * sample codes is compared with exact names, mostly at the edges of the ranges, and a sweep over 0
 * to 1099 then checks only whether a code has a name at all. Codes without an enumerator must give
 * the text "EErrorUnknown", which both checks rely on.
 */
#include "tplxapi/diagnostics/error_name.h"

#include <gtest/gtest.h>

#include <string>

namespace error_name_test {

struct NameCase {
    // A plain number instead of the enum type, so that codes without an enumerator, up to
    // 0xFFFFFFFF, can be asked for too.
    uint32_t code;
    const char* name;
};

class ErrorNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ErrorNameTest, GivesTheEnumeratorName) {
    EXPECT_STREQ(ErrorName(GetParam().code), GetParam().name);
}

// The first and last code of every range, codes beside the gaps, and the gaps.
INSTANTIATE_TEST_SUITE_P(
    AllRanges, ErrorNameTest,
    ::testing::Values(NameCase{0, "ESuccess"}, NameCase{1, "EErrorNoUsb"},
                      NameCase{71, "EErrorDebuggerServerAsicHalted"},
                      NameCase{75, "EErrorHidVendorIDNotSupported"}, NameCase{76, "EErrorUnknown"},
                      NameCase{199, "EErrorUnknown"}, NameCase{200, "EErrorControllerFailure"},
                      NameCase{221, "EErrorReportMeasurementNoActivity"}, NameCase{222, "EErrorUnknown"},
                      NameCase{300, "EErrorTplxProgrammerErrorNotInProgrammingMode"},
                      NameCase{313, "EErrorTplxProgrammerErrorFlashInitializeError"},
                      NameCase{408, "EErrorTplxParameterNotImplemented"}, NameCase{409, "EErrorUnknown"},
                      NameCase{410, "EErrorTplxUnknownCommand"}, NameCase{418, "EErrorUnknown"},
                      NameCase{419, "EErrorTplxUnsupportedParameterValue"},
                      NameCase{514, "EErrorControllerSlaveMode_UnsupportedWriteRequest"},
                      NameCase{517, "EErrorAttentionNotConfigured"}, NameCase{550, "EErrorGpioTargetDoesNotSupportGpio"},
                      NameCase{553, "EErrorGpioPinNotConfiguredAsOutput"},
                      NameCase{600, "EErrorAsicDebuggerDebugModeNotEntered"},
                      NameCase{616, "EErrorAsicDebuggerResetPinNotSupported"},
                      NameCase{700, "EErrorAsicProgrammerErrorExternalFlashError"},
                      NameCase{711, "EErrorAsicProgrammerErrorReadingOscVector"}, NameCase{1000, "EErrorFrameIndex"},
                      NameCase{1009, "EErrorCommandResponseBit15OfFirstWordNotZero"},
                      NameCase{1010, "EErrorUnknown"}, NameCase{0xFFFFFFFFu, "EErrorUnknown"}));

TEST(ErrorNameTable, EveryNamedCodeIsInItsRange) {
    // 191 codes in the documented ranges; everything else is unknown.
    auto inRange = [](uint32_t c) {
        // The ranges hold 76, 22, 14, 18, 18, 4, 17, 12 and 10 codes, which add up to 191. The
        // fourth spans 20 numbers but loses 409 and 418. A new error code has to be added here as
        // well, or the sweep fails.
        return c <= 75 || (c >= 200 && c <= 221) || (c >= 300 && c <= 313) ||
               (c >= 400 && c <= 419 && c != 409 && c != 418) || (c >= 500 && c <= 517) ||
               (c >= 550 && c <= 553) || (c >= 600 && c <= 616) || (c >= 700 && c <= 711) ||
               (c >= 1000 && c <= 1009);
    };
    // The sweep runs past 1009, the last named code, so the numbers just behind it are checked as
    // unknown.
    for (uint32_t c = 0; c < 1100; ++c) {
        // Fails in both directions: for a code in range without a name and for a named code
        // outside. The std::string makes this a comparison of characters; two plain pointers would
        // be compared by address.
        EXPECT_EQ(std::string(ErrorName(c)) != "EErrorUnknown", inRange(c)) << c;
    }
}

}  // namespace
