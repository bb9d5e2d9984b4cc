// Two programs started on one module, as two users (or one impatient one)
// would, whatever their environment, user or name for the module: one flashes,
// the other ends at once with the 37 text and, on the next line, that the
// module is in use, and the module runs the image of the one that said it
// succeeded. Whether the two wrote the module at once is judged from the
// module's own record of whose writes it took (the bench's module-writers),
// never from start gaps: two successes are sound when their writes did not
// interleave. A module that moves at its reset is flashed where it comes back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/child_process.h"
#include "platform/threads/module_lock.h"
#include "platform/threads/named_mutex.h"
#include "reflash/program/program_run.h"
#include "rovindel/image/flat_image_writer.h"
#include "rovindel/transport/bench_engine.h"
#include "support/bench_module_lock.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace reflash::test {
namespace module_in_use_test {

using orvane::test::VbenchProcess;
using rovindel::test::Link;
using namespace std::chrono_literals;

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 16, kConfigBlocks = 2;
constexpr char kInUse[] =
    "Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module is in use by another process (";
constexpr char kCannotLock[] =
    "Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module's lock cannot be taken (";
constexpr uid_t kOtherUser = 65534, kThirdUser = 65533;

imagetest::FlatImage Image(Link link, uint8_t seed) {
    imagetest::FlatImage image;
    image.firmware.resize(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 3 + seed);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(seed ^ (i * 5));
    image.uiDescriptor = link == Link::kHidUsb ? imagetest::BenchHidUsbDescriptor()
                                               : imagetest::MakeDescriptor("I2C", 1, 3, 0x04, 0x2C);
    image.bootloaderDescriptor = image.uiDescriptor;
    return image;
}

// How one program is started: its arguments before the command, environment
// on top of the bench's, and whether it runs as another user.
struct Runner {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    bool otherUser = false;
    uid_t user = kOtherUser;
};

struct Ended {
    pid_t pid = -1;
    int exitStatus = -1;  // -1: killed at the deadline
    std::string out, err;
    bool Succeeded() const {
        return exitStatus == 0 && out.find("\nFirmware Update successful.\n") != std::string::npos;
    }
    bool SaidInUse() const {
        return exitStatus == 37 && out.find(kInUse) != std::string::npos && out.find("successful") == std::string::npos;
    }
};

class ModuleInUseTest : public ::testing::Test {
  protected:
    void StartBench(Link link) {
        link_ = link;
        ASSERT_TRUE(bench_.Start(rovindel::test::FlashScenario(
            link, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
                      "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n")))
            << bench_.error();
        // Slow answers: a flash lasts well beyond the longest start gap below,
        // so the two runs would overlap (every power line of the bridge late, or
        // every data report of the HID device).
        const std::string fault = link == Link::kHidUsb ? "hid-fault 0 late 15" : "fault on power late 1000";
        ASSERT_EQ(bench_.Control(fault), "ok");
    }

    // HID modules with these serial strings (nullopt: none), the first leaving
    // the bus at each reset and coming back at another path (flashed fast: run
    // alone); by default one found again by its serial string.
    void StartMovingBench(const std::vector<std::optional<std::string>>& serials = {"MOVING-0"}) {
        link_ = Link::kHidUsb;
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        for (size_t i = 0; i < serials.size(); ++i) {
            orvane::test::VbenchHid hid;
            if (i == 0) hid.extra = "reset_replug = new-location\n";
            if (serials[i] && !std::all_of(serials[i]->begin(), serials[i]->end(),
                                           [](char c) { return c >= 0x20 && c < 0x7F; })) {
                hid.extra += testsupport::SerialHexLine(*serials[i]);  // control characters
            } else {
                hid.serial_number = serials[i];
            }
            hid.module = rovindel::test::FlashModule(
                link_, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " +
                           std::to_string(kFirmwareBlocks) + "\nconfig_blocks = " + std::to_string(kConfigBlocks) +
                           "\n");
            scenario.hid_devices.push_back(hid);
        }
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
    }
    std::string Device() const { return link_ == Link::kHidUsb ? "hid:0 " : ""; }
    std::string BenchPath() const {
        char resolved[PATH_MAX];
        return realpath(bench_.virtual_hw_path().c_str(), resolved) != nullptr ? resolved : bench_.virtual_hw_path();
    }

