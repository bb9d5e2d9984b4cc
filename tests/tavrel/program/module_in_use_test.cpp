// A production run and a reflash program on one module, as two operators
// would start them, each waiting until the other has written the module: the
// second is refused at once saying the module is in use, and the first ends
// as a clean flash or a complete production run (its flash step, its tests and
// its log). Who wrote the module when is the module's own record (the bench's
// module-writers). A module that moves at each reset stays the run's at every
// path it comes back at.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "reflash/flash_module.h"
#include "support/bench_module_lock.h"
#include "support/program_run.h"
#include "config_id_station.h"
#include "hid_station_connection.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace module_in_use_test {

using namespace std::chrono_literals;

using reflash_bench::kBlockSize;
using reflash_bench::kFirmwareBlocks;
constexpr char kInUse[] = "The module is in use by another process (the module lock ";

class TavrelBesideReflashTest : public ::testing::Test {
  protected:
    // The module on the station.
    virtual orvane::test::VbenchHid Module() const {
        return reflash_bench::FlashDevice("TVR-LOCK-0", "config_id = 01020AFF\n");
    }

    // Every module on the station: by default the one above.
    virtual std::vector<orvane::test::VbenchHid> Modules() const { return {Module()}; }

    void SetUp() override {
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = Modules();
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        // Every data report late: a flash and a run last long enough for the other to try.
        ASSERT_EQ(bench_.Control("hid-fault 0 late 10"), "ok");
        std::string command;
        ASSERT_TRUE(tavrel_program::WriteConfigIdStationFiles(folder_, command)) << command;
    }

    std::string WriteImage(uint8_t seed) {
        const std::string path = folder_ / ("image-" + std::to_string(seed) + ".img");
        const std::vector<uint8_t> bytes = reflash_bench::ImageBytes(seed);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        chmod(path.c_str(), 0644);  // readable by a run as another user
        return path;
    }
    std::string FlashedFirmware() {
        return bench_.Control("flash-read hid:0 firmware 0 " + std::to_string(kFirmwareBlocks * kBlockSize));
    }
    static std::string Hex(const std::vector<uint8_t>& bytes) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string text = "ok ";
        for (const uint8_t byte : bytes) {
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
        return text;
    }

    // A production run that flashes `image` (none when empty) and tests the module's configuration ID and
    // the `more` tests, pausing at the end when asked.
    std::string Configuration(const std::string& image, const std::string& more = "", bool pause = false) {
        const std::string path = folder_ / "tavrel.config.xml";
        testsupport::WriteWholeFile(
            path, tavrel_program::ConfigIdStationConfiguration(
                      folder_, !image.empty(), image.empty() ? "none.img" : image, more, false, pause));
        return path;
    }

    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }
    pid_t StartTavrel(const std::string& configuration) {
        return testsupport::StartProgramAt(TAVREL_PROGRAM, {configuration}, Environment(), folder_ / "tavrel.out",
                                           folder_ / "tavrel.err");
    }
    pid_t StartReflash(const std::string& image) {
        return testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/reflash", {"-hidusb", "-flash", image},
                                           Environment(), folder_ / "reflash.out", folder_ / "reflash.err");
    }
    // The exit status of a started program and its output.
    std::pair<int, std::string> Ended(pid_t pid, const std::string& name) {
        const int status = testsupport::WaitForProgram(pid, 120000ms);
        const std::string out = testsupport::ReadWholeFile(folder_ / (name + ".out")) +
                                testsupport::ReadWholeFile(folder_ / (name + ".err"));
        return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    std::string Writers() { return bench_.Control("module-writers hid:0"); }
    std::vector<std::string> Logs() { return tavrel_program::LogNames(folder_); }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"tavrel-beside-reflash"};
};

