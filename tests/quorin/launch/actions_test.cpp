// The reflash and external-tool actions with a stand-in child program that
// records the arguments it was given.
#include "quorin/launch/actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "kelvo/kelvo_test_env.h"
#include "quorin/commonlib/protocol.h"
#include "quorin/config/external_tools.h"
#include "quorin/config/reflash_settings.h"
#include "quorin/launch/process_call.h"
#include "quorin/launch/reflash_arguments.h"
#include "support/test_files.h"

namespace actions_test {

// The child is started by full path from the build's binary folder, so the tests do not depend on
// the search path or the working directory.
const std::string kChild = std::string(ORVANE_BIN_DIR) + "/quorin_child";

// The runs the child recorded, each its list of arguments.
std::vector<std::vector<std::string>> Runs(const std::string& record) {
    // Starts with one open list, and each end mark opens another, so after the last mark an empty
    // list is left over and removed at the end. The lines a, b, --end--, c, --end-- give {a, b}
    // and {c}; an empty record gives no runs. Arguments that follow the last mark without one of
    // their own are dropped.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream lines(testsupport::ReadWholeFile(record));
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "--end--") {
            runs.emplace_back();
        } else {
            runs.back().push_back(line);
        }
    }
    runs.pop_back();
    return runs;
}

// Gives each test its own folder, image file and settings with one image under ID 1. The folder is
// declared first because record and image are built from it, and members are initialized in the
// order of their declaration.
class ActionsTest : public ::testing::Test {
  protected:
    ActionsTest() {
        testsupport::WriteWholeFile(image, "image");
        settings.program = kChild;
        settings.AddImageFile(1, image.c_str());
    }
    std::string Text() const { return out.str(); }

    testsupport::TempFolder folder{"quorin-actions"};
    const std::string record = folder / "record";
    const std::string image = folder / "fw image.img";  // a blank in the path
    // Tells the child where to write its arguments. The setting lasts as long as the fixture and
    // is inherited by the processes the test starts.
    kelvotest::ScopedEnv recording{"QUORIN_CHILD_RECORD", record};
    ReflashSettings settings;
    std::ostringstream out;
};

TEST_F(ActionsTest, ReflashOverRmiI2cPassesTheDocumentedArguments) {
    commonlib::RmiI2cProtocol protocol(0x2C);
    protocol.vdd = 1800;
    const Result result = quorin::Reflash(1, settings, protocol, out);
    EXPECT_EQ(result.code, 0) << Text();
    // The blank before the line ends stands where the extra parameter would go. The path is
    // printed without quotes, so this line alone cannot show how it was split; the recorded
    // arguments below do.
    EXPECT_EQ(Text(), "Calling process [1]: " + kChild + " -i2c 0x2c -vdd 1800 -flash " + image + " \n\n");
    const std::vector<std::vector<std::string>> expected{{"-i2c", "0x2c", "-vdd", "1800", "-flash", image}};
    EXPECT_EQ(Runs(record), expected);
}

// Checks only the text that each protocol contributes; no process is started. The protocol picks
// the matching builder method through accept, so the caller needs no casts.
TEST_F(ActionsTest, EveryConnectionGivesItsOwnArguments) {
    commonlib::HidI2cProtocol hid(0x20);
    hid.vdd = 3300;
    commonlib::HidUsbProtocol usb;
    commonlib::HidI2cInsystemProtocol insystem;
    commonlib::MemoryProtocol memory(false, false);
    const std::pair<commonlib::Protocol*, const char*> cases[] = {{&hid, "-hidi2c 0x20 -vdd 3300"},
                                                                  {&usb, "-hidusb"},
                                                                  {&insystem, "-hidi2c 1 -insystem"},
                                                                  {&memory, ""}};
    for (const auto& [protocol, text] : cases) {
        // A new builder for each protocol keeps the text of one case out of the next.
        quorin::ReflashArgumentBuilder builder;
        protocol->accept(builder);
        EXPECT_EQ(builder.text(), text);
    }
}

// A configuration update replaces -flash with -wc. The quotes in the parameter group words when
// the arguments are split: "a b" arrives as one argument without its quotes, while the printed
// line keeps them.
TEST_F(ActionsTest, ConfigurationUpdateWithParameterKeepsTheImagePathWhole) {
    settings.update = ReflashSettings::UpdateConfiguration;
    settings.parameter = "-force \"a b\"";
    commonlib::HidUsbProtocol protocol;
    EXPECT_EQ(quorin::Reflash(1, settings, protocol, out).code, 0) << Text();
    EXPECT_EQ(Text(), "Calling process [1]: " + kChild + " -hidusb -wc " + image + " -force \"a b\"\n\n");
    const std::vector<std::vector<std::string>> expected{{"-hidusb", "-wc", image, "-force", "a b"}};
    EXPECT_EQ(Runs(record), expected);
}

