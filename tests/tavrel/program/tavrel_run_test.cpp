// The Tavrel program run as an operator runs it, against bench modules behind
// HID bridges, with real configuration, definition and limit files: a passing
// module, a failing one, none at all, one pulled out mid-run, the approval
// prompt on closed input, the three ways a module answers a reset with
// attention (at once, late, never), a console close during a test slower than
// the close handler's wait, a byte limit cell that holds no number, and a
// module whose set-up fails on a link fault.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "hid_station_connection.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace tavrel_run_test {

using orvane::test::VbenchProcess;

std::string Blob() {
    std::string hex;
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        const int value = (i * 7 + 3) & 0xFF;
        hex += digits[value >> 4];
        hex += digits[value & 0xF];
    }
    return hex;
}

// F01 and F34 on page 0; F34's control holds the configuration ID (0x10) and the THQA blob (0x14).
// `hid` adds lines to the [hid] section; `thqa` replaces the THQA blob.
std::string Device(const std::string& serial, const std::string& configId, const std::string& attention,
                   const std::string& hid = "", const std::string& thqa = Blob()) {
    return "[hid]\nbus = usb\nkind = bridge-lite\nserial_number = " + serial + "\nreset_attention = " + attention +
           "\n" + hid + "[module]\nshort_addresses = selected-page\n"
           "function = 0x34 query=0x00 command=0x3F control=0x10 data=0x20 interrupts=1\n"
           "function = 0x01 query=0x40 command=0x55 control=0x56 data=0x59 interrupts=1\n"
           "config_id = " + configId + "\nthqa = " + thqa + "\n";
}

constexpr int kBenchDevices = 8;

// An F54 on page 2, its command register at 0x0218; its guard pins are sound.
constexpr const char* kSlowModuleF54 = "function = 0x54 page=2 query=0x00 command=0x18 control=0x20 data=0x10 "
                                       "interrupts=1\nregisters = 0x0200 12 1E 00 00 00 01 00 00 00 00 24 00 40\n";

// Device 0 passes (attention at once), 1 passes with late attention, 2 has another configuration ID and no attention.
// 3-5 carry a wrong THQA blob, found only after the configuration-ID test's reset: 3 comes back under a new path
// after each reset, 4 does the same without a serial number string (so nothing says it is the same module), 5 leaves
// for good. 6 is blank (configuration ID and THQA blob all ones). 7 passes and has an F54 (sound guard pins); a test
// slows it down with late answers.
VbenchProcess* Bench() {
    static VbenchProcess* bench = [] {
        auto* process = new VbenchProcess;
        const std::string wrongBlob = std::string(510, '0') + "01";
        const std::string scenario = Device("TVR-PASS", "01020AFF", "at-once") +
                                     Device("TVR-LATE", "01020AFF", "late 1200") +
                                     Device("TVR-FAIL", "01020BFF", "never") +
                                     Device("TVR-MOVE", "01020AFF", "at-once", "reset_replug = new-location\n",
                                            wrongBlob) +
                                     Device("", "01020AFF", "at-once", "reset_replug = new-location\n", wrongBlob) +
                                     Device("TVR-GONE", "01020AFF", "at-once", "reset_replug = gone\n", wrongBlob) +
                                     Device("TVR-BLANK", "FFFFFFFF", "at-once", "", std::string(512, 'F')) +
                                     Device("TVR-SLOW", "01020AFF", "at-once") + kSlowModuleF54;
        if (!process->StartWithText(scenario)) {
            ADD_FAILURE() << process->error();
            return process;
        }
        // Fixed waits at a fifth: the reset sleep is 1 s, the attention polls 40 ms each.
        process->UseAsVirtualHardware("0.2");
        return process;
    }();
    return bench;
}

struct ProgramRun {
    int status = -1;
    std::string output;
};

// The program while it runs: its process and the write end of its input (-1 once closed).
struct RunningProgram {
    pid_t pid = -1;
    int input = -1;
    void Type(const std::string& text) const {
        if (input < 0 || write(input, text.data(), text.size()) < 0) ADD_FAILURE() << "input not written";
    }
};

// Runs Tavrel with the configuration, feeding `input` and closing its input;
// `watch` sees the output so far as it grows.
// Exit status of a child that could not give up the right to pass over file
// permissions.
constexpr int kNoPermissionDrop = 125;

// Root without the capabilities that pass over file permissions, for good
// (across exec too): a read-only folder then holds it back as any user.
bool DropPermissionOverride() {
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const uint32_t dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~dropped;
    data[0].permitted &= ~dropped;
    data[0].inheritable &= ~dropped;
    return syscall(SYS_capset, &header, data) == 0;
}

// How the program's process is held back.
struct ChildLimits {
    // Caps every file the program writes (SIGXFSZ ignored, so a write past it
    // fails as on a full disk); its output goes through a pipe.
    rlim_t fileSize = RLIM_INFINITY;
    bool noPermissionOverride = false;
};