// Tavrel started while a reflash program flashes the module: the module is
// skipped untouched, saying why in the output and in its failed log, and the
// program flashes it whole.
TEST_F(TavrelBesideReflashTest, ARunStartedDuringAFlashSkipsTheModuleAndTheFlashEndsClean) {
    const pid_t flash = StartReflash(WriteImage(0x41));
    ASSERT_GT(flash, 0);
    ASSERT_TRUE(bench_.WaitUntilWrittenBy(flash, "hid:0"));
    const pid_t run = StartTavrel(Configuration(WriteImage(0x42)));
    ASSERT_GT(run, 0);
    const auto [runStatus, runOut] = Ended(run, "tavrel");
    EXPECT_EQ(runStatus, 1) << runOut;
    EXPECT_NE(runOut.find("could not be set up: " + std::string(kInUse)), std::string::npos) << runOut;
    EXPECT_NE(runOut.find("is held by another process); it was left untouched. Try again when that process has "
                          "ended.; it is skipped untested"),
              std::string::npos)
        << runOut;
    const auto [flashStatus, flashOut] = Ended(flash, "reflash");
    EXPECT_EQ(flashStatus, 0) << flashOut;
    EXPECT_NE(flashOut.find("\nFirmware Update successful.\n"), std::string::npos) << flashOut;
    EXPECT_EQ(Writers(), "ok pid " + std::to_string(flash)) << "the run wrote the module";
    EXPECT_EQ(FlashedFirmware(), Hex(reflash_bench::Firmware(0x41)));
    // The module's log fails it and says why.
    ASSERT_EQ(Logs(), std::vector<std::string>{"Fail.txt"});
    const std::string log = testsupport::ReadWholeFile(folder_ / "logs/Fail.txt");
    EXPECT_NE(log.find("The device could not be set up: " + std::string(kInUse)), std::string::npos) << log;
    EXPECT_NE(log.find("It was not tested: the device fails"), std::string::npos) << log;
}

