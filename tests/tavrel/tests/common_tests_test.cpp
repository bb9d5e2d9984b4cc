// The configuration-ID, THQA and attention tests on what they can judge
// without a device: short expected data, a device that cannot be read, the
// THQA dump and the attention flags. The device paths run end to end in
// program/tavrel_run_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrel/runner/verdict.h"
#include "tavrel/tests/attention.h"
#include "tavrel/tests/config_id.h"
#include "tavrel/tests/thqa.h"

namespace common_tests_test {

// Three bytes are one short of the ID. The report names the limit rather than the unreadable
// device, so the length decides the outcome even though "UNKNOWN" could not be read either.
TEST(ConfigIdTest, ExpectedDataShorterThanTheIdFailsWithItsMessage) {
    ConfigIDTest test;
    test.SetExpectedData({0x01, 0x02, 0x03});
    testing::internal::CaptureStdout();
    EXPECT_EQ(test.Run("UNKNOWN"), kResultFail);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(test.ReportText(), "  Config ID Expected : the limit 'ID' holds 3 bytes; 4 are needed");
}

// Five bytes are given but only the first four form the expected ID, so 0x55 is missing from
// 0x01020aff.
TEST(ConfigIdTest, ADeviceThatCannotBeReadFailsQuietlyWithoutAnActualId) {
    ConfigIDTest test;
    test.SetExpectedData({0x01, 0x02, 0x0A, 0xFF, 0x55});
    testing::internal::CaptureStdout();
    EXPECT_EQ(test.Run("UNKNOWN"), kResultFail);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(test.ReportText(), "  Config ID Expected : 0x01020aff Actual : Can not get ConfigID from device ");
}

// 255 bytes is the largest size that is still too short, which pins the limit at exactly 256.
TEST(ThqaTest, ExpectedDataShorterThanTheBlobFailsWithItsMessage) {
    THQATest test;
    test.SetExpectedData(std::vector<uint8_t>(255, 0x11));
    EXPECT_EQ(test.Run("UNKNOWN"), kResultFail);
    EXPECT_EQ(test.ReportText(), "Expected THQA BLOB (limit 'Blob') holds 255 bytes; 256 are needed");
}

// With exactly 256 bytes the length is accepted, so the failure now comes from the device.
TEST(ThqaTest, ADeviceWithoutTheBlobFails) {
    THQATest test;
    test.SetExpectedData(std::vector<uint8_t>(256, 0x11));
    EXPECT_EQ(test.Run("UNKNOWN"), kResultFail);
    EXPECT_EQ(test.ReportText(), "Device does not contain THQA BLOB information");
}

TEST(ThqaTest, TheDumpHoldsSixteenBytesALineAndTheRestOnTheLast) {
    std::vector<uint8_t> bytes;
    // Multiplying by 17 repeats the hex digit, from 00 up to FF at i = 15. From i = 16 the cast
    // wraps: 272 becomes 0x10, followed by 21, 32 and 43 on the short second line.
    for (uint8_t i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(i * 17));
    EXPECT_EQ(ThqaLines(bytes),
              "        00112233445566778899AABBCCDDEEFF\n"
              "        10213243\n");
    EXPECT_EQ(ThqaLines({}), "");
}

// The flags are shared by the whole program, so the test sets both before it starts and clears
// them when done. A callback that comes while disarmed is dropped, not remembered for the next
// arming.
TEST(AttentionFlagsTest, TheCallbackMarksAttentionOnlyWhileArmed) {
    AttentionArmed() = 0;
    AttentionSeen() = 0;
    OnAttention();
    EXPECT_EQ(AttentionSeen().load(), 0);
    AttentionArmed() = 1;
    OnAttention();
    EXPECT_EQ(AttentionSeen().load(), 1);
    AttentionArmed() = 0;
    AttentionSeen() = 0;
}

}  // namespace common_tests_test