ProgramRun RunTavrel(const std::string& configuration, const std::string& input,
                     const std::function<void(const std::string&, const RunningProgram&)>& watch = {},
                     bool keepInputOpen = false, const ChildLimits& limits = {}) {
    ProgramRun run;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return run;
    const pid_t pid = fork();
    if (pid == 0) {
        if (limits.fileSize != RLIM_INFINITY) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{limits.fileSize, limits.fileSize};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        if (limits.noPermissionOverride && !DropPermissionOverride()) _exit(kNoPermissionDrop);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        execl(TAVREL_PROGRAM, TAVREL_PROGRAM, configuration.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "input not written";
    if (!keepInputOpen) close(in[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    char buffer[4096];
    for (;;) {
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, 200) > 0) {
            const ssize_t got = read(out[0], buffer, sizeof buffer);
            if (got <= 0) break;
            run.output.append(buffer, static_cast<size_t>(got));
        }
        if (watch) watch(run.output, RunningProgram{pid, keepInputOpen ? in[1] : -1});
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            run.output += "[timed out]";
            break;
        }
    }
    close(out[0]);
    if (keepInputOpen) close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return run;
}

std::string Banner(const std::string& result) {
    return "\n\n*******************************************************************\n"
           "***************************\t" + result + "\t***************************\n"
           "*******************************************************************\n";
}

class TavrelRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new testsupport::TempFolder("tavrel-run");
        const std::string command =
            std::string(LIMITS_PYTHON) + " " + LIMITS_WORKBOOK_SCRIPT + " " + (*folder_ / "limits.xls");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string blob;
        const std::string hex = Blob();
        for (size_t i = 0; i < hex.size(); i += 2) blob += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        testsupport::WriteWholeFile(*folder_ / "blob.bin", blob);
        testsupport::WriteWholeFile(*folder_ / "common.xml",
                                    "<?xml version=\"1.0\"?>\n<CommonTestLimit>\n"
                                    "  <Test Name=\"ConfigIDTest\"><Limit Name=\"ID\" Type=\"ByteArray\" "
                                    "Value=\"01020AFF\"/></Test>\n"
                                    "  <Test Name=\"ThqaTest\"><Limit Name=\"Blob\" Type=\"ByteArrayFile\" Value=\"" +
                                        (*folder_ / "blob.bin") + "\"/></Test>\n</CommonTestLimit>\n");
        testsupport::WriteWholeFile(*folder_ / "definition.xml",
                                    "<TestSetting><DefaultSetting><DisableInterrupt>true</DisableInterrupt>"
                                    "<DisableCbc>true</DisableCbc><SetNoSleep>true</SetNoSleep>"
                                    "<ResetAtTheEnd>true</ResetAtTheEnd><TimeoutSecond>30</TimeoutSecond>"
                                    "</DefaultSetting></TestSetting>\n");
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override {
        bench_ = Bench();
        ASSERT_TRUE(bench_->running());
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');  // parameterised names
        logs_ = *folder_ / name;
    }

    // Only the listed bench devices are plugged in.
    void Plug(std::initializer_list<int> devices) {
        for (int i = 0; i < kBenchDevices; ++i) {
            const bool wanted = std::find(devices.begin(), devices.end(), i) != devices.end();
            bench_->Control((wanted ? "hid-plug " : "hid-unplug ") + std::to_string(i));
        }
    }

    static constexpr const char* kItems =
        "<Test Name=\"ConfigIDTest\" Enable=\"true\"/><Test Name=\"MoraineIDTest\" Enable=\"true\"/>"
        "<Test Name=\"ThqaTest\" Enable=\"true\"/><Test Name=\"AttentionTest\" Enable=\"true\"/>";

    std::string Configuration(const std::string& approval, const std::string& pause,
                              const std::string& items = kItems, const std::string& common = "common.xml") {
        const std::string path = logs_ + ".config.xml";
        testsupport::WriteWholeFile(
            path, std::string("<QubrikConfig Version=\"2.0\">\n") + kHidStationConnection +
                  "<Reflash Enable=\"false\"><UpdateArea>Firmware</UpdateArea><Image>none.img</Image></Reflash>\n"
                  "<TestItems Phase=\"COMB\" TestDefinitionFile=\"" + (*folder_ / "definition.xml") + "\">" + items +
                  "</TestItems>\n<TestLimit><SensorTest>" + (*folder_ / "limits.xls") + "</SensorTest><CommonTest>" +
                  (*folder_ / common) + "</CommonTest></TestLimit>\n"
                  "<Log Enable=\"true\"><Folder>" + logs_ + "</Folder><Filename>$result.txt</Filename></Log>\n"
                  "<Options><Option Name=\"TakeUserApprovalToExecute\" Value=\"" + approval + "\"/>"
                  "<Option Name=\"PauseAtTheEnd\" Value=\"" + pause + "\"/></Options>\n</QubrikConfig>\n");
        return path;
    }

    std::vector<std::string> LogFiles() {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(logs_, error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Log(const std::string& name) { return testsupport::ReadWholeFile(logs_ + "/" + name); }

    // A configuration that did not load ended the run with its code, before module 0 (its bus
    // counts reset first) was touched.
    void ExpectStoppedBeforeAnyModule(const ProgramRun& run, int code) {
        const std::string& out = run.output;
        EXPECT_EQ(run.status, code) << out;
        EXPECT_NE(out.find("The configuration could not be loaded: no device is reflashed or tested"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Devices Index"), std::string::npos) << out;
        EXPECT_EQ(out.substr(out.size() - std::min<size_t>(out.size(), 13)),
                  "Exit code: " + std::to_string(code) + "\n")
            << out;
        EXPECT_EQ(bench_->Control("bus-counts hid:0"), "ok reads=0 writes=0");
        EXPECT_TRUE(LogFiles().empty());
    }

    // The module passed its tests, but its log was not written: the line of
    // `told`, then the module fails and so does the run.
    void ExpectLogNotWritten(const ProgramRun& run, const std::string& told) {
        const std::string& out = run.output;
        EXPECT_EQ(run.status, 1) << out;
        std::smatch device;
        ASSERT_TRUE(std::regex_search(out, device, std::regex("\t1> \t\t([^\n]*)\n"))) << out;
        EXPECT_NE(out.find(Banner("Pass") + told + "\n The log of device " + device[1].str() +
                           " was not written: the device fails\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.substr(out.size() - std::min<size_t>(out.size(), 13)), "Exit code: 1\n") << out;
        // Nothing half written is left at the log's name or beside it.
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(logs_, missing)) {
            EXPECT_NE(entry.path().filename().string().rfind("Pass.txt.", 0), 0u) << entry.path();
        }
    }

    static testsupport::TempFolder* folder_;
    VbenchProcess* bench_ = nullptr;
    std::string logs_;
};

testsupport::TempFolder* TavrelRunTest::folder_ = nullptr;

std::string ThqaLines() {
    std::string lines;
    const std::string hex = Blob();
    for (size_t i = 0; i < hex.size(); i += 32) lines += "        " + hex.substr(i, 32) + "\n";
    return lines;
}

// The verdict line of each device for a test, in the order printed.
std::vector<std::pair<std::string, std::string>> Verdicts(const std::string& out, const std::string& test) {
    std::vector<std::pair<std::string, std::string>> verdicts;
    const std::regex line(test + " test result on device ([^:]*): (Pass|Fail)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        verdicts.emplace_back((*it)[1], (*it)[2]);
    }
    return verdicts;
}

TEST_F(TavrelRunTest, APassingModuleRunsEveryEnabledTestAndWritesAPassLog) {
    Plug({0});
    const ProgramRun run = RunTavrel(Configuration("true", "false"), "y\n");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("\n\n*********** Executing Qubrik 2.0.0.0 ***********\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  MoraineIDTest: \n    Enable: 1\n"), std::string::npos) << out;
    std::smatch device;
    ASSERT_TRUE(std::regex_search(out, device, std::regex("\n\t Devices Index\t Serial Nmber \n\n\t1> \t\t([^\n]*)\n")))
        << out;
    const std::string serial = device[1];
    EXPECT_NE(out.find("\n Do you want to execute all the 'Enabled' tests listed above with the device ? \n\n press 'y' "
                       "for yes, 'n' to exit \n Executing Test: ConfigIDTest\n Expected ConfigID : 1 2 a ff Actual "
                       "ConfigID  1 2 a ff\n\n ConfigIDTest test result on device " + serial + ": Pass\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n Executing Test: ThqaTest\n ThqaTest test result on device " + serial + ": Pass\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n Executing Test: AttentionTest\n AttentionTest test result on device " + serial + ": Pass\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Executing Test: MoraineIDTest"), std::string::npos) << out;
    const std::string ending = Banner("Pass") + "\n\n ************* finished testing*****************\n\nExit code: 0\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ending.size())), ending) << out;

    ASSERT_EQ(LogFiles(), std::vector<std::string>{"Pass.txt"});
    const std::string log = Log("Pass.txt");
    EXPECT_EQ(log.rfind("*******************Overall Test Result : Pass****************************\n\n"
                        "Device Serial Number : " + serial + ", Module : serial number " + serial +
                            " (Vbench HID touch), vid=1209 pid=0001 serial=TVR-PASS\n"
                            "\n Qubrik Version :2.0.0.0 \n\n\n Group Test Started :",
                        0),
              0u)
        << log;
    EXPECT_NE(log.find("Bin #: 26"), std::string::npos) << log;
    EXPECT_NE(log.find("  Config ID : 0x01020aff"), std::string::npos) << log;
    EXPECT_NE(log.find("\n  THQA code:\n    Expected:\n" + ThqaLines() + "    Actual:\n" + ThqaLines() + "\n"),
              std::string::npos)
        << log;
}

TEST_F(TavrelRunTest, OfTwoModulesOneWithAnotherConfigurationIdAndNoAttentionFailsTheRun) {
    Plug({1, 2});
    const ProgramRun run = RunTavrel(Configuration("false", "false"), "");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    EXPECT_EQ(out.find("Do you want to execute"), std::string::npos) << out;
    EXPECT_NE(out.find("\n Expected ConfigID : 1 2 a ff Actual ConfigID  1 2 b ff\n"), std::string::npos) << out;
    // The module with late attention passes; the one without fails.
    EXPECT_NE(out.find("AttentionTest test result on device "), std::string::npos) << out;
    EXPECT_NE(out.find(Banner("Pass")), std::string::npos) << out;
    EXPECT_NE(out.find(Banner("Fail")), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 13), "Exit code: 1\n") << out;
    ASSERT_EQ(LogFiles(), (std::vector<std::string>{"Fail.txt", "Pass.txt"}));
    const std::string failed = Log("Fail.txt");
    EXPECT_NE(failed.find("  Config ID Expected : 0x01020aff Actual :0x01020bff"), std::string::npos) << failed;
    EXPECT_NE(failed.find("Name: AttentionTest"), std::string::npos) << failed;
    EXPECT_NE(Log("Pass.txt").find("  Config ID : 0x01020aff"), std::string::npos);
    std::smatch attention;
    const std::regex verdict("AttentionTest test result on device [^:]*: (Pass|Fail)\n");
    std::vector<std::string> verdicts;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), verdict); it != std::sregex_iterator(); ++it) {
        verdicts.push_back((*it)[1]);
    }
    std::sort(verdicts.begin(), verdicts.end());
    EXPECT_EQ(verdicts, (std::vector<std::string>{"Fail", "Pass"})) << out;
}

