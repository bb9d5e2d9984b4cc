// The image source line and the image-age check.
#include <gtest/gtest.h>

#include "reflash/fake_engine.h"
#include "reflash/image_checks.h"
#include "reflash/run_harness.h"

namespace reflash::test {
namespace image_checks_test {

struct AgeCase {
    const char* argument;
    int32_t threshold;
    uint32_t code;
    const char* line;
};

// Only the part after the last slash or backslash counts, and mr matches in either case. Newer is
// strict: 1526900 against 1526900 gives 88. Without digits right after MR the number is 0, so
// MR-5.img passes a threshold of -1, which -5 would not.
TEST(ImageAgeTest, TheNumberAfterMrInTheFileNameMustBeNewer) {
    const AgeCase cases[] = {
        {"/img/PR_mr1526901_x.img", 1526900, 0, ""},
        {"C:\\img\\MR1526900.img", 1526900, 88,
         "The image file (MR1526900) is out of date, should be newer than MR1526900\n"},
        {"plain.img", 1526900, 87, "No valid moraine number (MRxxxxxxx) found in image file name (plain.img)\n"},
        {"/x/MRabc.img", 1526900, 88, "The image file (MR0) is out of date, should be newer than MR1526900\n"},
        {"/MR999/plain.img", 10, 87, "No valid moraine number (MRxxxxxxx) found in image file name (/MR999/plain.img)\n"},
        {"a\\MR999\\b/MR12.img", 11, 0, ""},
        {"MR-5.img", -1, 0, ""},
        // A digit run past 32 bits names no build.
        {"MR99999999999.img", 10, 87,
         "No valid moraine number (MRxxxxxxx) found in image file name (MR99999999999.img)\n"},
        {"MR2147483647.img", 2147483646, 0, ""},
    };
    for (const AgeCase& c : cases) {
        // A new stream for each case, since Text() returns everything written since the stream was
        // opened.
        CapturedStream out;
        EXPECT_EQ(CheckImageAge(c.argument, c.threshold, out.file()), c.code) << c.argument;
        EXPECT_EQ(out.Text(), c.line) << c.argument;
    }
}

// The last argument of the recorded command tells the source: 1 for a download, 0 for a local
// file. -Moraine forces 1 even for a.img, and a single letter, as in 12a, is enough for 0.
TEST(ImageSourceTest, DigitsOnlyIsABuildNumberToDownload) {
    const std::tuple<std::vector<std::string>, std::string, int> cases[] = {
        {{"-flash", "1526901"}, "Auto download moraine 1526901\n", 1},
        {{"-flash", "/img/MR1526901.img"}, "Loacal Image file /img/MR1526901.img\n", 0},
        {{"-crc", "a.img", "-Moraine"}, "Auto download moraine a.img\n", 1},
        {{"-lockdown", "12a"}, "Loacal Image file 12a\n", 0},
    };
    for (const auto& [arguments, line, source] : cases) {
        FakeEngine fake;
        const RunOutput run = RunFake(fake, arguments);
        EXPECT_EQ(run.code, 0u);
        EXPECT_EQ(run.out.rfind(line, 0), 0u) << run.out;
        std::string command;
        for (const auto& call : fake.calls) {
            // The trailing space picks out commands recorded with arguments, such as
            // "FlashFirmwareCommand a.img 0".
            if (call.find("Command ") != std::string::npos) command = call;
        }
        // Guards the line below: on an empty string, size() - 2 wraps round and substr throws.
        ASSERT_FALSE(command.empty());
        EXPECT_EQ(command.substr(command.size() - 2), " " + std::to_string(source)) << command;
    }
}

// The check runs before the command: a stale image is never flashed.
TEST(ImageSourceTest, AFailedCheckEndsTheRunBeforeTheCommand) {
    FakeEngine fake;
    // With no engine text, the last newline in the expected output is the one the program adds
    // itself.
    fake.errorText = "";
    const RunOutput run = RunFake(fake, {"-flash", "/img/MR100.img", "-imageMoraineCheck", "true"});
    EXPECT_EQ(run.code, 88u);
    EXPECT_EQ(run.out,
              "Loacal Image file /img/MR100.img\n"
              "The image file (MR100) is out of date, should be newer than MR1526900\n\n");
    EXPECT_TRUE(fake.CallsStartingWith("FlashFirmwareCommand").empty());
    EXPECT_EQ(fake.CallsStartingWith("GetErrorMessage"), std::vector<std::string>{"GetErrorMessage 88"});

    FakeEngine number;
    EXPECT_EQ(RunFake(number, {"-flash", "/img/MR1526901.img", "-imageMoraineCheck", "true"}).code, 0u);
    FakeEngine own;
    // A number in place of true replaces the threshold 1526900: 50 is newer than 49, so the image
    // passes.
    EXPECT_EQ(RunFake(own, {"-wc", "/img/MR50.img", "-imageMoraineCheck", "49"}).code, 0u);
    FakeEngine off;
    // The last setting wins. Had the check stayed on, old.img would have ended with 87.
    EXPECT_EQ(RunFake(off, {"-flash", "old.img", "-imageMoraineCheck", "true", "-imageMoraineCheck", "false"}).code,
              0u);
    // A build number carries no MR: the check refuses it.
    FakeEngine download;
    EXPECT_EQ(RunFake(download, {"-flash", "1526999", "-imageMoraineCheck", "true"}).code, 87u);
}

}  // namespace image_checks_test
}  // namespace reflash::test
