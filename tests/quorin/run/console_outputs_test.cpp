// The configuration step: where the report goes (console, console and file,
// file alone, nowhere) and warnings treated as an error.
#include "quorin/run/console_outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "quorin/commonlib/utility/tee_buf.h"
#include "quorin/config/configuration.h"
#include "support/fifo_rescue.h"
#include "support/file_size_limit.h"
#include "support/test_files.h"

namespace console_outputs_test {

// A configuration with the output file set as asked and one property-free
// DisplayInfo run; `extra` goes into the root.
std::string ConfigText(const std::string& outputFile, const std::string& extra = "") {
    // Tests that need options replace the "  <Options/>\n" line, so its text and its 13 characters
    // have to stay as they are there.
    return "<?xml version=\"1.0\"?>\n<Quorin>\n"
           "  <Connection><Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/></Connection>\n"
           "  <Purpose>DisplayInfo</Purpose>\n  <Properties/>\n  <Classification/>\n  <Reflash/>\n"
           "  <Options/>\n" +
           outputFile + extra + "</Quorin>\n";
}

std::string OutputFile(const std::string& folder, const std::string& name) {
    // Folder and name go in unescaped and so must not hold characters that XML reserves.
    return "  <OutputFile Enable=\"true\"><Folder>" + folder + "</Folder><Filename>" + name +
           "</Filename></OutputFile>\n";
}

// Each test gets its own folder, configuration, options and string stream as console. Options set
// before Configure count as given on the command line; the configuration file is written just
// before it is loaded.
class ConsoleOutputsTest : public ::testing::Test {
  protected:
    Result Configure(const std::string& text, quorin::ConsoleOutputs& outputs) {
        testsupport::WriteWholeFile(configPath, text);
        return quorin::ConfigureRun(configPath, config, options, outputs);
    }

    // Declared before configPath, which is built from it: members are initialised in the order of
    // their declaration.
    testsupport::TempFolder folder{"quorin-outputs"};
    const std::string configPath = folder / "q.config";
    Configuration config;
    RunOptions options;
    std::ostringstream console;
};

TEST(TeeBufTest, CopiesEveryCharacterToBothTargets) {
    std::ostringstream first, second;
    // Works on the streams' buffers by pointer; both streams are declared first and so outlive the
    // tee.
    commonlib::utility::TeeBuf tee(first.rdbuf(), second.rdbuf());
    std::ostream out(&tee);
    out << "line " << 42 << std::endl;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(first.str(), "line 42\n");
    EXPECT_EQ(second.str(), "line 42\n");
}

TEST(TeeBufTest, AFailedTargetFailsThePutButTheOtherStillGetsIt) {
    std::ostringstream second;
    // A null buffer stands for a target that always fails. The tee has to try the second target
    // all the same and report the failure afterwards, which turns the stream bad.
    commonlib::utility::TeeBuf tee(nullptr, second.rdbuf());
    std::ostream out(&tee);
    out << "x" << std::flush;
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(second.str(), "x");
}

TEST_F(ConsoleOutputsTest, TeeSendsTheReportToConsoleAndFile) {
    const std::string outFolder = folder / "new/deeper";  // created on demand
    {
        // The inner scope destroys the outputs before the checks, so the console is looked at
        // after it has been put back.
        quorin::ConsoleOutputs outputs(console);
        EXPECT_EQ(Configure(ConfigText(OutputFile(outFolder, "info.txt")), outputs).code, 0);
        EXPECT_EQ(outputs.filePath(), outFolder + "/info.txt");
        // Nothing but the console is written to; the copy into the file comes from the buffer
        // ConfigureRun put under it.
        console << "report" << std::endl;
        // An empty last text adds nothing; true means that the whole report now stands at its
        // name.
        EXPECT_TRUE(outputs.CloseFile(""));
    }
    EXPECT_EQ(console.str(), "report\n");
    EXPECT_EQ(testsupport::ReadWholeFile(outFolder + "/info.txt"), "report\n");
}

TEST_F(ConsoleOutputsTest, SilentModeWithFileWritesOnlyTheFile) {
    // Kept to prove that the very same buffer returns, and not just one that works.
    std::streambuf* const own = console.rdbuf();
    {
        quorin::ConsoleOutputs outputs(console);
        // XML text, which hides the fixture's options of the same name in this scope; here silent
        // mode comes from the file and not from the command line.
        const std::string options = "  <Options><Option Key=\"SilentMode\" Value=\"true\"/></Options>\n";
        std::string text = ConfigText(OutputFile(folder.path(), "silent_$year.txt"));
        // Swaps the empty options line, 13 characters with its line end, for one that sets silent
        // mode.
        text.replace(text.find("  <Options/>\n"), 13, options);
        EXPECT_EQ(Configure(text, outputs).code, 0);
        console << "only in the file" << std::endl;
        EXPECT_TRUE(outputs.CloseFile(""));
    }
    EXPECT_EQ(console.rdbuf(), own) << "the console's own buffer is back";
    EXPECT_EQ(console.str(), "");
    bool found = false;
    // The name holds the year put in for $year, so the file is searched for by its start,
    // "silent_2", which also passes over the configuration file in the same folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().filename().string().rfind("silent_2", 0) != 0) continue;
        found = true;
        EXPECT_EQ(testsupport::ReadWholeFile(entry.path()), "only in the file\n");
    }
    EXPECT_TRUE(found);
}