TEST_F(TavrelRunTest, TwoDevicesWithTheSameVerdictGiveTwoLogsEachNamingItsModule) {
    Plug({0, 1});
    const std::string items = "<Test Name=\"ConfigIDTest\" Enable=\"true\"/>";
    const ProgramRun run = RunTavrel(Configuration("false", "false", items), "");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 0) << out;
    const auto verdicts = Verdicts(out, "ConfigIDTest");
    ASSERT_EQ(verdicts.size(), 2u) << out;
    const std::string second = verdicts[1].first;
    ASSERT_EQ(LogFiles(), (std::vector<std::string>{"Pass.txt", "Pass_" + second + ".txt"}));
    EXPECT_NE(Log("Pass.txt").find("Device Serial Number : " + verdicts[0].first + ", Module : "), std::string::npos);
    EXPECT_NE(Log("Pass.txt").find("serial=TVR-PASS\n"), std::string::npos) << Log("Pass.txt");
    const std::string other = Log("Pass_" + second + ".txt");
    EXPECT_NE(other.find("Device Serial Number : " + second + ", Module : "), std::string::npos) << other;
    EXPECT_NE(other.find("serial=TVR-LATE\n"), std::string::npos) << other;
    EXPECT_EQ(out.find("could not be set up"), std::string::npos) << out;
}