    pid_t Start(const std::string& image, const std::string& name, const Runner& runner) {
        std::vector<std::string> arguments = runner.arguments;
        if (link_ == Link::kHidUsb) arguments.insert(arguments.begin(), "-hidusb");
        arguments.insert(arguments.end(), {"-flash", image});
        // The runner's own entries first: the first of a name is the one a program sees.
        std::vector<std::string> environment = runner.environment;
        environment.insert(environment.end(), {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(),
                                               "ORVANE_SLEEP_SCALE=0.02",
                                               "ORVANE_REGISTRY=" + folder_ / "registry.ini"});
        std::string program = std::string(ORVANE_BIN_DIR) + "/reflash";
        if (runner.otherUser) {
            arguments.insert(arguments.begin(), {"--reuid=" + std::to_string(runner.user),
                                                 "--regid=" + std::to_string(runner.user), "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        return testsupport::StartProgramAt(program, arguments, environment, folder_ / (name + ".out"),
                                           folder_ / (name + ".err"));
    }

    Ended WaitFor(pid_t pid, const std::string& name) {
        Ended ended;
        ended.pid = pid;
        int status = testsupport::WaitForProgram(pid, std::chrono::milliseconds(120000));
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        } else if (WIFEXITED(status)) {
            ended.exitStatus = WEXITSTATUS(status);
        }
        ended.out = testsupport::ReadWholeFile(folder_ / (name + ".out"));
        ended.err = testsupport::ReadWholeFile(folder_ / (name + ".err"));
        return ended;
    }

    std::string WriteImage(const std::string& name, const imagetest::FlatImage& image) {
        const std::string path = folder_ / name;
        const std::vector<uint8_t> bytes = image.Write();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        chmod(path.c_str(), 0644);
        return path;
    }

    // Whose writes the module took, one entry per change of writer.
    std::vector<std::string> Writers() { return bench_.ModuleWriters(link_ == Link::kHidUsb ? "hid:0" : ""); }

    // Waits until the module has taken a write from the process: it holds the module.
    bool WaitUntilWriting(pid_t pid) { return bench_.WaitUntilWrittenBy(pid, link_ == Link::kHidUsb ? "hid:0" : ""); }

    void ExpectFirmware(const imagetest::FlatImage& image) {
        EXPECT_EQ(bench_.Control("flash-read " + Device() + "firmware 0 " + std::to_string(image.firmware.size())),
                  FlashReadReply(image.firmware));
        EXPECT_EQ(bench_.Control("flash-read " + Device() + "config 0 " + std::to_string(image.config.size())),
                  FlashReadReply(image.config));
    }

    void FlashTogether(const std::vector<int>& gapsMs, const Runner& first, const Runner& second);
    // Quorin over `connection` while a flash holds the module: refused, the cause ending in `why`.
    void QuorinDuringAFlash(const std::string& connection, const std::string& why);

    // What a run as another user needs opened up to it: the bench's socket, the images.
    void OpenToOtherUsers() {
        ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
        const std::string socketFolder = bench_.virtual_hw_path().substr(0, bench_.virtual_hw_path().rfind('/'));
        ASSERT_EQ(chmod(socketFolder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(bench_.virtual_hw_path().c_str(), 0777), 0);
    }
    // A run as `user` with a home of its own and the environment entry given (if any).
    Runner OtherUser(uid_t user, const std::string& environment) {
        const std::string home = folder_ / ("home-" + std::to_string(user));
        mkdir(home.c_str(), 0700);
        EXPECT_EQ(chown(home.c_str(), user, user), 0);
        Runner runner{{}, {"HOME=" + home, "XDG_RUNTIME_DIR=", "XDG_CACHE_HOME="}, true, user};
        if (!environment.empty()) runner.environment.push_back(environment);
        return runner;
    }

    VbenchProcess bench_;
    testsupport::TempFolder folder_{"reflash-in-use"};
    Link link_ = Link::kI2c;
};

// Each round starts two runs the gap apart, each with an image of its own, and
// judges them by what the module recorded.
void ModuleInUseTest::FlashTogether(const std::vector<int>& gapsMs, const Runner& first, const Runner& second) {
    uint8_t seed = 1;
    for (const int gapMs : gapsMs) {
        SCOPED_TRACE("start gap " + std::to_string(gapMs) + " ms");
        ASSERT_EQ(bench_.Control("module-writers " + Device() + "reset").rfind("ok", 0), 0u);
        const imagetest::FlatImage images[] = {Image(link_, seed), Image(link_, static_cast<uint8_t>(seed + 1))};
        seed = static_cast<uint8_t>(seed + 2);
        const std::string paths[] = {WriteImage("a.img", images[0]), WriteImage("b.img", images[1])};
        const pid_t a = Start(paths[0], "a", first);
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const pid_t b = Start(paths[1], "b", second);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        const Ended runs[] = {WaitFor(a, "a"), WaitFor(b, "b")};
        const std::vector<std::string> writers = Writers();
        std::string record;
        for (const std::string& writer : writers) record += "[" + writer + "]";
        const std::string all = runs[0].out + runs[0].err + runs[1].out + runs[1].err + "\nmodule writers: " + record;

        // One stretch of writes per writer: a writer seen twice wrote between another's writes.
        const std::set<std::string> distinct(writers.begin(), writers.end());
        EXPECT_EQ(distinct.size(), writers.size()) << "two runs wrote the module at once\n" << all;
        for (const Ended& run : runs) EXPECT_TRUE(run.Succeeded() || run.SaidInUse()) << all;
        ASSERT_TRUE(runs[0].Succeeded() || runs[1].Succeeded()) << all;
        // The module runs the image of the run that wrote it last and said so.
        int last = runs[1].Succeeded() ? 1 : 0;
        for (int i = 0; i < 2; ++i) {
            const std::string writer = "pid " + std::to_string(runs[i].pid);
            const bool wrote = std::find(writers.begin(), writers.end(), writer) != writers.end();
            // Over USB and HID the module names the process: one refused never wrote it.
            if (runs[i].SaidInUse()) {
                EXPECT_FALSE(wrote) << all;
            }
            if (wrote && !writers.empty() && writers.back() == writer) last = i;
        }
        ExpectFirmware(images[last]);
    }
}

// Behind the bridge's USB link: started together, then the second up to 0.75 s
// after the first. The bench refuses the second claim of the bridge: that too
// is "in use".
TEST_F(ModuleInUseTest, OfTwoFlashesThroughTheBridgeOneFlashesAndTheOtherSaysTheModuleIsInUse) {
    StartBench(Link::kI2c);
    if (HasFatalFailure()) return;
    FlashTogether({0, 0, 750}, {}, {});
}

// A HID device is closed while the module is powered off: only the module's
// lock keeps the second run off it between the first one's power cycles.
TEST_F(ModuleInUseTest, OfTwoFlashesOfAHidModuleOneFlashesAndTheOtherSaysTheModuleIsInUse) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    FlashTogether({0, 0}, {}, {});
}

// Runs whose per-user folders differ (one with a runtime folder, one without
// and another home) meet on the one module lock all users share.
TEST_F(ModuleInUseTest, RunsWithDifferentLockFolderEnvironmentsMeetOnTheModule) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    const std::string runtime = folder_ / "runtime", home = folder_ / "home";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    const Runner withRuntime{{}, {"XDG_RUNTIME_DIR=" + runtime}};
    const Runner withoutRuntime{{}, {"XDG_RUNTIME_DIR=", "XDG_CACHE_HOME=", "HOME=" + home}};
    FlashTogether({0, 1000}, withRuntime, withoutRuntime);
}

// A run as another user meets a run as root on the module. Everything the
// other user's run needs is opened up to it: the bench's socket, the images.
TEST_F(ModuleInUseTest, RunsOfTwoUsersMeetOnTheModule) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a run as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to start a run as another user";
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    OpenToOtherUsers();
    const Runner other = OtherUser(kOtherUser, {});
    // Alone, the other user's run flashes the module.
    const imagetest::FlatImage image = Image(link_, 0x77);
    const Ended alone = WaitFor(Start(WriteImage("alone.img", image), "alone", other), "alone");
    ASSERT_TRUE(alone.Succeeded()) << alone.out << alone.err;
    ExpectFirmware(image);
    FlashTogether({0, 1000}, {}, other);
    FlashTogether({0}, other, {});
}