// A lock folder named relative to the working folder (Tavrel resolves it
// against its program folder, where it goes first) or through a link (in any
// part, a trailing "link/" too) is refused before the module is written, the
// refusal naming the setting; nothing lands in the folder it leads to.
TEST_F(TavrelBesideReflashTest, ALockFolderSettingThatIsRelativeOrLinkedIsRefusedBeforeAnyWrite) {
    ASSERT_EQ(bench_.Control("hid-fault 0 late 0"), "ok");
    const std::string locks = folder_ / "locks";
    ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
    ASSERT_EQ(symlink(locks.c_str(), (folder_ / "link").c_str()), 0);
    ASSERT_EQ(symlink(folder_.path().c_str(), (folder_ / "up").c_str()), 0);
    const std::filesystem::path programFolder = std::filesystem::canonical(TAVREL_PROGRAM).parent_path();
    const std::pair<std::string, std::string> cases[] = {
        {std::filesystem::relative(locks, programFolder).string(), "it is not an absolute path"},
        {folder_ / "link/", "it is a symbolic link"},
        {folder_ / "up/locks", "its path passes through a symbolic link (" + folder_ / "up" + ")"}};
    const std::string configuration = Configuration(WriteImage(0x61));
    for (const auto& [value, why] : cases) {
        SCOPED_TRACE("ORVANE_LOCK_DIR=" + value);
        std::vector<std::string> environment = Environment();
        environment.push_back("ORVANE_LOCK_DIR=" + value);
        const testsupport::ProgramRun run =
            testsupport::RunProgramAt(TAVREL_PROGRAM, {configuration}, environment, std::chrono::seconds(120));
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("could not be set up: The module's lock cannot be taken (the module lock folder " +
                               value + " (ORVANE_LOCK_DIR) cannot be used: " + why + ")"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(bench_.ModuleWriters("hid:0"), std::vector<std::string>{}) << "the run wrote the module";
    }
    EXPECT_TRUE(std::filesystem::is_empty(locks)) << "a lock file landed where the setting leads";
}

// A reflash program started once the production run has written the module
// (before, during or after its flash step, all under one lock) is refused at
// once; the run flashes the module, tests it and writes its log.
TEST_F(TavrelBesideReflashTest, AFlashStartedDuringARunIsRefusedAndTheRunCompletes) {
    const pid_t run = StartTavrel(Configuration(WriteImage(0x51)));
    ASSERT_GT(run, 0);
    ASSERT_TRUE(bench_.WaitUntilWrittenBy(run, "hid:0"));
    const pid_t flash = StartReflash(WriteImage(0x52));
    ASSERT_GT(flash, 0);
    const auto [flashStatus, flashOut] = Ended(flash, "reflash");
    EXPECT_EQ(flashStatus, 37) << flashOut;
    EXPECT_NE(flashOut.find("Unable to initialize the Tplx Controller (i.e Hbx03).\n" + std::string(kInUse)),
              std::string::npos)
        << flashOut;
    const auto [runStatus, runOut] = Ended(run, "tavrel");
    EXPECT_NE(runOut.find("\nReflash process is completed successfully\n"), std::string::npos) << runOut;
    EXPECT_NE(runOut.find("ConfigIDTest test result on device 46170200: Pass"), std::string::npos) << runOut;
    EXPECT_EQ(runOut.find("skipped untested"), std::string::npos) << runOut;
    EXPECT_EQ(Logs().size(), 1u) << runOut;
    EXPECT_EQ(Writers(), "ok pid " + std::to_string(run)) << "the program wrote the module\n" << runOut;
    EXPECT_EQ(FlashedFirmware(), Hex(reflash_bench::Firmware(0x51)));
    EXPECT_EQ(runStatus, 0) << runOut;
}

// A module that leaves the bus at each reset and comes back at another path,
// found again by its serial string.
class TavrelOnAMovingModuleTest : public TavrelBesideReflashTest, public ::testing::WithParamInterface<bool> {
  protected:
    static constexpr uid_t kOtherUser = 65534;

    orvane::test::VbenchHid Module() const override {
        orvane::test::VbenchHid hid = reflash_bench::FlashDevice("TVR-MOVE-0", "config_id = 01020AFF\n");
        hid.extra += "reset_replug = new-location\n";
        return hid;
    }

    // What a run as another user needs opened up to it: the bench's socket,
    // the images and the configuration; its own home and settings.
    void OpenToOtherUser() {
        ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
        const std::string socket = bench_.virtual_hw_path();
        ASSERT_EQ(chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755), 0);
        ASSERT_EQ(chmod(socket.c_str(), 0777), 0);
        home_ = folder_ / "home";
        ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
        ASSERT_EQ(chown(home_.c_str(), kOtherUser, kOtherUser), 0);
    }
    testsupport::ProgramRun AsOtherUser(const std::string& program, std::vector<std::string> arguments) {
        const std::string user = std::to_string(kOtherUser);
        arguments.insert(arguments.begin(), {"--reuid=" + user, "--regid=" + user, "--clear-groups", program});
        return testsupport::RunProgramAt(
            "/usr/bin/setpriv", arguments,
            {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
             "ORVANE_REGISTRY=" + home_ + "/registry.ini", "HOME=" + home_, "XDG_RUNTIME_DIR=", "XDG_CACHE_HOME="},
            std::chrono::seconds(60));
    }
    std::string QuorinConfiguration(const std::string& moreProperties = "") {
        const std::string path = folder_ / (moreProperties.empty() ? "quorin.config" : "quorin-more.config");
        testsupport::WriteWholeFile(
            path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n"
                  "  <Connection><Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/></Connection>\n"
                  "  <Purpose>DisplayInfo</Purpose>\n"
                  "  <Properties>\n    <Property Enabled=\"true\" Name=\"ProductID\"/>" + moreProperties +
                  "\n  </Properties>\n"
                  "  <Classification></Classification>\n"
                  "  <Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>\n  <ExternalTools/>\n"
                  "  <Options></Options>\n</Quorin>\n");
        chmod(path.c_str(), 0644);
        return path;
    }

    std::string home_;
};