// A link fault while the second module is identified makes its set-up fail: it is skipped untested, with a
// failed log that says why, the first module is still tested and logged, and the run fails, naming the
// skipped board and why.
struct SetupFault {
    const char* name;
    const char* fault;
};

void PrintTo(const SetupFault& fault, std::ostream* out) { *out << fault.fault; }

class TavrelSetupFaultTest : public TavrelRunTest, public ::testing::WithParamInterface<SetupFault> {};

TEST_P(TavrelSetupFaultTest, AModuleThatCannotBeSetUpIsNamedAndFailsTheRun) {
    Plug({0, 1});
    // Device 1 is set up after device 0: its first read is during its identification.
    ASSERT_EQ(bench_->Control(std::string("hid-fault 1 ") + GetParam().fault), "ok");
    const std::string items = "<Test Name=\"ConfigIDTest\" Enable=\"true\"/>";
    const ProgramRun run = RunTavrel(Configuration("false", "false", items), "");
    bench_->Control("hid-fault 1 none");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    std::smatch skipped;
    ASSERT_TRUE(std::regex_search(out, skipped,
                                  std::regex("\n Device ([0-9]+) \\(module: serial number \\1 \\(Vbench HID touch\\), "
                                             "vid=1209 pid=0001 serial=TVR-LATE\\) could not be set up: (its register "
                                             "map could not be read \\([^\n]*\\)); it is skipped untested\n")))
        << out;
    const std::string serial = skipped[1], reason = skipped[2];
    // Only the sound module is listed and tested.
    EXPECT_EQ(out.find("\t2> "), std::string::npos) << out;
    const auto verdicts = Verdicts(out, "ConfigIDTest");
    ASSERT_EQ(verdicts.size(), 1u) << out;
    EXPECT_NE(verdicts[0].first, serial) << out;
    EXPECT_EQ(verdicts[0].second, "Pass") << out;
    const std::string ending = Banner("Pass") + "\n\n ************* finished testing*****************\n\n"
                               "\n Not tested (could not be set up), so the run fails:\n\tDevice " + serial +
                               " (module: serial number " + serial + " (Vbench HID touch), vid=1209 pid=0001 "
                               "serial=TVR-LATE): " + reason + "\nExit code: 1\n";
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), ending.size())), ending) << out;
    // The skipped module's log says why it fails.
    ASSERT_EQ(LogFiles(), (std::vector<std::string>{"Fail.txt", "Pass.txt"}));
    EXPECT_NE(Log("Pass.txt").find("serial=TVR-PASS\n"), std::string::npos) << Log("Pass.txt");
    const std::string failed = Log("Fail.txt");
    EXPECT_NE(failed.find("Device Serial Number : " + serial + ", Module : "), std::string::npos) << failed;
    EXPECT_NE(failed.find("The device could not be set up: " + reason + "\n It was not tested: the device fails\n"),
              std::string::npos)
        << failed;
}

// A read data report announcing one byte more than it carries; a module that answers no read (the
// library asks a lost answer for again, so a single silence is no set-up failure).
INSTANTIATE_TEST_SUITE_P(Faults, TavrelSetupFaultTest,
                         ::testing::Values(SetupFault{"CountOver", "once count-over"}, SetupFault{"Silent", "silent"}),
                         [](const ::testing::TestParamInfo<SetupFault>& info) { return info.param.name; });

// A console close (SIGTERM, SIGHUP) or Ctrl+C (SIGINT) ends the pause, saying which.
class TavrelPauseStopTest : public TavrelRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(TavrelPauseStopTest, WithoutAModuleNothingRunsAndAStopEndsThePause) {
    Plug({});
    bool stopped = false;
    const ProgramRun run = RunTavrel(
        Configuration("true", "true"), "",
        [&](const std::string& out, const RunningProgram& program) {
            if (stopped || out.find("No devices identified!\n") == std::string::npos) return;
            kill(program.pid, GetParam());
            stopped = true;
        },
        true);
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    const std::string event = GetParam() == SIGINT ? "Ctrl-C event" : "Ctrl-Close event";
    EXPECT_NE(out.find("\n Device Identification failed or No devices identified!\n" + event + "\n\nExit code: 1\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Do you want to execute"), std::string::npos) << out;
    EXPECT_TRUE(LogFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, TavrelPauseStopTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGHUP ? "SIGHUP"
                                                                       : "SIGINT");
                         });