// Three users (root and two others) on a lock folder nobody used before, as
// the system's is after a boot: whoever comes first, each flashes the module
// after each other one, and two of them started together meet on it.
TEST_F(ModuleInUseTest, ThreeUsersEachFlashAfterEachOtherOnAFreshLockFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start runs as other users";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to start a run as another user";
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    ASSERT_EQ(bench_.Control("hid-fault 0 late 0"), "ok");  // runs one after another: no need to be slow
    OpenToOtherUsers();
    const std::string locks = folder_ / "locks";
    ASSERT_EQ(mkdir(locks.c_str(), 01777), 0);
    ASSERT_EQ(chmod(locks.c_str(), 01777), 0);
    const std::string setting = "ORVANE_LOCK_DIR=" + locks;
    const Runner root{{}, {setting}};
    const Runner first = OtherUser(kOtherUser, setting), second = OtherUser(kThirdUser, setting);
    // Every user after every other one, a user other than root first.
    const Runner* order[] = {&first, &root, &second, &first, &second, &root, &first};
    const char* names[] = {"65534", "root", "65533", "65534", "65533", "root", "65534"};
    for (size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(std::string("run ") + std::to_string(i) + " as " + names[i]);
        const imagetest::FlatImage image = Image(link_, static_cast<uint8_t>(0x30 + i));
        const Ended run = WaitFor(Start(WriteImage("alone.img", image), "alone", *order[i]), "alone");
        ASSERT_TRUE(run.Succeeded()) << run.out << run.err;
        ExpectFirmware(image);
    }
    ASSERT_EQ(bench_.Control("hid-fault 0 late 15"), "ok");
    FlashTogether({0}, first, second);
}

// One TCP bridge named two ways (by serial number and address, by address
// alone under another name for the host) is one module.
TEST_F(ModuleInUseTest, TwoNamesOfOneTcpBridgeAreOneModule) {
    StartBench(Link::kI2c);
    if (HasFatalFailure()) return;
    const std::string port = std::to_string(bench_.port());
    const Runner bySerial{{"-serialNumber", "1234", "-network", "127.0.0.1", "-port", port}, {}};
    const Runner byName{{"-network", "localhost", "-port", port}, {}};
    FlashTogether({0, 0, 500}, bySerial, byName);
}