// A production run (with its flash step, or without) on a module its flash and
// its attention test reset, each reset moving it: the run follows the module
// and holds it wherever it went. Paused at its end, the run still holds it:
// another user's Quorin and flash, started after the moves, are refused and
// write nothing; the run then ends clean, the module flashed whole.
TEST_P(TavrelOnAMovingModuleTest, TheRunHoldsTheModuleWhereverItsResetsMoveItAndEndsClean) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a run as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to start a run as another user";
    const bool flashStep = GetParam();
    OpenToOtherUser();
    if (HasFatalFailure()) return;
    const std::string firstPlug = bench_.HidPlugId(0);
    // Its input a FIFO held open here: the paused run waits until it is closed.
    const std::string input = folder_ / "tavrel.in";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    const int inputFd = open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(inputFd, 0);
    const std::string configuration = Configuration(flashStep ? WriteImage(0x61) : "",
                                                    "<Test Name=\"AttentionTest\" Enable=\"true\"/>", true);
    const pid_t run = testsupport::StartProgramWithInput(TAVREL_PROGRAM, {configuration}, Environment(), input,
                                                         folder_ / "tavrel.out", folder_ / "tavrel.err");
    ASSERT_GT(run, 0);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    siginfo_t ended{};
    while (testsupport::ReadWholeFile(folder_ / "tavrel.out").find("finished testing") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline &&
           waitid(P_PID, static_cast<id_t>(run), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(bench_.HidPlugId(0), firstPlug) << "the module never moved";
    ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);

    const testsupport::ProgramRun quorin = AsOtherUser(std::string(ORVANE_BIN_DIR) + "/Quorin", {QuorinConfiguration()});
    EXPECT_EQ(quorin.exitStatus, 13) << quorin.out << quorin.err;
    EXPECT_NE(quorin.out.find("Program exits with error 13 (" + std::string(kInUse)), std::string::npos) << quorin.out;
    EXPECT_EQ(quorin.out.find("SUCCESS"), std::string::npos) << quorin.out;
    const testsupport::ProgramRun flash =
        AsOtherUser(std::string(ORVANE_BIN_DIR) + "/reflash", {"-hidusb", "-flash", WriteImage(0x62)});
    EXPECT_EQ(flash.exitStatus, 37) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("Unable to initialize the Tplx Controller (i.e Hbx03).\n" + std::string(kInUse)),
              std::string::npos)
        << flash.out;
    EXPECT_EQ(bench_.ModuleWriters("hid:0"), std::vector<std::string>{}) << "another user's program wrote the module";
    // The run was still holding the module.
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(run), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(ended.si_pid, 0) << "the run ended before the others were started";

    close(inputFd);
    const auto [runStatus, runOut] = Ended(run, "tavrel");
    EXPECT_EQ(runStatus, 0) << runOut;
    EXPECT_NE(runOut.find("ConfigIDTest test result on device"), std::string::npos) << runOut;
    EXPECT_EQ(runOut.find(": Fail"), std::string::npos) << runOut;
    EXPECT_NE(runOut.find("AttentionTest test result on device"), std::string::npos) << runOut;
    EXPECT_EQ(runOut.find("in use"), std::string::npos) << runOut;
    if (flashStep) {
        EXPECT_NE(runOut.find("\nReflash process is completed successfully\n"), std::string::npos) << runOut;
        EXPECT_EQ(FlashedFirmware(), Hex(reflash_bench::Firmware(0x61)));
    }
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAFlashStep, TavrelOnAMovingModuleTest, ::testing::Bool());

// Another process holds the lock of the path the attention test's reset moves
// the module to: the run stops using the module there, says why, and fails it
// (and the run), touching nothing after the move.
TEST_F(TavrelOnAMovingModuleTest, AModuleWhoseNewPathIsAnotherProcesssFailsAndTakesNothingMore) {
    test_support::ChildProcess holder;
    const std::string held = testsupport::HoldBenchModuleLock(holder, bench_, "hid vhw:hid-0-moved-1");
    ASSERT_EQ(held.rfind("LOCKED ", 0), 0u) << held;
    const std::string firstPlug = bench_.HidPlugId(0);
    const pid_t run = StartTavrel(Configuration("", "<Test Name=\"AttentionTest\" Enable=\"true\"/>"));
    ASSERT_GT(run, 0);
    // Once moved, the module takes nothing more from the run.
    const std::string atMove = testsupport::WritesOnceMoved(bench_, 0, firstPlug);
    const auto [status, out] = Ended(run, "tavrel");
    EXPECT_NE(bench_.HidPlugId(0), firstPlug) << "the module never moved\n" << out;
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(": The module came back at another path after a reset and is in use there by another "
                       "process (the module lock "),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("untouched"), std::string::npos) << out;
    EXPECT_NE(out.find("Fail"), std::string::npos) << out;
    EXPECT_EQ(testsupport::ModuleWrites(bench_, 0), atMove) << out;
    // Nor a HID mode change or a power-off at the run's end.
    std::map<std::string, std::string> device = bench_.ControlPairs("hid 0");
    EXPECT_EQ(device["powered"], "yes") << out;
    EXPECT_NE(device["mode"], "0") << out;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