TEST_F(TavrelRunTest, APauseAtTheEndEndsWithTheInput) {
    Plug({});
    const ProgramRun run = RunTavrel(Configuration("false", "true"), "");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    EXPECT_EQ(out.find("Ctrl-Close event"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 13), "Exit code: 1\n") << out;
}

TEST_F(TavrelRunTest, AConfigurationThatDoesNotLoadTouchesNoModule) {
    Plug({0});
    ASSERT_EQ(bench_->Control("bus-counts hid:0 reset").rfind("ok", 0), 0u);
    const std::string path = logs_ + ".config.xml";
    testsupport::WriteWholeFile(path, "<QubrikConfig Version=\"2.0\">\n<Connection><MaxNumberDevice>3");
    const std::filesystem::path stray = std::filesystem::path(TAVREL_PROGRAM).parent_path() / "_";
    std::error_code error;
    std::filesystem::remove(stray, error);
    const ProgramRun run = RunTavrel(path, "y\n");
    const std::string& out = run.output;
    EXPECT_NE(out.find("Error during config file parsing - "), std::string::npos) << out;
    ExpectStoppedBeforeAnyModule(run, 5);
    EXPECT_FALSE(std::filesystem::exists(stray, error));
}

TEST_F(TavrelRunTest, AnEmptyTestDefinitionFileStopsTheRunNamingTheSettingAndTheFile) {
    Plug({0});
    ASSERT_EQ(bench_->Control("bus-counts hid:0 reset").rfind("ok", 0), 0u);
    const std::string path = Configuration("false", "false");
    std::string configuration = testsupport::ReadWholeFile(path);
    const std::string named = "TestDefinitionFile=\"" + (*folder_ / "definition.xml") + "\"";
    const size_t at = configuration.find(named);
    ASSERT_NE(at, std::string::npos);
    configuration.replace(at, named.size(), "TestDefinitionFile=\"\"");
    testsupport::WriteWholeFile(path, configuration);
    const ProgramRun run = RunTavrel(path, "");
    const std::string& out = run.output;
    EXPECT_NE(out.find("Error during config file parsing - The setting 'TestDefinitionFile' of node 'TestItems' is "
                       "empty in the config xml file \"" + path + "\": it must name the test definition file\n\n"),
              std::string::npos)
        << out;
    ExpectStoppedBeforeAnyModule(run, 3);
}

TEST_F(TavrelRunTest, AFolderOrAFifoGivenAsAnInputFileIsAnErrorNeverAWait) {
    Plug({0});
    // A folder as the configuration.
    ProgramRun run = RunTavrel(folder_->path(), "");
    EXPECT_EQ(run.status, 5) << run.output;
    EXPECT_NE(run.output.find("\"" + folder_->path() + "\" cannot be read: it is a folder"), std::string::npos)
        << run.output;
    // A FIFO as the limit workbook and the common limits: told, and the run does not wait on them.
    const std::string fifo = logs_ + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string configuration = testsupport::ReadWholeFile(Configuration("false", "false"));
    for (const char* name : {"limits.xls", "common.xml"}) {
        const size_t at = configuration.find(*folder_ / name);
        ASSERT_NE(at, std::string::npos);
        configuration.replace(at, (*folder_ / name).size(), fifo);
    }
    testsupport::WriteWholeFile(logs_ + ".config.xml", configuration);
    run = RunTavrel(logs_ + ".config.xml", "");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Sensor test limit file '" + fifo + "' is not a regular file"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Common test limit file '" + fifo + "' is not a regular file"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("[timed out]"), std::string::npos);
}

// A link or a FIFO planted beside the log (its name with ".partial") is never
// written through or waited on, and stays; a link, FIFO or folder under the
// log's own name is refused with a line naming it, and the module, left
// without its log, has not passed. A link's target stays as it was.
TEST_F(TavrelRunTest, ALinkOrAFifoPlantedAtTheLogsNamesIsNeverWrittenThroughOrWaitedOn) {
    Plug({0});
    const std::string victim = *folder_ / "victim.txt";
    testsupport::WriteWholeFile(victim, "victim");
    const std::string base = logs_;
    enum Kind { kLink, kFifo, kFolder };
    const struct {
        const char* planted;  // under the log folder
        Kind kind;
        const char* refusal;  // nullptr: the log is written
    } cases[] = {
        {"Pass.txt.partial", kLink, nullptr},
        {"Pass.txt.partial", kFifo, nullptr},
        {"Pass.txt", kLink, "is a symbolic link"},
        {"Pass.txt", kFifo, "is not a regular file"},
        {"Pass.txt", kFolder, "is a folder"},
    };
    int index = 0;
    for (const auto& c : cases) {
        logs_ = base + "-" + std::to_string(++index);
        SCOPED_TRACE(std::string(c.kind == kFifo ? "FIFO at " : c.kind == kLink ? "link at " : "folder at ") +
                     c.planted);
        ASSERT_TRUE(std::filesystem::create_directory(logs_));
        const std::string planted = logs_ + "/" + c.planted;
        ASSERT_EQ(c.kind == kFifo   ? ::mkfifo(planted.c_str(), 0600)
                  : c.kind == kLink ? ::symlink(victim.c_str(), planted.c_str())
                                    : ::mkdir(planted.c_str(), 0700),
                  0);
        const ProgramRun run =
            RunTavrel(Configuration("false", "false", "<Test Name=\"ConfigIDTest\" Enable=\"true\"/>"), "");
        const std::string& out = run.output;
        EXPECT_EQ(out.find("[timed out]"), std::string::npos) << out;
        const auto left = std::filesystem::symlink_status(planted);
        EXPECT_TRUE(c.kind == kFolder ? std::filesystem::is_directory(left)
                    : c.kind == kLink ? std::filesystem::is_symlink(left)
                                      : std::filesystem::is_fifo(left));
        const auto log = std::filesystem::symlink_status(logs_ + "/Pass.txt");
        if (c.refusal) {
            ExpectLogNotWritten(run, "\n error creating log file: " + logs_ + "/Pass.txt " + c.refusal);
            EXPECT_FALSE(std::filesystem::is_regular_file(log));
        } else {
            EXPECT_EQ(run.status, 0) << out;
            EXPECT_TRUE(std::filesystem::is_regular_file(log));
            EXPECT_EQ(Log("Pass.txt").rfind("*******************Overall Test Result : Pass", 0), 0u) << Log("Pass.txt");
        }
    }
    EXPECT_EQ(testsupport::ReadWholeFile(victim), "victim");
}