TEST_F(ConsoleOutputsTest, SilentModeWithoutFilePrintsNothing) {
    // The configuration text does not mention silent mode, so the command-line value alone must be
    // enough.
    options.silentMode = {OptionSource::CommandArgument, true};
    {
        quorin::ConsoleOutputs outputs(console);
        EXPECT_EQ(Configure(ConfigText(""), outputs).code, 0);
        // With neither console nor file there is no target, and the write leaves an error state on
        // the stream.
        console << "nowhere" << std::endl;
    }
    EXPECT_EQ(console.str(), "");
    // A stream in an error state drops what it is given, so this line arrives only if the state
    // was cleared along with the buffer's return.
    console << "after" << std::endl;
    EXPECT_EQ(console.str(), "after\n") << "restoring clears the detached state";
}

// A file that cannot be opened leaves the console working; the line names the
// file and says why, and the run cannot succeed. Only a regular file is
// opened: a link at the name (its target stays as it was), a FIFO (never
// waited on), a device or a folder is refused.
TEST_F(ConsoleOutputsTest, AFileThatCannotBeOpenedLeavesTheConsoleWorking) {
    const std::string victim = folder / "victim.txt";
    testsupport::WriteWholeFile(victim, "victim");
    std::filesystem::create_directory(folder / "taken.txt");
    ASSERT_EQ(symlink(victim.c_str(), (folder / "link.txt").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "fifo.txt").c_str(), 0600), 0);
    // A sub-folder inside the file name, as in "missing/x.txt", is not created, while the
    // configured folder itself is.
    const std::pair<std::string, std::string> cases[] = {{"taken.txt", "is a folder"},
                                                         {"link.txt", "is a symbolic link"},
                                                         {"fifo.txt", "is not a regular file"},
                                                         {"missing/x.txt", "No such file or directory"}};
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        std::ostringstream out;
        // Set up before the outputs, so that an open which blocks on the FIFO is noticed instead
        // of hanging the test.
        testsupport::FifoRescue rescue(folder / "fifo.txt");
        {
            quorin::ConsoleOutputs outputs(out);
            // The run is refused, but the outputs stay usable: the next line must still reach the
            // console.
            EXPECT_EQ(Configure(ConfigText(OutputFile(folder.path(), name)), outputs).code, 1011);
            out << "still here" << std::endl;
        }
        EXPECT_FALSE(rescue.Finish()) << "the output file waited on a FIFO";
        // The / binds before the +, so folder and name are joined first and the message is built
        // around the full path.
        EXPECT_EQ(out.str(), "Fails to open output file " + folder / name + ": " + reason + "\nstill here\n");
    }
    // Opening through the link would have emptied or overwritten this file.
    EXPECT_EQ(testsupport::ReadWholeFile(victim), "victim");
}