// The flash step's own reset moves the module to a path another process
// holds: the reflash engine is refused there and the flash fails; from then on
// the run sends the module nothing (no HID mode change, no power-off at its
// end, no register access) and says, on its console and in the module's log,
// that the module came back at another path held by another process and what
// was written stays written.
TEST_F(TavrelOnAMovingModuleTest, AFlashStepRefusedWhereTheModuleMovedSendsItNothingMore) {
    // Quick answers: the flash reaches its reset soon.
    ASSERT_EQ(bench_.Control("hid-fault 0 late 0"), "ok");
    test_support::ChildProcess holder;
    const std::string held = testsupport::HoldBenchModuleLock(holder, bench_, "hid vhw:hid-0-moved-1");
    ASSERT_EQ(held.rfind("LOCKED ", 0), 0u) << held;
    const std::string firstPlug = bench_.HidPlugId(0);
    const pid_t run = StartTavrel(Configuration(WriteImage(0x71)));
    ASSERT_GT(run, 0);
    const std::string atMove = testsupport::WritesOnceMoved(bench_, 0, firstPlug);
    const auto [status, out] = Ended(run, "tavrel");
    ASSERT_NE(bench_.HidPlugId(0), firstPlug) << "the module never moved\n" << out;
    EXPECT_EQ(status, 1) << out;
    const std::string lost =
        "The module came back at another path after a reset and is in use there by another process (the module "
        "lock ";
    EXPECT_NE(out.find(" Refalsh process failed: "), std::string::npos) << out;
    EXPECT_NE(out.find(": " + lost), std::string::npos) << out;
    EXPECT_NE(out.find("; what was written to it before stays written, and nothing more is sent to it."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("untouched"), std::string::npos) << out;
    EXPECT_EQ(out.find("ConfigIDTest test result"), std::string::npos) << out;
    // Still powered, its HID mode as the move left it (the library's reopen turns RMI mode on), and not
    // one register write since the move.
    std::map<std::string, std::string> device = bench_.ControlPairs("hid 0");
    EXPECT_EQ(device["powered"], "yes") << out;
    EXPECT_NE(device["mode"], "0") << out;
    EXPECT_EQ(testsupport::ModuleWrites(bench_, 0), atMove) << out;
    ASSERT_EQ(Logs(), std::vector<std::string>{"Fail.txt"}) << out;
    const std::string log = testsupport::ReadWholeFile(folder_ / "logs/Fail.txt");
    EXPECT_NE(log.find("The device was lost before its run ended: " + lost), std::string::npos) << log;
    EXPECT_EQ(log.find("untouched"), std::string::npos) << log;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

// Who holds the module while its resets move it: the program and its
// arguments, the move after which it waits before it looks for the module
// again (the move's count), and what it prints on a clean end.
struct Holder {
    const char* name;
    std::vector<std::string> arguments;
    int move;
    const char* success;
};

// Another user's program started at once, 0.5 s and 1.5 s after the module
// came back at its new path, while the holder waits after its reset (stopped
// there, so the moment lasts whatever the machine's pace): it is refused as
// in use and writes nothing, and the holder, let go on, follows the module and
// ends clean, the only writer of the module. Each holder meets Quorin and a
// flash; the holder's scaled wait is long enough to be stopped in.
TEST_F(TavrelOnAMovingModuleTest, NoMomentOfAMoveLetsAnotherUsersProgramIn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a run as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to start a run as another user";
    ASSERT_EQ(bench_.Control("hid-fault 0 late 0"), "ok");
    OpenToOtherUser();
    if (HasFatalFailure()) return;
    const std::string quorin = std::string(ORVANE_BIN_DIR) + "/Quorin", reflash = std::string(ORVANE_BIN_DIR) + "/reflash";
    // The module's first move is the reset of Tavrel's attention test, which
    // then waits 5 s, of Quorin's bootloader phase, which ends with a 6 s wait,
    // and of a flash's end, which waits its -resetDelay: each scaled by 0.2
    // below, a second or more to stop the holder in.
    const Holder holders[] = {
        {"Tavrel", {Configuration("", "<Test Name=\"AttentionTest\" Enable=\"true\"/>")}, 1,
         "AttentionTest test result on device"},
        {"Quorin", {QuorinConfiguration("<Property Enabled=\"true\" Name=\"BootloaderID\"/>")}, 1,
         "Program exits with error 0 (success)"},
        {"reflash", {"-hidusb", "-resetDelay", "5000", "-flash", WriteImage(0x71)}, 1,
         "\nFirmware Update successful.\n"},
    };
    struct Case {
        size_t holder;
        bool otherIsQuorin;
        int gapMs;
    };
    const Case cases[] = {{0, true, 0},  {0, false, 500}, {0, true, 1500}, {1, false, 0},   {1, true, 500},
                          {1, false, 1500}, {2, true, 0},   {2, false, 500}, {2, true, 1500}};
    for (const Case& c : cases) {
        const Holder& holder = holders[c.holder];
        SCOPED_TRACE(std::string(holder.name) + " holds, " + (c.otherIsQuorin ? "Quorin" : "reflash") + " " +
                     std::to_string(c.gapMs) + " ms after the move");
        ASSERT_TRUE(bench_.Restore());
        ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const int firstPlug = std::stoi(bench_.HidPlugId(0));
        std::vector<std::string> environment = Environment();
        environment.push_back("ORVANE_SLEEP_SCALE=0.2");
        std::reverse(environment.begin(), environment.end());  // the first of a name is the one a program sees
        const std::string program = holder.name == std::string("Tavrel") ? TAVREL_PROGRAM
                                                                          : std::string(ORVANE_BIN_DIR) + "/" + holder.name;
        const pid_t run = testsupport::StartProgramAt(program, holder.arguments, environment, folder_ / "holder.out",
                                                      folder_ / "holder.err");
        ASSERT_GT(run, 0);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        siginfo_t ended{};
        while (std::stoi(bench_.HidPlugId(0)) < firstPlug + holder.move && std::chrono::steady_clock::now() < deadline &&
               waitid(P_PID, static_cast<id_t>(run), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
            std::this_thread::sleep_for(1ms);
        }
        // Held up in its wait after the reset, the holder still holds the module.
        const bool stopped = kill(run, SIGSTOP) == 0;
        EXPECT_EQ(std::stoi(bench_.HidPlugId(0)) - firstPlug, holder.move) << "the module did not move as expected";
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        const testsupport::ProgramRun other =
            c.otherIsQuorin ? AsOtherUser(quorin, {QuorinConfiguration()})
                            : AsOtherUser(reflash, {"-hidusb", "-flash", WriteImage(0x72)});
        if (stopped) kill(run, SIGCONT);
        if (c.otherIsQuorin) {
            EXPECT_EQ(other.exitStatus, 13) << other.out << other.err;
            EXPECT_NE(other.out.find("Program exits with error 13 (" + std::string(kInUse)), std::string::npos)
                << other.out;
        } else {
            EXPECT_EQ(other.exitStatus, 37) << other.out << other.err;
            EXPECT_NE(other.out.find("Unable to initialize the Tplx Controller (i.e Hbx03).\n" + std::string(kInUse)),
                      std::string::npos)
                << other.out;
        }
        const auto [runStatus, runOut] = Ended(run, "holder");
        EXPECT_EQ(runStatus, 0) << runOut;
        EXPECT_NE(runOut.find(holder.success), std::string::npos) << runOut;
        EXPECT_EQ(runOut.find("in use"), std::string::npos) << runOut;
        EXPECT_EQ(bench_.ModuleWriters("hid:0"), std::vector<std::string>{"pid " + std::to_string(run)})
            << "another user's program wrote the module\n" << other.out;
    }
}

// A module with no serial string of its own, or one another module carries,
// that leaves the bus at each reset and comes back at another path: nothing
// there tells it from another module.
class TavrelOnALostModuleTest : public TavrelBesideReflashTest,
                                public ::testing::WithParamInterface<std::tuple<bool, bool>> {
  protected:
    bool Shared() const { return std::get<0>(GetParam()); }
    bool FlashStep() const { return std::get<1>(GetParam()); }
    std::vector<orvane::test::VbenchHid> Modules() const override {
        orvane::test::VbenchHid hid = reflash_bench::FlashDevice("TVR-TWIN", "config_id = 01020AFF\n");
        if (!Shared()) hid.serial_number.reset();
        std::vector<orvane::test::VbenchHid> modules = {hid};
        if (Shared()) modules.push_back(hid);
        modules[0].extra += "reset_replug = new-location\n";
        return modules;
    }
};

// The run (its flash step's reset, or its attention test's) does not find the
// module after the reset: it says so, fails the module and the run, and sends
// the module nothing more; never "unknown error code".
TEST_P(TavrelOnALostModuleTest, TheRunSaysTheModuleWasNotFoundAfterItsResetAndSendsItNothingMore) {
    ASSERT_EQ(bench_.Control("hid-fault 0 late 0"), "ok");
    const std::string firstPlug = bench_.HidPlugId(0);
    const pid_t run = StartTavrel(FlashStep() ? Configuration(WriteImage(0x73))
                                              : Configuration("", "<Test Name=\"AttentionTest\" Enable=\"true\"/>"));
    ASSERT_GT(run, 0);
    const std::string atMove = testsupport::WritesOnceMoved(bench_, 0, firstPlug);
    const auto [status, out] = Ended(run, "tavrel");
    EXPECT_NE(bench_.HidPlugId(0), firstPlug) << "the module never moved\n" << out;
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(FlashStep() ? "The module was not found after its reset (looked for "
                                   : ": the module was not found after its reset"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("unknown error code"), std::string::npos) << out;
    EXPECT_EQ(testsupport::ModuleWrites(bench_, 0), atMove) << out;
}

INSTANTIATE_TEST_SUITE_P(NoStringOrAShared, TavrelOnALostModuleTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

// Two modules carry one serial string, so it names neither: a run started
// while a flash holds the first skips that one as in use and tests the second
// to a pass, and the flash ends clean.
class TavrelBesideReflashOnTwinsTest : public TavrelBesideReflashTest {
  protected:
    std::vector<orvane::test::VbenchHid> Modules() const override {
        const orvane::test::VbenchHid hid = reflash_bench::FlashDevice("TVR-TWIN", "config_id = 01020AFF\n");
        return {hid, hid};
    }
};

TEST_F(TavrelBesideReflashOnTwinsTest, ARunTestsTheSecondModuleWhileAFlashHoldsTheFirst) {
    const pid_t flash = StartReflash(WriteImage(0x45));
    ASSERT_GT(flash, 0);
    ASSERT_TRUE(bench_.WaitUntilWrittenBy(flash, "hid:0"));
    const pid_t run = StartTavrel(Configuration(""));
    ASSERT_GT(run, 0);
    const auto [runStatus, runOut] = Ended(run, "tavrel");
    EXPECT_NE(runOut.find("could not be set up: " + std::string(kInUse)), std::string::npos) << runOut;
    EXPECT_EQ(bench_.ModuleWriters("hid:1"), std::vector<std::string>{"pid " + std::to_string(run)}) << runOut;
    std::vector<std::string> logs = Logs();
    std::sort(logs.begin(), logs.end());
    EXPECT_EQ(logs, (std::vector<std::string>{"Fail.txt", "Pass.txt"})) << runOut;
    const auto [flashStatus, flashOut] = Ended(flash, "reflash");
    EXPECT_EQ(flashStatus, 0) << flashOut;
    EXPECT_EQ(Writers(), "ok pid " + std::to_string(flash)) << "the run wrote the flashed module";
}

// A module whose serial string carries control characters (C0, DEL, C1),
// held by another process: the run skips it, showing the string escaped.
class TavrelOnAControlStringTest : public TavrelBesideReflashTest {
  protected:
    static constexpr char kSerial[] = "T\x1b[2J\x7f\xc2\x9b" "0m";
    std::vector<orvane::test::VbenchHid> Modules() const override {
        orvane::test::VbenchHid hid = reflash_bench::FlashDevice("unused", "config_id = 01020AFF\n");
        hid.serial_number.reset();
        hid.extra += testsupport::SerialHexLine(kSerial);
        return {hid};
    }
};

TEST_F(TavrelOnAControlStringTest, ASkippedModulesStringIsShownWithItsControlCharactersEscaped) {
    test_support::ChildProcess holder;
    const std::string held = testsupport::HoldBenchModuleStringLock(holder, bench_, kSerial);
    ASSERT_EQ(held.rfind("LOCKED ", 0), 0u) << held;
    const pid_t run = StartTavrel(Configuration(""));
    ASSERT_GT(run, 0);
    const auto [status, out] = Ended(run, "tavrel");
    const std::string log = testsupport::ReadWholeFile(folder_ / "logs/Fail.txt");
    EXPECT_EQ(status, 1) << out;
    for (const std::string& text : {out, log}) {
        EXPECT_NE(text.find("of the module named vid=1209 pid=0001 serial=T\\x1b[2J\\x7f\\u009b0m (held wherever"),
                  std::string::npos)
            << text;
        for (const char* control : {"\x1b", "\x7f", "\xc2\x9b"}) EXPECT_EQ(text.find(control), std::string::npos);
    }
    EXPECT_EQ(bench_.ModuleWriters("hid:0"), std::vector<std::string>{}) << out;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace module_in_use_test