TEST_F(ActionsTest, RetriesUpToTheCountAndStopsAtTheFirstSuccess) {
    commonlib::RmiI2cProtocol protocol(0x2C);
    settings.retryCount = 3;
    {
        // The inner scope ends this failing setting before the second half sets up its own.
        kelvotest::ScopedEnv failing("QUORIN_CHILD_EXIT", "1");
        const Result result = quorin::Reflash(1, settings, protocol, out);
        EXPECT_EQ(result.code, 1008);
        EXPECT_EQ(std::string(result.message), "executable returns error");
        // The retry count is the total number of runs, not the number of extra ones: 3 means three
        // starts, all recorded.
        EXPECT_EQ(Runs(record).size(), 3u);
        for (const char* line : {"Calling process [1]: ", "Calling process [2]: ", "Calling process [3]: "}) {
            EXPECT_NE(Text().find(line), std::string::npos) << line;
        }
        size_t failures = 0;
        // Counts the failure lines by searching again from one character past the last hit.
        // Without the ++at the search would find the same line for ever.
        for (size_t at = 0;
             (at = Text().find("Reflash tool fails with exit code 1 (error 0)\n", at)) != std::string::npos;
             ++at) {
            ++failures;
        }
        EXPECT_EQ(failures, 3u) << Text();
    }
    // The record collects the runs of every call, so it is emptied here along with the output.
    // Otherwise the first three runs would be counted again.
    testsupport::WriteWholeFile(record, "");
    out.str("");
    kelvotest::ScopedEnv failing("QUORIN_CHILD_EXIT", "1");
    // With this setting the second run succeeds, so two runs are recorded, the third allowed one
    // is not used, and the result is 0 despite the first failure.
    kelvotest::ScopedEnv second("QUORIN_CHILD_PASS_FROM", "2");
    EXPECT_EQ(quorin::Reflash(1, settings, protocol, out).code, 0) << Text();
    EXPECT_EQ(Runs(record).size(), 2u);
    EXPECT_EQ(Text().find("Calling process [3]"), std::string::npos);
}

TEST_F(ActionsTest, ARunPastItsTimeOutIsEnded) {
    kelvotest::ScopedEnv slow("QUORIN_CHILD_SLEEP", "5000");
    settings.timeoutSeconds = 1;
    commonlib::RmiI2cProtocol protocol(0x2C);
    const auto start = std::chrono::steady_clock::now();
    const Result result = quorin::Reflash(1, settings, protocol, out);
    // The limit is well above the 1-second timeout to leave room for a slow machine, yet low
    // enough to show that the child was stopped and not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // A timeout has its own code, distinct from the 1008 of a tool that ends with an error.
    EXPECT_EQ(result.code, 1015);
    EXPECT_NE(
        Text().find("Reflash process is terminated because its running time exceeds timeout (1 seconds)\n"),
        std::string::npos)
        << Text();
}

// Each case breaks one precondition and expects its own line, compared whole, so any output before
// or after it would fail too. No "Calling process" line may appear.
TEST_F(ActionsTest, MissingSettingsAndFilesStopBeforeAnythingStarts) {
    commonlib::RmiI2cProtocol protocol(0x2C);
    struct Case {
        int32_t id;
        std::string imagePath;  // empty: no image files at all
        std::string program;
        int32_t code;
        std::string line;
    };
    const Case cases[] = {
        {1, "", kChild, 1002, "Reflash image file setting is empty\n"},
        {2, image, kChild, 1012, "No image file (ID 2) is defined, refalsh process is cancaled\n"},
        {1, folder / "none.img", kChild, 1012,
         "Image file '" + folder / "none.img" + "' (ID 1) can't be found\n"},
        {1, image, folder / "none", 1007, "Reflash tool (" + folder / "none" + ") can't be found\n"},
    };
    for (const Case& c : cases) {
        ReflashSettings s;
        s.program = c.program;
        // Leaving the list empty gives 1002, whereas a filled list without the wanted ID gives
        // 1012.
        if (!c.imagePath.empty()) s.AddImageFile(1, c.imagePath.c_str());
        std::ostringstream text;
        EXPECT_EQ(quorin::Reflash(c.id, s, protocol, text).code, c.code) << c.line;
        EXPECT_EQ(text.str(), c.line);
    }
    // No child has written a record, which confirms that the checks come before the start.
    EXPECT_EQ(testsupport::ReadWholeFile(record), "");
}