// The bench's socket named three ways (as given, with a doubled slash, through
// a link) is one bench, and its module one module.
TEST_F(ModuleInUseTest, EverySpellingOfTheBenchsSocketIsOneModule) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    const std::string socket = bench_.virtual_hw_path();
    const size_t slash = socket.rfind('/');
    const std::string doubled = socket.substr(0, slash) + "//" + socket.substr(slash + 1);
    const std::string link = folder_ / "bench.sock";
    ASSERT_EQ(symlink(socket.c_str(), link.c_str()), 0);
    const Runner viaDoubled{{}, {"ORVANE_VIRTUAL_HW=" + doubled}};
    const Runner viaLink{{}, {"ORVANE_VIRTUAL_HW=" + link}};
    FlashTogether({0, 500}, viaDoubled, viaLink);
    FlashTogether({0}, {}, viaLink);
}

// One TCP bridge reached with the bench's setting and without it (as a user
// outside the bench's environment would reach it): a TCP bridge is a real
// socket whoever reaches it, so both runs meet on one module.
TEST_F(ModuleInUseTest, OneTcpBridgeWithAndWithoutTheBenchSettingIsOneModule) {
    StartBench(Link::kI2c);
    if (HasFatalFailure()) return;
    const std::vector<std::string> network = {"-network", "127.0.0.1", "-port", std::to_string(bench_.port())};
    const Runner withBench{network, {}};
    const Runner withoutBench{network, {"ORVANE_VIRTUAL_HW="}};
    FlashTogether({0, 0, 500}, withBench, withoutBench);
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) return;
    OpenToOtherUsers();
    Runner otherWithoutBench = OtherUser(kOtherUser, "ORVANE_VIRTUAL_HW=");
    otherWithoutBench.arguments = network;
    FlashTogether({0}, otherWithoutBench, withBench);
}

// A lock folder named relative to the working folder (reflash resolves it
// against the shell's, Quorin against its own program folder) or through a
// link (in any part, a trailing "link/" too) is refused before the module is
// written, the refusal naming the setting, and nothing lands in the folder it
// leads to.
TEST_F(ModuleInUseTest, ALockFolderSettingThatIsRelativeOrLinkedIsRefusedBeforeAnyWrite) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    ASSERT_EQ(bench_.Control("hid-fault 0 late 0"), "ok");
    const std::string locks = folder_ / "locks";
    ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
    ASSERT_EQ(symlink(locks.c_str(), (folder_ / "link").c_str()), 0);
    ASSERT_EQ(symlink(folder_.path().c_str(), (folder_ / "up").c_str()), 0);
    struct Case {
        std::string value, why;
    };
    // Each value names the sound folder `locks` from where the program resolves it.
    const auto cases = [&](const std::filesystem::path& from) {
        return std::vector<Case>{
            {std::filesystem::relative(locks, std::filesystem::canonical(from)).string(), "it is not an absolute path"},
            {folder_ / "link/", "it is a symbolic link"},
            {folder_ / "up/locks", "its path passes through a symbolic link (" + folder_ / "up" + ")"}};
    };
    for (const Case& c : cases(std::filesystem::current_path())) {
        SCOPED_TRACE("reflash with ORVANE_LOCK_DIR=" + c.value);
        ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const Ended refused =
            WaitFor(Start(WriteImage("a.img", Image(link_, 3)), "a", {{}, {"ORVANE_LOCK_DIR=" + c.value}}), "a");
        EXPECT_EQ(refused.exitStatus, 37) << refused.out << refused.err;
        EXPECT_NE(refused.out.find(std::string(kCannotLock) + "the module lock folder " + c.value +
                                   " (ORVANE_LOCK_DIR) cannot be used: " + c.why + ")"),
                  std::string::npos)
            << refused.out;
        EXPECT_EQ(Writers(), std::vector<std::string>{});
    }
    const std::string config = folder_ / "quorin.config";
    testsupport::WriteWholeFile(config,
                                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n"
                                "  <Connection><Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/></Connection>\n"
                                "  <Purpose>DisplayInfo</Purpose>\n"
                                "  <Properties><Property Enabled=\"true\" Name=\"ProductID\"/></Properties>\n"
                                "  <Classification></Classification>\n"
                                "  <Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>\n  <ExternalTools/>\n"
                                "  <Options></Options>\n</Quorin>\n");
    for (const Case& c : cases(ORVANE_BIN_DIR)) {
        SCOPED_TRACE("Quorin with ORVANE_LOCK_DIR=" + c.value);
        ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const testsupport::ProgramRun refused = testsupport::RunProgramAt(
            std::string(ORVANE_BIN_DIR) + "/Quorin", {config},
            {"ORVANE_LOCK_DIR=" + c.value, "ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
             "ORVANE_REGISTRY=" + folder_ / "registry.ini"},
            std::chrono::seconds(60));
        EXPECT_EQ(refused.exitStatus, 14) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("The module's lock cannot be taken (the module lock folder " + c.value +
                                   " (ORVANE_LOCK_DIR) cannot be used: " + c.why + ")"),
                  std::string::npos)
            << refused.out;
        EXPECT_EQ(Writers(), std::vector<std::string>{});
    }
    EXPECT_TRUE(std::filesystem::is_empty(locks)) << "a lock file landed where the setting leads";
}

