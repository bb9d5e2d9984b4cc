// The reader takes its module alone for the whole time it uses it (reading
// writes page selects), and a reader stopped by a signal leaves no unfinished
// report file: run as a user runs it, against a HID module on the bench.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_module_lock.h"
#include "support/program_run.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tests/quorin/rmi4/flash_modules.h"
#include "tests/quorin/run/quorin_program.h"

namespace module_use_test {

using namespace std::chrono_literals;

constexpr char kInUse[] = "Program exits with error 13 (The module is in use by another process (";
constexpr char kSuccess[] = ">>> SUCCESS <<<";

class QuorinModuleUseTest : public ::testing::Test {
  protected:
    virtual orvane::test::VbenchHid Hid() const {
        orvane::test::VbenchHid hid;
        hid.module = rmi4_flash_modules::FlashModule(2, 2);
        return hid;
    }
    void SetUp() override {
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {Hid()};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
    }

    // Reads of both modes: the bootloader's entry and the reset write the
    // module, and so does every page select.
    std::string WriteConfig(const std::string& extra = "") {
        const std::string path = folder_ / "quorin.config";
        testsupport::WriteWholeFile(
            path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n"
                  "  <Connection><Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/></Connection>\n"
                  "  <Purpose>DisplayInfo</Purpose>\n  <Properties>\n"
                  "    <Property Enabled=\"true\" Name=\"ProductID\"/>\n"
                  "    <Property Enabled=\"true\" Name=\"MoraineID\"/>\n"
                  "    <Property Enabled=\"true\" Name=\"BLMoraineID\"/>\n"
                  "    <Property Enabled=\"true\" Name=\"BootloaderID\"/>\n  </Properties>\n"
                  "  <Classification></Classification>\n"
                  "  <Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>\n  <ExternalTools/>\n"
                  "  <Options></Options>\n" +
                      extra + "</Quorin>\n");
        return path;
    }
    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.05",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }
    pid_t Start(const std::string& config, const std::string& name, bool ownGroup = false) {
        return testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/Quorin",
                                           {config, "--ShowPassFailAtTheEnd", "true"}, Environment(),
                                           folder_ / (name + ".out"), folder_ / (name + ".err"), ownGroup);
    }
    std::vector<std::string> Writers() { return bench_.ModuleWriters("hid:0"); }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"quorin-module-use"};
};

// What the report says of the module: from the device line to the exit line.
std::string Values(const std::string& out) {
    const size_t from = out.find("  [Device]\n");
    const size_t to = out.find("Program exits with error");
    if (from == std::string::npos || to == std::string::npos || to < from) return {};
    return out.substr(from, to - from);
}

// Two readers started together: one reads the module alone while the other
// is refused at once saying the module is in use (or reads it after the
// first); none says SUCCESS with values not the module's, and the module took
// each one's writes in one stretch.
TEST_F(QuorinModuleUseTest, TwoReadersStartedTogetherNeverShareTheModule) {
    const std::string config = WriteConfig();
    const testsupport::ProgramRun alone = testsupport::RunProgramAt(
        std::string(ORVANE_BIN_DIR) + "/Quorin", {config, "--ShowPassFailAtTheEnd", "true"}, Environment(), 60s);
    ASSERT_EQ(alone.exitStatus, 0) << alone.out << alone.err;
    const std::string values = Values(alone.out);
    ASSERT_NE(values.find("ProductID"), std::string::npos) << alone.out;
    // Late answers: a run lasts well beyond the start gaps.
    ASSERT_EQ(bench_.Control("hid-fault 0 late 3"), "ok");
    for (const int gapMs : {0, 150}) {
        SCOPED_TRACE("start gap " + std::to_string(gapMs) + " ms");
        ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const pid_t a = Start(config, "a");
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const pid_t b = Start(config, "b");
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        int succeeded = 0;
        std::string all;
        std::vector<std::string> outs;
        for (const auto& [pid, name] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
            const int status = testsupport::WaitForProgram(pid, 120s);
            ASSERT_NE(status, -1) << name << " did not end";
            const std::string out = testsupport::ReadWholeFile(folder_ / (std::string(name) + ".out"));
            all += std::string("--- ") + name + ":\n" + out;
            outs.push_back(out);
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (out.find(kSuccess) != std::string::npos) {
                ++succeeded;
                EXPECT_EQ(code, 0) << out;
                EXPECT_EQ(Values(out), values) << "a success with values not the module's:\n" << out;
            } else {
                EXPECT_EQ(code, 13) << out;
                EXPECT_NE(out.find(kInUse), std::string::npos) << out;
                EXPECT_NE(out.find("); it was left untouched. Try again when that process has ended.)"),
                          std::string::npos)
                    << out;
            }
        }
        EXPECT_GE(succeeded, 1) << all;
        const std::vector<std::string> writers = Writers();
        const std::set<std::string> distinct(writers.begin(), writers.end());
        std::string record;
        for (const std::string& writer : writers) record += "[" + writer + "]";
        EXPECT_EQ(distinct.size(), writers.size()) << "two readers wrote the module at once: " << record << "\n"
                                                   << all;
    }
}