// A log that cannot be written whole: the file-size limit cuts it (as a full
// disk does), or its folder cannot be made. The passing module has not passed
// without its log: the line names the file and why, the run exits 1, and no
// cut log is left.
TEST_F(TavrelRunTest, AModuleWhoseLogCouldNotBeWrittenHasNotPassed) {
    Plug({0});
    const std::string items = "<Test Name=\"ConfigIDTest\" Enable=\"true\"/>";
    const std::string base = logs_;
    // 64 bytes: less than the log's header line.
    logs_ = base + "-limit";
    ProgramRun run = RunTavrel(Configuration("false", "false", items), "", {}, false, ChildLimits{64, false});
    ExpectLogNotWritten(run, "\n error writing log file: " + logs_ + "/Pass.txt: File too large");
    EXPECT_TRUE(LogFiles().empty());
    // A file where the log folder would be: root cannot make the folder either.
    logs_ = base + "-blocked";
    testsupport::WriteWholeFile(logs_, "");
    run = RunTavrel(Configuration("false", "false", items), "");
    ExpectLogNotWritten(run, "\n error creating log file: " + logs_ + "/Pass.txt: Not a directory");
}

// The program runs as a user whom permissions hold back (root without the
// capabilities that pass over them).
TEST_F(TavrelRunTest, AReadOnlyLogFolderLeavesTheModuleWithoutALogAndTheRunFails) {
    Plug({0});
    ASSERT_TRUE(std::filesystem::create_directory(logs_));
    ASSERT_EQ(chmod(logs_.c_str(), 0500), 0);
    const ProgramRun run = RunTavrel(Configuration("false", "false", "<Test Name=\"ConfigIDTest\" Enable=\"true\"/>"),
                                     "", {}, false, ChildLimits{RLIM_INFINITY, true});
    chmod(logs_.c_str(), 0700);
    if (run.status == kNoPermissionDrop) GTEST_SKIP() << "this root cannot give up passing over permissions";
    ExpectLogNotWritten(run, "\n error creating log file: " + logs_ + "/Pass.txt: Permission denied");
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(TavrelRunTest, ABlankModuleFailsAgainstAnEmptyIdAndAnUnreadableBlob) {
    Plug({6});
    testsupport::WriteWholeFile(*folder_ / "common_bad.xml",
                                "<?xml version=\"1.0\"?>\n<CommonTestLimit>\n"
                                "  <Test Name=\"ConfigIDTest\"><Limit Name=\"ID\" Type=\"ByteArray\" Value=\"\"/></Test>\n"
                                "  <Test Name=\"ThqaTest\"><Limit Name=\"Blob\" Type=\"ByteArrayFile\" Value=\"" +
                                    (*folder_ / "absent.bin") + "\"/></Test>\n</CommonTestLimit>\n");
    const std::string items = "<Test Name=\"ConfigIDTest\" Enable=\"true\"/><Test Name=\"ThqaTest\" Enable=\"true\"/>";
    const ProgramRun run = RunTavrel(Configuration("false", "false", items, "common_bad.xml"), "");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    // Both problems are told.
    EXPECT_NE(out.find("TestBin 'ConfigIDTest' contains invalid data\nTestBin 'ThqaTest' contains invalid data file"),
              std::string::npos)
        << out;
    const auto configId = Verdicts(out, "ConfigIDTest");
    const auto thqa = Verdicts(out, "ThqaTest");
    ASSERT_EQ(configId.size(), 1u) << out;
    ASSERT_EQ(thqa.size(), 1u) << out;
    EXPECT_EQ(configId[0].second, "Fail");
    EXPECT_EQ(thqa[0].second, "Fail");
    EXPECT_EQ(out.substr(out.size() - 13), "Exit code: 1\n") << out;
    const std::vector<std::string> logs = LogFiles();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = Log(logs[0]);
    EXPECT_NE(log.find("the limit 'ID' holds 0 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("limit 'Blob'"), std::string::npos) << log;
}

TEST_F(TavrelRunTest, ClosedInputRefusesTheApprovalOnce) {
    Plug({0});
    const ProgramRun run = RunTavrel(Configuration("true", "false"), "");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    const std::string prompt = "Do you want to execute";
    ASSERT_NE(out.find(prompt), std::string::npos) << out;
    EXPECT_EQ(out.find(prompt, out.find(prompt) + 1), std::string::npos) << out;
    EXPECT_EQ(out.find("Executing Test"), std::string::npos) << out;
    EXPECT_TRUE(LogFiles().empty());
}

TEST_F(TavrelRunTest, AModulePulledOutMidRunFailsAndTheProgramEndsCleanly) {
    Plug({0});
    bool pulled = false;
    const ProgramRun run =
        RunTavrel(Configuration("false", "false"), "", [&](const std::string& out, const RunningProgram&) {
        if (!pulled && out.find("ConfigIDTest test result on device") != std::string::npos) {
            pulled = true;
            bench_->Control("hid-unplug 0");
        }
    });
    const std::string& out = run.output;
    EXPECT_TRUE(pulled) << out;
    EXPECT_EQ(run.status, 1) << out;
    EXPECT_NE(out.find("AttentionTest test result on device "), std::string::npos) << out;
    EXPECT_NE(out.find(Banner("Fail")), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 13), "Exit code: 1\n") << out;
    EXPECT_EQ(LogFiles(), std::vector<std::string>{"Fail.txt"});
    Plug({0});
}

TEST_F(TavrelRunTest, AConsoleCloseMidRunEndsTheRunningTestThenFailsTheDeviceAndExits) {
    Plug({0});
    bool closed = false;
    const std::string items = "<Test Name=\"AttentionTest\" Enable=\"true\"/><Test Name=\"ConfigIDTest\" "
                              "Enable=\"true\"/>";
    // The attention test sleeps after its reset, and the signal must land inside that
    // sleep: it is left at its full 5 s, so that a watcher slowed by a loaded machine
    // still sends the signal in time.
    const std::string scale = std::getenv("ORVANE_SLEEP_SCALE") ? std::getenv("ORVANE_SLEEP_SCALE") : "";
    setenv("ORVANE_SLEEP_SCALE", "1", 1);
    const ProgramRun run =
        RunTavrel(Configuration("false", "false", items), "",
                  [&](const std::string& out, const RunningProgram& program) {
            if (!closed && out.find("Executing Test: AttentionTest") != std::string::npos) {
                kill(program.pid, SIGTERM);
                closed = true;
            }
        });
    setenv("ORVANE_SLEEP_SCALE", scale.c_str(), 1);
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    EXPECT_NE(out.find("Ctrl-Close event\n\n"), std::string::npos) << out;
    EXPECT_NE(out.find("AttentionTest test result on device "), std::string::npos) << out;
    EXPECT_EQ(out.find("Executing Test: ConfigIDTest"), std::string::npos) << out;
    EXPECT_NE(out.find(Banner("Fail")), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 13), "Exit code: 1\n") << out;
    EXPECT_EQ(LogFiles(), std::vector<std::string>{"Fail.txt"});
}

// A console close while the second device is in a test that outlasts the close handler's wait, after the first
// device failed: the program does not wait for that test, the device fails with a log of its own, and the run fails.
class TavrelSlowCloseTest : public TavrelRunTest, public ::testing::WithParamInterface<int> {};

// The guard-pin test of a sound module against a limit sheet that is sound, or holds text in one cell.
TEST_F(TavrelRunTest, AByteLimitCellThatHoldsNoNumberFailsItsTest) {
    Plug({7});
    const std::string items = "<Test Name=\"GuardPinShort\" Enable=\"true\"/>";
    for (const bool text : {false, true}) {
        const std::string workbook = logs_ + (text ? ".text.xls" : ".sound.xls");
        const std::string script = logs_ + ".py";
        testsupport::WriteWholeFile(script, "import sys, xlwt\nbook = xlwt.Workbook()\n"
                                            "sheet = book.add_sheet('GuardPinShort')\n"
                                            "for column in range(1, 14):\n    sheet.write(1, column, " +
                                                std::string(text ? "'none' if column == 8 else 0" : "0") +
                                                ")\nbook.save(sys.argv[1])\n");
        const std::string command = std::string(LIMITS_PYTHON) + " " + script + " " + workbook;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string configuration = testsupport::ReadWholeFile(Configuration("false", "false", items));
        const size_t at = configuration.find(*folder_ / "limits.xls");
        ASSERT_NE(at, std::string::npos);
        configuration.replace(at, (*folder_ / "limits.xls").size(), workbook);
        testsupport::WriteWholeFile(logs_ + ".config.xml", configuration);
        const ProgramRun run = RunTavrel(logs_ + ".config.xml", "");
        const std::string& out = run.output;
        const auto verdicts = Verdicts(out, "GuardPinShort");
        ASSERT_EQ(verdicts.size(), 1u) << out;
        EXPECT_EQ(verdicts[0].second, text ? "Fail" : "Pass") << out;
        EXPECT_EQ(run.status, text ? 1 : 0) << out;
        const std::string told = "Limits of GuardPinShort: the cell in row 1, column 8 is not a number\n";
        EXPECT_EQ(out.find(told) != std::string::npos, text) << out;
    }
    Plug({0});
}

TEST_P(TavrelSlowCloseTest, ACloseDuringASlowTestAfterAFailureFailsTheRunWithinSeconds) {
    Plug({2, 7});
    // Device 2 has another configuration ID and no F54: it fails. Device 7 passes its configuration-ID test, then
    // finds an F54 command bit set that no command of its own will clear, and answers every read 60 ms late: its
    // guard-pin test waits out the 200 polls for an idle command, some 16 s.
    const std::string items =
        "<Test Name=\"ConfigIDTest\" Enable=\"true\"/><Test Name=\"GuardPinShort\" Enable=\"true\"/>";
    bool slowed = false, closed = false;
    std::chrono::steady_clock::time_point signalled;
    std::string slowDevice;
    const ProgramRun run = RunTavrel(
        Configuration("true", "false", items), "",
        [&](const std::string& out, const RunningProgram& program) {
            if (!slowed && out.find("press 'y' for yes") != std::string::npos) {
                // After identification, which stays fast.
                EXPECT_EQ(bench_->Control("reg-write hid:7 0x0218 01").rfind("ok", 0), 0u);
                EXPECT_EQ(bench_->Control("hid-fault 7 late 60").rfind("ok", 0), 0u);
                EXPECT_EQ(bench_->Control("bus-counts hid:7 reset").rfind("ok", 0), 0u);
                slowed = true;
                program.Type("y\n");
            }
            if (!slowed || closed) return;
            // Device 7 is read only once the first device is done; its configuration-ID test takes a handful of
            // reads, so 40 late reads put its guard-pin test inside the wait for the command to complete, with
            // some 170 polls (over 13 s) still to go.
            const std::string counts = bench_->Control("bus-counts hid:7");
            std::smatch reads;
            if (std::regex_search(counts, reads, std::regex("reads=([0-9]+)")) && std::stoi(reads[1]) >= 40) {
                kill(program.pid, GetParam());
                signalled = std::chrono::steady_clock::now();
                closed = true;
            }
        },
        true);
    const auto ended = std::chrono::steady_clock::now();
    const std::string& out = run.output;
    bench_->Control("hid-fault 7 none");
    Plug({0});
    ASSERT_TRUE(closed) << out;
    EXPECT_EQ(run.status, 1) << out;
    // The close handler's 10 s wait, not the test's remaining 13 s and more.
    EXPECT_LT(ended - signalled, std::chrono::seconds(16)) << out;
    std::smatch device;
    ASSERT_TRUE(std::regex_search(out, device, std::regex("\t2> \t\t([^\n]*)\n"))) << out;
    const std::string slow = device[1];
    const auto guard = Verdicts(out, "GuardPinShort");
    ASSERT_EQ(guard.size(), 1u) << out;
    EXPECT_EQ(guard[0].second, "Fail") << out;
    EXPECT_NE(guard[0].first, slow) << out;
    EXPECT_NE(out.find("Ctrl-Close event\n\nThe device run in progress was cut short: it fails\nExit code: 1\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 13), "Exit code: 1\n") << out;
    // The device cut short has its own log, failed, naming its module and what it had done.
    ASSERT_EQ(LogFiles(), (std::vector<std::string>{"Fail.txt", "Fail_" + slow + ".txt"}));
    EXPECT_EQ(Log("Fail_" + slow + ".txt"),
              "*******************Overall Test Result : Fail****************************\n\nDevice Serial Number : " +
                  slow + ", Module : serial number " + slow +
                  " (Vbench HID touch), vid=1209 pid=0001 serial=TVR-SLOW\n\n The device run was cut short by a "
                  "console close during GuardPinShort: the device fails\n\n Tests done:\n  ConfigIDTest: Pass\n");
    EXPECT_NE(Log("Fail.txt").find("serial=TVR-FAIL\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, TavrelSlowCloseTest, ::testing::Values(SIGTERM, SIGHUP));

// A sound module beside a faulty one that re-enumerates or leaves on its reset: the faulty one's later tests never
// reach the sound module, so it fails; the sound one passes; the run fails.
class TavrelReopenTest : public TavrelRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(TavrelReopenTest, AFaultyModuleThatReEnumeratesFailsAndTheSoundOnePasses) {
    Plug({0, GetParam()});
    // The attention test resets the module; the THQA test after it finds the fault.
    const std::string items = "<Test Name=\"ConfigIDTest\" Enable=\"true\"/><Test Name=\"AttentionTest\" "
                              "Enable=\"true\"/><Test Name=\"ThqaTest\" Enable=\"true\"/>";
    const ProgramRun run = RunTavrel(Configuration("false", "false", items), "");
    const std::string& out = run.output;
    EXPECT_EQ(run.status, 1) << out;
    const auto configId = Verdicts(out, "ConfigIDTest");
    ASSERT_EQ(configId.size(), 2u) << out;
    EXPECT_EQ(configId[0].second, "Pass") << out;
    EXPECT_EQ(configId[1].second, "Pass") << out;
    EXPECT_EQ(Verdicts(out, "AttentionTest").size(), 2u) << out;
    // The first device listed is the sound one (hid-0 before hid-N).
    const auto thqa = Verdicts(out, "ThqaTest");
    ASSERT_EQ(thqa.size(), 2u) << out;
    EXPECT_EQ(thqa[0], (std::pair<std::string, std::string>{configId[0].first, "Pass"})) << out;
    EXPECT_EQ(thqa[1], (std::pair<std::string, std::string>{configId[1].first, "Fail"})) << out;
    const size_t pass = out.find(Banner("Pass"));
    EXPECT_NE(pass, std::string::npos) << out;
    EXPECT_NE(out.find(Banner("Fail"), pass), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 13), "Exit code: 1\n") << out;
    if (GetParam() != 3) {
        EXPECT_NE(out.find("Device " + configId[1].first + ": the module was not found after its reset"),
                  std::string::npos)
            << out;
    }
    Plug({0});
}

// 3: followed by its serial number string to its new path; 4: no serial string, so its new path is another device;
// 5: gone for good.
INSTANTIATE_TEST_SUITE_P(Modules, TavrelReopenTest, ::testing::Values(3, 4, 5));

}  // namespace tavrel_run_test