// A module that leaves the bus at its reset and comes back at another path:
// the flash follows it there, checks the module it left and ends clean, and
// the module holds exactly the image (its firmware and configuration).
TEST_F(ModuleInUseTest, AFlashFollowsAModuleThatMovesAtItsResetAndEndsClean) {
    StartMovingBench();
    if (HasFatalFailure()) return;
    const std::string before = bench_.HidPlugId(0);
    const imagetest::FlatImage image = Image(link_, 0x23);
    const Ended run = WaitFor(Start(WriteImage("a.img", image), "a", {}), "a");
    EXPECT_TRUE(run.Succeeded()) << run.out << run.err;
    EXPECT_NE(bench_.HidPlugId(0), before) << "the module never moved";
    ExpectFirmware(image);
    EXPECT_EQ(Writers(), std::vector<std::string>{"pid " + std::to_string(run.pid)});
}

// The module's reset moves it to a path another process holds: the flash ends
// there with 37, saying the module came back at another path held by another
// process and that what it wrote stays written (never "untouched"), and sends
// the module nothing more: no register write, no HID mode change, no power-off.
TEST_F(ModuleInUseTest, AFlashWhoseModuleMovesWhereAnotherProcessHoldsItSaysWhatItWrote) {
    StartMovingBench();
    if (HasFatalFailure()) return;
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start("module_lock_holder", {platform::ModuleLockKey("hid vhw:hid-0-moved-1", BenchPath())}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line.rfind("LOCKED ", 0), 0u) << line;
    const std::string before = bench_.HidPlugId(0);
    const pid_t pid = Start(WriteImage("a.img", Image(link_, 0x35)), "a", {});
    ASSERT_GT(pid, 0);
    const std::string atMove = testsupport::WritesOnceMoved(bench_, 0, before);
    const Ended run = WaitFor(pid, "a");
    const std::string all = run.out + run.err;
    ASSERT_NE(bench_.HidPlugId(0), before) << "the module never moved\n" << all;
    EXPECT_EQ(run.exitStatus, 37) << all;
    EXPECT_NE(run.out.find("Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module came back at another "
                           "path after a reset and is in use there by another process (the module lock "),
              std::string::npos)
        << all;
    EXPECT_NE(run.out.find(" is held by another process); what was written to it before stays written, and nothing "
                           "more is sent to it. Try again when that process has ended.\n"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("untouched"), std::string::npos) << all;
    EXPECT_EQ(testsupport::ModuleWrites(bench_, 0), atMove) << all;
    std::map<std::string, std::string> device = bench_.ControlPairs("hid 0");
    EXPECT_EQ(device["powered"], "yes") << all;
    EXPECT_NE(device["mode"], "0") << all;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

// The module's reset moves it to another path where nothing tells it from
// another module: it has no serial string, or one another module carries. The
// flash writes it, then does not find it after the reset: it ends 66 saying so
// with the library's text for 55, and sends it nothing more.
TEST_F(ModuleInUseTest, AFlashWhoseModuleIsNotFoundAfterItsResetSaysSoAndSendsItNothingMore) {
    struct Case {
        const char* what;
        std::vector<std::optional<std::string>> serials;
    };
    const Case cases[] = {{"no serial string", {std::nullopt}},
                          {"a serial string another module carries", {"TWIN-M", "TWIN-M"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartMovingBench(c.serials);
        if (HasFatalFailure()) return;
        const std::string before = bench_.HidPlugId(0);
        const pid_t pid = Start(WriteImage("a.img", Image(link_, 0x37)), "a", {});
        ASSERT_GT(pid, 0);
        const std::string atMove = testsupport::WritesOnceMoved(bench_, 0, before);
        const Ended run = WaitFor(pid, "a");
        const std::string all = run.out + run.err;
        ASSERT_NE(bench_.HidPlugId(0), before) << "the module never moved\n" << all;
        EXPECT_EQ(run.exitStatus, 66) << all;
        EXPECT_NE(run.out.find("Tplx Error - [55] EErrorHostNotFound: the device or host was not found\nThe module "
                               "was not found after its reset (looked for "),
                  std::string::npos)
            << all;
        EXPECT_NE(run.out.find("Nothing more is sent to it.\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("unknown error code"), std::string::npos) << all;
        EXPECT_EQ(all.find("successful"), std::string::npos) << all;
        EXPECT_EQ(testsupport::ModuleWrites(bench_, 0), atMove) << all;
        bench_.Stop();
    }
}

// A module is locked by its serial string whatever the string says: a plain
// one, the HID library's text for "no string", or one with control characters
// (C0, DEL, C1). While another process holds that lock the flash is refused,
// writes nothing, and shows the string with its control characters escaped.
TEST_F(ModuleInUseTest, AFlashIsRefusedWhileAnotherHoldsTheModulesStringWhateverItSays) {
    struct Case {
        std::string serial, shown;
    };
    const Case cases[] = {{"PLAIN-7", "PLAIN-7"},
                          {"Unavailable from HID driver", "Unavailable from HID driver"},
                          {"CTL\x1b[2J\x7f\xc2\x9b" "1m", "CTL\\x1b[2J\\x7f\\u009b1m"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        StartMovingBench({c.serial});
        if (HasFatalFailure()) return;
        test_support::ChildProcess holder;
        const std::string held = testsupport::HoldBenchModuleStringLock(holder, bench_, c.serial);
        ASSERT_EQ(held.rfind("LOCKED ", 0), 0u) << held;
        const Ended run = WaitFor(Start(WriteImage("a.img", Image(link_, 0x39)), "a", {}), "a");
        const std::string all = run.out + run.err;
        EXPECT_TRUE(run.SaidInUse()) << all;
        EXPECT_NE(run.out.find(" of the module named vid=1209 pid=0001 serial=" + c.shown + " (held wherever"),
                  std::string::npos)
            << all;
        for (const char* control : {"\x1b", "\x7f", "\xc2\x9b"}) EXPECT_EQ(all.find(control), std::string::npos);
        EXPECT_EQ(Writers(), std::vector<std::string>{}) << all;
        holder.CloseStdin();
        EXPECT_EQ(holder.Wait(), 0);
        bench_.Stop();
    }
}

// A module whose product string carries control characters (C0, DEL, C1):
// the device information shows it escaped.
TEST_F(ModuleInUseTest, TheInformationShowsTheModulesProductStringEscaped) {
    link_ = Link::kHidUsb;
    orvane::test::VbenchHid hid;
    hid.product.reset();
    hid.extra = testsupport::HexStringLine("product", "Pad\x1b[2J\x7f\xc2\x9b" "7m");
    hid.module = rovindel::test::FlashModule(link_, "bootloader_version = 5\nblock_size = 16\n");
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = {hid};
    ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
    const testsupport::ProgramRun run = testsupport::RunProgramAt(
        std::string(ORVANE_BIN_DIR) + "/reflash", {"-hidusb", "-info"},
        {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
         "ORVANE_REGISTRY=" + folder_ / "registry.ini"},
        std::chrono::seconds(60));
    const std::string all = run.out + run.err;
    EXPECT_EQ(run.exitStatus, 0) << all;
    EXPECT_NE(run.out.find("  FW Info           : Pad\\x1b[2J\\x7f\\u009b7m\n"), std::string::npos) << all;
    for (const char* control : {"\x1b", "\x7f", "\xc2\x9b"}) EXPECT_EQ(all.find(control), std::string::npos);
}

// Two modules carry one serial string, so it names neither: a flash of the
// second runs while a flash of the first holds it, and each module takes the
// writes of its own flash alone.
TEST_F(ModuleInUseTest, FlashesOfTwoModulesThatShareASerialStringRunSideBySide) {
    link_ = Link::kHidUsb;
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    for (int i = 0; i < 2; ++i) {
        orvane::test::VbenchHid hid;
        hid.serial_number = "TWIN-S";
        hid.module = rovindel::test::FlashModule(
            link_, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
                       "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n");
        scenario.hid_devices.push_back(hid);
    }
    ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
    // The first flash slow, so the second runs while it holds its module.
    ASSERT_EQ(bench_.Control("hid-fault 0 late 15"), "ok");
    const imagetest::FlatImage first = Image(link_, 0x43), second = Image(link_, 0x44);
    const pid_t one = Start(WriteImage("one.img", first), "one", {});
    ASSERT_GT(one, 0);
    ASSERT_TRUE(WaitUntilWriting(one));
    // The HID library lists the second module as 4617 0101 (the maker's vendor ID, its type, its index).
    const Ended two = WaitFor(Start(WriteImage("two.img", second), "two", Runner{{"-serialNumber", "46170101"}, {}}), "two");
    EXPECT_TRUE(two.Succeeded()) << two.out << two.err;
    const Ended ended = WaitFor(one, "one");
    EXPECT_TRUE(ended.Succeeded()) << ended.out << ended.err;
    EXPECT_EQ(bench_.ModuleWriters("hid:0"), std::vector<std::string>{"pid " + std::to_string(one)});
    EXPECT_EQ(bench_.ModuleWriters("hid:1"), std::vector<std::string>{"pid " + std::to_string(two.pid)});
    EXPECT_EQ(bench_.Control("flash-read hid:1 firmware 0 " + std::to_string(second.firmware.size())),
              FlashReadReply(second.firmware));
    ExpectFirmware(first);
}

// A reader holds the module (as Quorin does while it reads): a flash does not
// start, and says so at once.
TEST_F(ModuleInUseTest, AFlashNeverStartsWhileAReaderHoldsTheModule) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    test_support::ChildProcess reader;
    ASSERT_TRUE(reader.Start("module_lock_holder",
                             {platform::ModuleLockKey("hid vhw:hid-0", BenchPath())}));
    std::string line;
    ASSERT_TRUE(reader.ReadLine(&line));
    ASSERT_EQ(line.rfind("LOCKED ", 0), 0u) << line;
    ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
    const auto start = std::chrono::steady_clock::now();
    const Ended refused = WaitFor(Start(WriteImage("a.img", Image(link_, 9)), "a", {}), "a");
    EXPECT_TRUE(refused.SaidInUse()) << refused.out << refused.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the flash waited for the reader";
    EXPECT_EQ(Writers(), std::vector<std::string>{});
    reader.CloseStdin();
    EXPECT_EQ(reader.Wait(), 0);
}

// A lock file that cannot be opened (a link planted at its name) or that no
// process is making (a file not open to every user, as an older build, or a
// user by hand, leaves one): the flash never goes on without the lock, the link is not
// followed, and the refusal names the file and says that waiting does not help
// (and, for the left-over file, who must remove it).
TEST_F(ModuleInUseTest, ALockFileThatCannotBeOpenedOrIsLeftOverIsRefusedAsNoWaitWouldHelp) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    const std::string file = std::string(std::getenv("ORVANE_LOCK_DIR")) + "/" +
                             platform::ModuleLockFileName(platform::ModuleLockKey("hid vhw:hid-0", BenchPath()));
    const std::string target = folder_ / "planted";
    struct Case {
        bool link;
        std::string why;
    };
    const Case cases[] = {
        {true, "cannot open the module lock file " + file},
        {false, "the module lock file " + file + " (in the module lock folder " + std::getenv("ORVANE_LOCK_DIR") +
                    " (ORVANE_LOCK_DIR)) is not open to every user (mode 0644, owner " + std::to_string(geteuid()) +
                    "), so no process is making it: it was left by an older build or by hand, and waiting does "
                    "not help; its owner or root must remove it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link ? "a link" : "a left-over file");
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0) << file;
        } else {
            const int planted = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(planted, 0) << file;
            ASSERT_EQ(fchmod(planted, 0644), 0);
            close(planted);
        }
        ASSERT_EQ(bench_.Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const Ended refused = WaitFor(Start(WriteImage("a.img", Image(link_, 5)), "a", {}), "a");
        unlink(file.c_str());
        EXPECT_EQ(refused.exitStatus, 37) << refused.out << refused.err;
        EXPECT_NE(refused.out.find(kCannotLock + c.why), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("Try again"), std::string::npos) << refused.out;
        EXPECT_EQ(Writers(), std::vector<std::string>{});
    }
    struct stat st {};
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "the link was followed";
}

// Quorin started during a flash ends with its own error for a module in use
// and why (over the bridge: the USB claim another program has), touches
// nothing, and the flash ends with the module holding its image.
//
// Once it writes the module, a flash at the bench's pace is over within a
// fraction of a second: a Quorin started on a loaded machine may reach the
// module only after the flash let it go, and then rightly uses it. So the
// bench keeps the flash in progress until Quorin has ended: every power and
// register answer of the bridge (every data report of the HID device) comes
// 0.4 s late, well within the flash's time-outs, which stretches the flash to
// tens of seconds; then the bench goes back to its pace.
void ModuleInUseTest::QuorinDuringAFlash(const std::string& connection, const std::string& why) {
    ASSERT_EQ(bench_.Control("module-writers " + Device() + "reset").rfind("ok", 0), 0u);
    const bool hid = link_ == Link::kHidUsb;
    ASSERT_EQ(bench_.Control(hid ? "hid-fault 0 late 400" : "fault on power,rmi late 400"), "ok");
    const imagetest::FlatImage image = Image(link_, 0x41);
    const pid_t flash = Start(WriteImage("a.img", image), "a", {});
    ASSERT_GT(flash, 0);
    if (!WaitUntilWriting(flash)) {
        const Ended early = WaitFor(flash, "a");
        FAIL() << "the flash never wrote the module\n" << early.out << early.err;
    }

    const std::string config = folder_ / "quorin.config";
    testsupport::WriteWholeFile(
        config,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n"
        "  <Connection>" + connection + "</Connection>\n"
        "  <Purpose>DisplayInfo</Purpose>\n"
        "  <Properties>\n    <Property Enabled=\"true\" Name=\"ProductID\"/>\n  </Properties>\n"
        "  <Classification></Classification>\n"
        "  <Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>\n  <ExternalTools/>\n"
        "  <Options></Options>\n</Quorin>\n");
    const auto runQuorin = [&] {
        return testsupport::RunProgramAt(std::string(ORVANE_BIN_DIR) + "/Quorin", {config},
                                         {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                                          "ORVANE_REGISTRY=" + folder_ / "registry.ini"},
                                         std::chrono::seconds(60));
    };
    const testsupport::ProgramRun quorin = runQuorin();
    // Quorin met the flash in progress (the flash is reaped by WaitFor below).
    siginfo_t ended{};
    EXPECT_EQ(waitid(P_PID, static_cast<id_t>(flash), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(ended.si_pid, 0) << "the flash ended before Quorin did";
    EXPECT_EQ(bench_.Control(hid ? "hid-fault 0 none" : "fault none"), "ok");
    EXPECT_EQ(quorin.exitStatus, 13) << quorin.out << quorin.err;
    EXPECT_NE(quorin.out.find("Program exits with error 13 (The module is in use by another process ("),
              std::string::npos)
        << quorin.out;
    EXPECT_NE(quorin.out.find(why + "); it was left untouched. Try again"), std::string::npos) << quorin.out;
    EXPECT_EQ(quorin.out.find("SUCCESS"), std::string::npos) << quorin.out;

    const Ended flashed = WaitFor(flash, "a");
    EXPECT_TRUE(flashed.Succeeded()) << flashed.out << flashed.err;
    ExpectFirmware(image);
    EXPECT_EQ(Writers(), std::vector<std::string>{"pid " + std::to_string(flash)});

    // Once the flash has let the module go (its device and its lock), Quorin reads it.
    const testsupport::ProgramRun after = runQuorin();
    EXPECT_EQ(after.exitStatus, 0) << after.out << after.err;
    EXPECT_NE(after.out.find("    ProductID           : VBENCH\n"), std::string::npos) << after.out;
}

TEST_F(ModuleInUseTest, QuorinDuringAHidFlashSaysTheModuleIsInUse) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    QuorinDuringAFlash("<Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/>", " is held by another process");
}

TEST_F(ModuleInUseTest, QuorinDuringABridgeFlashSaysTheModuleIsInUse) {
    StartBench(Link::kI2c);
    if (HasFatalFailure()) return;
    QuorinDuringAFlash("<Protocol PhysicalLayer=\"I2C\" DataLayer=\"RMI\"/><I2C Address=\"0x2C\"/>"
                       "<Power Vdd=\"1800\" Vled=\"3300\" Vbus=\"3300\" Vddtx=\"3300\"/>",
                       " is claimed by another program");
}

// A HID device another program holds, with sharing off in the HID library's
// settings (AllowDeviceShare=0): the library refuses it at power-on, and the
// run says the device is in use. The settings file sits beside the program,
// so the program and its libraries run from a folder of the test's own.
TEST(HidDeviceInUseTest, AnUnsharedDeviceHeldByAnotherProgramIsSaidToBeInUse) {
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    orvane::test::VbenchHid hid;
    hid.finger = false;  // the module's own collection alone: the first
    hid.pen = false;
    hid.module = rovindel::test::FlashModule(Link::kHidUsb, "bootloader_version = 5\nblock_size = 16\n");
    scenario.hid_devices = {hid};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    testsupport::TempFolder folder{"reflash-hid-unshared"};
    for (const char* file : {"reflash", "libOrvane.Rovindel.so", "libOrvane.Kelvo.so"}) {
        ASSERT_EQ(link((std::string(ORVANE_BIN_DIR) + "/" + file).c_str(), (folder / file).c_str()), 0) << file;
    }
    testsupport::WriteWholeFile(folder / "Orvane.Kelvo.dll.config", "$Orvane.Kelvo.dll.config$\nAllowDeviceShare=0\n");
    const std::vector<std::string> environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(),
                                                  "ORVANE_SLEEP_SCALE=0.02",
                                                  "ORVANE_REGISTRY=" + folder / "registry.ini"};
    const ProgramRun alone =
        testsupport::RunProgramAt(folder / "reflash", {"-hidusb", "-info"}, environment, std::chrono::seconds(60));
    ASSERT_EQ(alone.exitStatus, 0) << alone.out << alone.err;

    // The other program holds the device's lock, as the HID library takes it.
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start("named_mutex_holder", {"vhw:hid-0&col01 on " + bench.virtual_hw_path()}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line, "LOCKED");
    const ProgramRun held =
        testsupport::RunProgramAt(folder / "reflash", {"-hidusb", "-info"}, environment, std::chrono::seconds(60));
    EXPECT_EQ(held.exitStatus, 66) << held.out << held.err;
    EXPECT_NE(held.out.find("Error power on sensor.\nThe device is in use by another program"), std::string::npos)
        << held.out;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace module_in_use_test
}  // namespace reflash::test