TEST_F(ConsoleOutputsTest, AFileNameLeavingItsFolderIsRefused) {
    // One name for each way out: straight up, down one folder and up two, with a backslash,
    // absolute, and the parent folder itself.
    for (const std::string name : {"../escaped.txt", "sub/../../escaped.txt", "..\\escaped.txt", "/tmp/abs.txt", ".."}) {
        std::ostringstream out;
        OutputFileSettings settings;
        settings.enabled = true;
        settings.folder = folder / "reports";
        settings.filenameTemplate = name;
        // A refusal is an empty path with a line on the given stream; the caller has to test for
        // empty before opening.
        EXPECT_EQ(quorin::OutputFilePath(settings, out), "") << name;
        EXPECT_EQ(out.str(), "Output file name " + name + " leaves its folder\n");
    }
    // A sub-folder's name stays inside.
    OutputFileSettings inside;
    inside.folder = folder.path();
    // Two dots within a name are no step upwards, so the check has to compare whole path parts and
    // not search for "..".
    inside.filenameTemplate = "a..b.txt";
    EXPECT_EQ(quorin::OutputFilePath(inside, console), folder / "a..b.txt");
    {
        quorin::ConsoleOutputs outputs(console);
        // The same refusal through the whole configuration step: the empty path becomes code 1011,
        // and the console goes on.
        EXPECT_EQ(Configure(ConfigText(OutputFile(folder / "reports", "../escaped.txt")), outputs).code, 1011);
        console << "console only" << std::endl;
    }
    // The place "reports/../escaped.txt" would have led to.
    EXPECT_FALSE(std::filesystem::exists(folder / "escaped.txt"));
    EXPECT_EQ(console.str(), "Output file name ../escaped.txt leaves its folder\nconsole only\n");
}

using testsupport::FileSizeLimit;

TEST_F(ConsoleOutputsTest, AFileThatCannotTakeTheReportIsReportedAndTheConsoleGoesOn) {
    const std::string path = folder / "full.txt";
    quorin::ConsoleOutputs outputs(console);
    ASSERT_TRUE(outputs.OpenFile(path, false));
    {
        // The limit of 4096 bytes is below the 20000 characters, so the write fails part way. It
        // holds for the inner scope only and is lifted before the summary.
        FileSizeLimit full(4096);
        console << std::string(20000, 'r') << std::endl;
        // The failure does not show at the write itself; this check finds it, prints the line with
        // the reason and leaves the console as the one target.
        EXPECT_FALSE(outputs.CheckFileWritten());
    }
    console << "summary" << std::endl;
    // The file's failure must not stay behind as an error state on the console, or later output
    // would be lost.
    EXPECT_TRUE(console.good());
    EXPECT_EQ(console.str(),
              std::string(20000, 'r') + "\nFails to write output file " + path + ": File too large\nsummary\n");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path() + "/")) << "no cut report at the name or beside it";
}

// The exit summary goes into the file alone, and the report stands at its
// name only once the close took it whole; the console is then its own again.
// A report cut there never reaches the name: what stood there stays.
TEST_F(ConsoleOutputsTest, TheLastTextEndsTheFileAndOneCutThereIsReported) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        const std::string path = folder / "report.txt";
        // Written again in each round, since the whole round replaces it with a report.
        testsupport::WriteWholeFile(path, "earlier");
        std::ostringstream out;
        quorin::ConsoleOutputs outputs(out);
        ASSERT_TRUE(outputs.OpenFile(path, false));
        out << "report" << std::endl;
        ASSERT_TRUE(outputs.CheckFileWritten());
        EXPECT_EQ(testsupport::ReadWholeFile(path), "earlier") << "not before the report is whole";
        {
            // "report\n" takes 7 bytes and fits into 10; "summary\n" adds 8 and makes 15, so the
            // cut falls into the last text, after CheckFileWritten has already passed.
            FileSizeLimit full(cut ? 10 : RLIM_INFINITY);
            EXPECT_EQ(outputs.CloseFile("summary\n"), !cut);
        }
        // After the close, text goes to the console alone: neither expected file content holds
        // this line.
        out << "after" << std::endl;
        EXPECT_EQ(out.str(), cut ? "report\nFails to write output file " + path + ": File too large\nafter\n"
                                 : "report\nafter\n");
        EXPECT_EQ(testsupport::ReadWholeFile(path), cut ? "earlier" : "report\nsummary\n");
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
        // The one entry is the report's own name. No configuration is written in this test, so a
        // second entry would be an unfinished report left behind.
        EXPECT_EQ(entries, 1u) << "nothing is left beside it";
    }
}