// A reader stopped by SIGINT, SIGTERM or SIGHUP while its report is being
// written leaves no unfinished file beside the report's name, and the report
// of an earlier run stays as it was.
TEST_F(QuorinModuleUseTest, AReaderStoppedDuringItsReportLeavesNoPartialFileAndTheEarlierReport) {
    const std::string reports = folder_ / "reports";
    std::filesystem::create_directories(reports);
    const std::string report = reports + "/info.txt";
    const std::string earlier = "the report of an earlier run\n";
    testsupport::WriteWholeFile(report, earlier);
    const std::string config = WriteConfig("<OutputFile Enable=\"true\"><Folder>" + reports +
                                           "</Folder><Filename>info.txt</Filename></OutputFile>\n");
    // Late answers: the run is still reading when it is stopped.
    ASSERT_EQ(bench_.Control("hid-fault 0 late 40"), "ok");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const pid_t pid = Start(config, "stopped", true);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(bench_.WaitUntilWrittenBy(pid, "hid:0"));
        bool partial = false;
        for (const auto& entry : std::filesystem::directory_iterator(reports)) {
            partial = partial || entry.path().string().find(".partial") != std::string::npos;
        }
        ASSERT_TRUE(partial) << "the report is not being written";
        ASSERT_EQ(kill(pid, signal), 0);
        const int status = testsupport::WaitForProgram(pid, 60s);
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(reports)) {
            left.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(left, std::vector<std::string>{"info.txt"});
        EXPECT_EQ(testsupport::ReadWholeFile(report), earlier);
    }
}

// A module that leaves the bus at each reset and comes back at another path,
// found again by its serial string.
class QuorinMovingModuleTest : public QuorinModuleUseTest {
  protected:
    orvane::test::VbenchHid Hid() const override {
        orvane::test::VbenchHid hid = QuorinModuleUseTest::Hid();
        hid.serial_number = "MOVING-Q";
        hid.extra = "reset_replug = new-location\n";
        return hid;
    }
};