// Runs five tools that differ in file and in the exit-code check, plus one unknown ID. The child
// is told to exit with 5 throughout, so a result of 0 shows that the exit code was ignored.
TEST_F(ActionsTest, ExternalToolResults) {
    const std::string notExecutable = folder / "plain";
    testsupport::WriteWholeFile(notExecutable, "not a program");
    // The file exists but has no execute permission, so it passes the existence check and fails
    // only at the start.
    chmod(notExecutable.c_str(), 0644);
    quorin::ExternalToolList tools;
    tools.Add(1, kChild, "--all \"quoted arg\" ; $(id)", 30, false);
    tools.Add(2, kChild, "", 30, true);
    tools.Add(3, notExecutable, "", 30, true);
    tools.Add(4, notExecutable, "", 30, false);
    tools.Add(5, folder / "missing", "", 30, false);
    kelvotest::ScopedEnv failing("QUORIN_CHILD_EXIT", "5");

    EXPECT_EQ(quorin::RunExternalTool(1, tools, out).code, 0);
    EXPECT_EQ(Text(), "Calling process: " + kChild + " --all \"quoted arg\" ; $(id)\n\n");
    // No shell: the shell's characters reach the tool as they stand.
    const std::vector<std::vector<std::string>> expected{{"--all", "quoted arg", ";", "$(id)"}};
    EXPECT_EQ(Runs(record), expected);

    // The output is cleared before each call because the stream keeps adding to the earlier text.
    out.str("");
    // The same child and exit code as tool 1, but this one is checked, so 5 turns into an error.
    EXPECT_EQ(quorin::RunExternalTool(2, tools, out).code, 1008);
    EXPECT_NE(Text().find("External tool fails with exit code 5 (error 0)\n"), std::string::npos) << Text();

    out.str("");
    EXPECT_EQ(quorin::RunExternalTool(3, tools, out).code, 1008)
        << "a checked tool that cannot start has failed";
    // The program never ran, so the exit code is 0 and the reason is in the error number. That
    // number is left out of the search text.
    EXPECT_NE(Text().find("External tool fails with exit code 0 (error "), std::string::npos) << Text();
    out.str("");
    // Without the check even a failed start counts as success, so a result of 0 does not prove
    // that the tool ran.
    EXPECT_EQ(quorin::RunExternalTool(4, tools, out).code, 0);

    out.str("");
    EXPECT_EQ(quorin::RunExternalTool(5, tools, out).code, 1014);
    EXPECT_EQ(Text(), "Tool file '" + folder / "missing" + "' (ID 5) can't be found\n");
    out.str("");
    // An unknown ID and a missing file share the code 1014; only the printed line tells them
    // apart.
    EXPECT_EQ(quorin::RunExternalTool(9, tools, out).code, 1014);
    EXPECT_EQ(Text(), "No external tool (ID 9) is defined, external tool process is cancaled\n");
}

// The exit-code check is off here, yet the result is 1015: a timeout is reported whether or not
// the tool is checked.
TEST_F(ActionsTest, ExternalToolPastItsTimeOut) {
    kelvotest::ScopedEnv slow("QUORIN_CHILD_SLEEP", "5000");
    quorin::ExternalToolList tools;
    tools.Add(1, kChild, "", 1, false);
    EXPECT_EQ(quorin::RunExternalTool(1, tools, out).code, 1015);
    EXPECT_NE(
        Text().find(
            "External tool process is terminated because its running time exceeds timeout (1 seconds)\n"),
        std::string::npos)
        << Text();
}

// Zero and negative values are replaced by 120, and positive ones pass unchanged up to the largest
// 32-bit number. There is no upper cap, so a conversion to milliseconds needs more than 32 bits.
TEST(ProcessCallTest, UnusableTimeOutsGiveTheDefault) {
    EXPECT_EQ(UsableTimeoutSeconds(0), 120);
    EXPECT_EQ(UsableTimeoutSeconds(-1), 120);
    EXPECT_EQ(UsableTimeoutSeconds(5), 5);
    EXPECT_EQ(UsableTimeoutSeconds(2147483647), 2147483647);
}

}  // namespace actions_test