// A run that ends without closing the file (the outputs put back first) leaves
// the name as it was.
TEST_F(ConsoleOutputsTest, AReportNeverClosedNeverReachesItsName) {
    const std::string path = folder / "report.txt";
    testsupport::WriteWholeFile(path, "earlier");
    {
        quorin::ConsoleOutputs outputs(console);
        ASSERT_TRUE(outputs.OpenFile(path, true));
        console << "half a report" << std::endl;
        // Gives the console its buffer back while the file is still open. CloseFile is never
        // called, so the half report has to be dropped when the outputs are destroyed.
        outputs.Restore();
    }
    EXPECT_EQ(testsupport::ReadWholeFile(path), "earlier");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(ConsoleOutputsTest, AFolderThatCannotBeCreatedGoesBesideTheProgram) {
    // A regular file where a parent folder would have to be. Creating a folder below it fails
    // whatever rights the user has, which a folder without write permission would not ensure.
    const std::string blocker = folder / "blocker";
    testsupport::WriteWholeFile(blocker, "");
    OutputFileSettings settings;
    settings.enabled = true;
    settings.folder = blocker + "/sub";
    settings.filenameTemplate = "x.txt";
    // The bare file name is what remains: a relative path, taken from the working directory. This
    // is a fallback with a message and not a refusal, unlike a name that leaves its folder.
    EXPECT_EQ(quorin::OutputFilePath(settings, console), "x.txt");
    EXPECT_EQ(console.str(), "Fails to create directory to save output file\n");
}

TEST_F(ConsoleOutputsTest, WarningsBecomeAnErrorOnlyWhenAsked) {
    const std::string duplicate =
        "  <Options><Option Key=\"A\" Value=\"1\"/><Option Key=\"A\" Value=\"2\"/></Options>\n";
    std::string text = ConfigText("");
    text.replace(text.find("  <Options/>\n"), 13, duplicate);
    {
        quorin::ConsoleOutputs outputs(console);
        // Without the option the warning has no effect on the result.
        EXPECT_EQ(Configure(text, outputs).code, 0);
    }
    options.treatWarningAsError = {OptionSource::CommandArgument, true};
    // A new configuration, so that nothing from the first load can add to or hide the duplicate in
    // the second.
    Configuration again;
    quorin::ConsoleOutputs outputs(console);
    // Configure always loads into the fixture's configuration, so the file is written and
    // ConfigureRun called by hand here.
    testsupport::WriteWholeFile(configPath, text);
    const Result result = quorin::ConfigureRun(configPath, again, options, outputs);
    EXPECT_EQ(result.code, 1003);
    EXPECT_EQ(std::string(result.message), "config file doesn't contain enough information");
}

TEST_F(ConsoleOutputsTest, AFailedLoadKeepsItsResult) {
    quorin::ConsoleOutputs outputs(console);
    // The file was never written. The load's own code 1001 must come back and not be replaced by
    // 1003 or 1011 from the later steps, and the step itself prints nothing.
    EXPECT_EQ(quorin::ConfigureRun(folder / "missing.config", config, options, outputs).code, 1001);
    EXPECT_EQ(console.str(), "");
}

}  // namespace console_outputs_test