// The reader follows the module to the path its reset moved it to and reads
// on there; with that path's lock held by another process it ends with 13
// there, saying the module came back at another path held by another process
// and that what was written stays written (never "untouched", never a failed
// reset: the reset is what moved it), and writes nothing more to the module.
TEST_F(QuorinMovingModuleTest, AReaderHoldsTheModuleWhereItsResetMovesItOrStopsThere) {
    const std::string config = WriteConfig();
    std::string firstPlug = bench_.HidPlugId(0);
    const testsupport::ProgramRun alone = testsupport::RunProgramAt(
        std::string(ORVANE_BIN_DIR) + "/Quorin", {config, "--ShowPassFailAtTheEnd", "true"}, Environment(), 60s);
    EXPECT_EQ(alone.exitStatus, 0) << alone.out << alone.err;
    EXPECT_NE(alone.out.find(kSuccess), std::string::npos) << alone.out;
    EXPECT_NE(bench_.HidPlugId(0), firstPlug) << "the module never moved";

    ASSERT_TRUE(bench_.Restore());
    firstPlug = bench_.HidPlugId(0);
    test_support::ChildProcess holder;
    const std::string held = testsupport::HoldBenchModuleLock(holder, bench_, "hid vhw:hid-0-moved-1");
    ASSERT_EQ(held.rfind("LOCKED ", 0), 0u) << held;
    const pid_t reader = Start(config, "held");
    ASSERT_GT(reader, 0);
    // Once moved, the module takes nothing more from the reader.
    const std::string atMove = testsupport::WritesOnceMoved(bench_, 0, firstPlug);
    const int status = testsupport::WaitForProgram(reader, 120s);
    const std::string out = testsupport::ReadWholeFile(folder_ / "held.out");
    EXPECT_NE(bench_.HidPlugId(0), firstPlug) << "the module never moved\n" << out;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 13) << out;
    EXPECT_NE(out.find("Program exits with error 13 (The module came back at another path after a reset and is in "
                       "use there by another process (the module lock "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("; what was written to it before stays written, and nothing more is sent to it. Try again "
                       "when that process has ended.)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("untouched"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed to reset"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed to enter"), std::string::npos) << out;
    EXPECT_EQ(out.find(kSuccess), std::string::npos) << out;
    EXPECT_EQ(testsupport::ModuleWrites(bench_, 0), atMove) << out;
    // Nor a HID mode change or a power-off on closing.
    std::map<std::string, std::string> device = bench_.ControlPairs("hid 0");
    EXPECT_EQ(device["powered"], "yes") << out;
    EXPECT_NE(device["mode"], "0") << out;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

// A module with no serial string that leaves the bus at each reset and comes
// back at another path, where nothing tells it from another module.
class QuorinLostModuleTest : public QuorinModuleUseTest {
  protected:
    orvane::test::VbenchHid Hid() const override {
        orvane::test::VbenchHid hid = QuorinModuleUseTest::Hid();
        hid.extra = "reset_replug = new-location\n";
        return hid;
    }
};

// The reader does not find the module after the reset that moved it: it ends
// with 15 saying so (never a failed reset or bootloader entry: the reset
// happened) and sends the module nothing more.
TEST_F(QuorinLostModuleTest, AReaderWhoseModuleIsNotFoundAfterItsResetSaysSoAndSendsItNothingMore) {
    const std::string firstPlug = bench_.HidPlugId(0);
    const pid_t reader = Start(WriteConfig(), "lost");
    ASSERT_GT(reader, 0);
    const std::string atMove = testsupport::WritesOnceMoved(bench_, 0, firstPlug);
    const int status = testsupport::WaitForProgram(reader, 120s);
    const std::string out = testsupport::ReadWholeFile(folder_ / "lost.out");
    EXPECT_NE(bench_.HidPlugId(0), firstPlug) << "the module never moved\n" << out;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 15) << out;
    EXPECT_NE(out.find("Program exits with error 15 (the module was not found after its reset: it did not come "
                       "back where it was"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("failed to reset"), std::string::npos) << out;
    EXPECT_EQ(out.find("failed to enter"), std::string::npos) << out;
    EXPECT_EQ(out.find(kSuccess), std::string::npos) << out;
    EXPECT_EQ(testsupport::ModuleWrites(bench_, 0), atMove) << out;
}

// A module whose serial string carries control characters (C0, DEL, C1).
class QuorinControlStringTest : public QuorinModuleUseTest {
  protected:
    static constexpr char kSerial[] = "Q\x1b]0;x\x07\x7f\xc2\x9b" "2J";
    orvane::test::VbenchHid Hid() const override {
        orvane::test::VbenchHid hid = QuorinModuleUseTest::Hid();
        hid.extra = testsupport::SerialHexLine(kSerial);
        return hid;
    }
};

// Refused while another process holds the module's string, the reader shows
// the string with its control characters escaped, and writes nothing.
TEST_F(QuorinControlStringTest, AReaderShowsTheModulesStringWithItsControlCharactersEscaped) {
    test_support::ChildProcess holder;
    const std::string held = testsupport::HoldBenchModuleStringLock(holder, bench_, kSerial);
    ASSERT_EQ(held.rfind("LOCKED ", 0), 0u) << held;
    const testsupport::ProgramRun run = testsupport::RunProgramAt(
        std::string(ORVANE_BIN_DIR) + "/Quorin", {WriteConfig(), "--ShowPassFailAtTheEnd", "true"}, Environment(), 60s);
    const std::string all = run.out + run.err;
    EXPECT_EQ(run.exitStatus, 13) << all;
    EXPECT_NE(run.out.find(" of the module named vid=1209 pid=0001 serial=Q\\x1b]0;x\\x07\\x7f\\u009b2J (held "
                           "wherever"),
              std::string::npos)
        << all;
    for (const char* control : {"\x1b", "\x07", "\x7f", "\xc2\x9b"}) EXPECT_EQ(all.find(control), std::string::npos);
    EXPECT_EQ(Writers(), std::vector<std::string>{}) << all;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace module_use_test
