// The reader end to end, as a user runs it: the built Quorin program with a
// configuration file of its own, against the bench's flashable module on a
// bridge over USB, starting the built reflash program or a stand-in tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"
#include "support/test_files.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tests/quorin/concrete-implementation/edid_fixture.h"
#include "tests/quorin/rmi4/flash_modules.h"
#include "tests/quorin/run/quorin_program.h"

namespace program_test {

using quorin_program::ExitLine;
using quorin_program::RunQuorin;

const std::string kBin = ORVANE_BIN_DIR;
const std::string kChild = kBin + "/quorin_child";
const std::string kImage = std::string(ORVANE_SOURCE_DIR) + "/demo/sample_MR1526901.img";

// The demo's flashing bench: F01 and F34 (bootloader 5) on a module at 0x2C.
orvane::test::VbenchProcess& SharedBench() {
    static orvane::test::VbenchProcess bench;
    if (!bench.running()) {
        bench.StartWithText(
            testsupport::ReadWholeFile(std::string(ORVANE_SOURCE_DIR) + "/demo/flash_bench.ini"));
    }
    return bench;
}

struct Config {
    std::string purpose = "DisplayInfo";
    std::string connection =
        "<Protocol PhysicalLayer=\"I2C\" DataLayer=\"RMI\"/><I2C Address=\"0x2C\"/>"
        "<Power Vdd=\"1800\" Vled=\"3300\" Vbus=\"3300\" Vddtx=\"3300\"/>";
    std::vector<std::string> properties;
    std::map<std::string, std::string> attributes;  // more attributes of a property's entry, by name
    std::string classification;
    std::string reflash = "<Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>";
    std::string tools = "<ExternalTools/>";
    std::string options;
    std::string extra;

    std::string Text() const {
        std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n  <Connection>" +
                           connection + "</Connection>\n  <Purpose>" + purpose +
                           "</Purpose>\n  <Properties>\n";
        for (const std::string& name : properties) {
            const auto more = attributes.find(name);
            text += "    <Property Enabled=\"true\" Name=\"" + name + "\"" +
                    (more == attributes.end() ? "" : " " + more->second) + "/>\n";
        }
        text += "  </Properties>\n  <Classification>" + classification + "</Classification>\n  " + reflash +
                "\n  " + tools + "\n  <Options>" + options + "</Options>\n" + extra + "</Quorin>\n";
        return text;
    }
};

// A classifier on the product id the bench's module reports.
std::string Classifier(const std::string& name, const std::string& action, const std::string& productId) {
    return "<Classifier Name=\"" + name + "\" Action=\"" + action +
           "\"><Condition PropertyName=\"ProductID\" PredefinedValue=\"" + productId +
           "\" CheckFor=\"equalto\"/></Classifier>";
}

class QuorinProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bench.running()) << bench.error();
        ASSERT_TRUE(bench.Restore());
        // No monitor: the EDID reader looks at an empty display class.
        testsupport::WriteWholeFile(folder / "registry.ini",
                                    "[Software\\Orvane\\Quorin]\nDrmClassRoot=" + drm.root() + "\n");
    }

    // The bench's hardware, the shortened waits and a registry of the test's
    // own; `environment` comes first and so overrides them.
    std::vector<std::string> Environment(std::vector<std::string> environment = {}) {
        environment.insert(environment.end(),
                           {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.05",
                            "ORVANE_REGISTRY=" + folder / "registry.ini"});
        return environment;
    }
    quorin_program::Run Quorin(const Config& config, std::vector<std::string> arguments = {},
                               std::vector<std::string> environment = {}) {
        testsupport::WriteWholeFile(configPath, config.Text());
        arguments.insert(arguments.begin(), configPath);
        return RunQuorin(arguments, Environment(std::move(environment)));
    }

    orvane::test::VbenchProcess& bench = SharedBench();
    testsupport::TempFolder folder{"quorin-e2e"};
    const std::string configPath = folder / "quorin test.config";
    edidtest::DrmTree drm;
};

// The report after the banner (whose version and folder are the build's).
std::string AfterBanner(const std::string& out) {
    const std::string rule(60, '-');
    const size_t second = out.find(rule, out.find(rule) + 1);
    return second == std::string::npos ? out : out.substr(second + rule.size() + 1);
}

// The log files a run wrote into `folder` with the name prefix, joined.
std::string LogsIn(const std::string& folder, const std::string& prefix) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find(".log") != std::string::npos)
            text += testsupport::ReadWholeFile(entry.path().string());
    }
    return text;
}

TEST_F(QuorinProgramTest, DisplayInfoReadsBothModesAndShowsTheFunctionTable) {
    Config config;
    config.properties = {"FlashEnabled", "ProductID",    "MoraineID",          "BLMoraineID",
                         "Lockdown",     "BootloaderID", "EDID-ManufacturerID"};
    const auto run = Quorin(config);
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::string rule(60, '-');
    EXPECT_EQ(run.out.rfind(rule + "\n  Name       : Quorin\n  Version    : ", 0), 0u) << run.out;
    EXPECT_NE(
        run.out.find("\n  Config File: " + configPath + "\n  Location   : " + kBin + "/\n" + rule + "\n"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(AfterBanner(run.out),
              "  [Option]\n"
              "          PauseAtTheEnd : false (Default)\n"
              "   ShowPassFailAtTheEnd : false (Default)\n"
              "    TreatWarningAsError : false (Default)\n"
              "             SilentMode : false (Default)\n"
              "\n"
              "  [Device]\n"
              "    Protocol            : RMI/I2C @ 0x2c\n"
              "\n"
              "  [UI Information]\n"
              "    ProductID           : VBENCH\n"
              "    MoraineID           : 1\n"
              "\n"
              "    FlashEnabled        : false\n"
              "    BootloaderID        : 0x0135 (\".5\")\n"
              "\n"
              "  [BL Information]\n"
              "    BLMoraineID         : 1\n"
              "    Lockdown            : locked\n"
              "\n"
              "  [System Information]\n"
              "    EDID-ManufacturerID : EDID is not available\n"
              "\n"
              "  [RMI Functions]\n"
              "          Page - Version - Interrupt Count\n"
              "    F$34:  00  -   v00   -     int1\n"
              "    F$01:  00  -   v00   -     int1\n"
              "\n"
              "\n"
              "Program exits with error 0 (success)\n");
    // Reset after the bootloader phase: F01's device status shows the firmware running.
    const auto status = bench.ReadRegisters(0x0043, 1);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, std::vector<uint8_t>{0x00});
}

// A monitor whose EDID cannot be read: the three properties show the
// reader's message as it stands, and the log line is that message with the
// system's error number, then the file and why.
TEST_F(QuorinProgramTest, AnUnreadableMonitorShowsTheReadersMessageAndLogsTheFile) {
    struct Case {
        const char* what;
        const std::vector<uint8_t>* edid;  // null: no edid file
        std::string message;
        std::string reason;
        int error;
    };
    const std::vector<uint8_t> empty;
    const Case cases[] = {
        {"no edid file", nullptr, "Failed to open registry key for device information element at index 0",
         "No such file or directory", ENOENT},
        {"an empty edid file", &empty,
         "Failed to retrieve EDID data from registry key for device information element at index 0", "is empty",
         ENODATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        edidtest::DrmTree tree;
        tree.Connector("card0-DP-1", "connected", c.edid);
        testsupport::WriteWholeFile(folder / "registry.ini",
                                    "[Software\\Orvane\\Quorin]\nDrmClassRoot=" + tree.root() + "\n");
        const std::string logs = "edid_logs_" + std::to_string(&c - cases) + "_";
        Config config;
        config.properties = {"EDID-ManufacturerID", "EDID-ProductCode", "EDID-SerialNumber"};
        config.extra = "<Log Enable=\"true\" MinLevel=\"0\" FilenamePattern=\"" + folder / logs + "\"/>\n";
        const auto run = Quorin(config);
        EXPECT_NE(run.out.find("  [System Information]\n"
                               "    EDID-ManufacturerID : " + c.message + "\n"
                               "    EDID-ProductCode    : " + c.message + "\n"
                               "    EDID-SerialNumber   : " + c.message + "\n\n"),
                  std::string::npos)
            << run.out;
        const std::string log = LogsIn(folder.path(), logs);
        EXPECT_NE(log.find("\n" + c.message + " (error = " + std::to_string(c.error) + "): \"" +
                           tree.Path("card0-DP-1/edid") + "\" can't be read: " + c.reason + "\n"),
                  std::string::npos)
            << log;
    }
}

// A classifier on the manufacturer of the first monitor: sorting by it needs no device.
std::string MonitorClassifier(const std::string& name, const std::string& action) {
    return "<Classifier Name=\"" + name + "\" Action=\"" + action +
           "\"><Condition PropertyName=\"EDID-ManufacturerID\" PredefinedValue=\"SAM\" CheckFor=\"equalto\"/>"
           "</Classifier>";
}

std::string Tool(int id, const std::string& path, const std::string& parameter, const std::string& more) {
    return "<Tool ID=\"" + std::to_string(id) + "\" " + more + "><ExePath>" + path + "</ExePath><Parameter>" +
           parameter + "</Parameter></Tool>";
}

std::string ReflashNode(const std::string& program, int retries = 1) {
    return "<Reflash Update=\"Firmware\" TimeoutSecond=\"60\" RetryCount=\"" + std::to_string(retries) +
           "\"><ExeName>" + program + "</ExeName><ImageFiles><Image ID=\"1\" File=\"" + kImage +
           "\"/></ImageFiles><Parameter></Parameter></Reflash>";
}

TEST_F(QuorinProgramTest, ClassifiesTheDeviceAndReportsSuccessOrFailure) {
    struct Case {
        const char* what;
        std::string classification;
        int status;
        std::string exitLine;
        std::vector<std::string> lines;
    };
    const std::string fw = "VBENCH";
    const Case cases[] = {
        {"the second classifier matches",
         Classifier("other", "Failure", "NOPE") + Classifier("good", "Success", fw),
         0,
         "Program exits with error 0 (success)",
         {"\nThe device matches with classifier 'good'\n", "\n\n\n>>> SUCCESS <<<\n\n\n"}},
        {"a failure classifier",
         Classifier("bad", "Failure", fw),
         255,
         "Program exits with error 1013 (device property matches to a failure classifier)",
         {"\nThe device matches with classifier 'bad'\n", ">>> FAILURE <<<"}},
        {"no classifier matches",
         Classifier("good", "Success", "NOPE"),
         255,
         "Program exits with error 1013 (device property matches to a failure classifier)",
         {"\nThe device does not match any of the classifier\n", ">>> FAILURE <<<"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        config.purpose = "ClassifyDevice";
        config.properties = {"ProductID"};
        config.classification = c.classification;
        const auto run = Quorin(config, {"--ShowPassFailAtTheEnd", "TRUE"});
        EXPECT_EQ(run.exitStatus, c.status) << run.out << run.err;
        EXPECT_EQ(ExitLine(run.out), c.exitLine) << run.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
        EXPECT_NE(run.out.find("   ShowPassFailAtTheEnd : true  (CommandArgument)\n"), std::string::npos);
    }
}

TEST_F(QuorinProgramTest, ActionsStartTheReflashProgramAndExternalTools) {
    edidtest::Monitor monitor;
    const std::vector<uint8_t> edid = edidtest::BaseBlock(monitor);
    drm.Connector("card0-DP-1", "connected", &edid);
    const std::string record = folder / "record";
    const std::string tools =
        "<ExternalTools>" +
        Tool(7, kChild, "--serial \"4 2\"", "CheckExitCode=\"true\" TimeoutSecond=\"30\"") +
        Tool(8, kChild, "", "TimeoutSecond=\"1\"") + "</ExternalTools>";
    const std::string reflashArgs = "-i2c\n0x2c\n-vdd\n1800\n-flash\n" + kImage + "\n--end--\n";
    struct Case {
        const char* what;
        std::string action;
        std::string reflash;
        std::vector<std::string> environment;
        int status;
        std::string exitLine;
        std::vector<std::string> lines;
        std::string recorded;
    };
    const Case cases[] = {
        {"an external tool",
         "ExternalTool-7",
         ReflashNode(kChild),
         {},
         0,
         "Program exits with error 0 (success)",
         {"\nCalling process: " + kChild + " --serial \"4 2\"\n\n"},
         "--serial\n4 2\n--end--\n"},
        {"an external tool past its time-out",
         "ExternalTool-8",
         ReflashNode(kChild),
         {"QUORIN_CHILD_SLEEP=5000"},
         255,
         "Program exits with error 1015 (executable process timeout)",
         {"External tool process is terminated because its running time exceeds timeout (1 seconds)\n"},
         "--end--\n"},
        {"reflash then the tool",
         "Reflash-1-ExternalTool-7",
         ReflashNode(kChild),
         {},
         0,
         "Program exits with error 0 (success)",
         {"\nCalling process [1]: " + kChild + " -i2c 0x2c -vdd 1800 -flash " + kImage + " \n\n"},
         reflashArgs + "--serial\n4 2\n--end--\n"},
        {"a failing reflash does not start the tool",
         "Reflash-1-ExternalTool-7",
         ReflashNode(kChild, 2),
         {"QUORIN_CHILD_EXIT=3"},
         255,
         "Program exits with error 1008 (executable returns error)",
         {"Calling process [2]: ", "Reflash tool fails with exit code 3 (error 0)\n"},
         reflashArgs + reflashArgs},
        {"no image of the ID",
         "Reflash-5",
         ReflashNode(kChild),
         {},
         255,
         "Program exits with error 1012 (image file is not found)",
         {"No image file (ID 5) is defined, refalsh process is cancaled\n"},
         ""},
        {"no reflash program",
         "Reflash-1",
         ReflashNode("no-such-reflash"),
         {},
         255,
         "Program exits with error 1007 (executable is not found)",
         {"Reflash tool (no-such-reflash) can't be found\n"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::WriteWholeFile(record, "");
        Config config;
        config.purpose = "UpdateFirmware";
        config.properties = {"EDID-ManufacturerID"};
        config.classification = MonitorClassifier("monitor", c.action);
        config.reflash = c.reflash;
        config.tools = tools;
        std::vector<std::string> environment = c.environment;
        environment.push_back("QUORIN_CHILD_RECORD=" + record);
        const auto run = Quorin(config, {}, environment);
        EXPECT_EQ(run.exitStatus, c.status) << run.out << run.err;
        EXPECT_EQ(ExitLine(run.out), c.exitLine) << run.out;
        EXPECT_NE(run.out.find("  [System Information]\n    EDID-ManufacturerID : SAM (0x4c 0x2d)\n\nThe "
                               "device matches with "
                               "classifier 'monitor'\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("[Device]"), std::string::npos) << "no device for system properties";
        for (const std::string& line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
        EXPECT_EQ(testsupport::ReadWholeFile(record), c.recorded);
    }
}

TEST_F(QuorinProgramTest, ReflashActionFlashesTheModuleThroughTheReflashProgram) {
    Config config;
    config.purpose = "UpdateFirmware";
    config.properties = {"ProductID"};
    config.classification = Classifier("our module", "Reflash-1", "VBENCH");
    config.reflash = ReflashNode("reflash");
    const auto flash = Quorin(config);
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_NE(
        flash.out.find("The device matches with classifier 'our module'\nCalling process [1]: reflash -i2c "
                       "0x2c -vdd 1800 -flash " +
                       kImage + " \n\n"),
        std::string::npos)
        << flash.out;
    EXPECT_NE(flash.out.find("\nFirmware Update successful.\n"), std::string::npos) << flash.out;
    EXPECT_EQ(ExitLine(flash.out), "Program exits with error 0 (success)");

    // The module now runs the image's firmware.
    const auto info = quorin_program::RunProgram("reflash", {"-i2c", "0x2c", "-info"}, Environment());
    EXPECT_EQ(info.exitStatus, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("PR1234567-TOOLID"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("VB-FW-1526000"), std::string::npos) << info.out;
}

TEST_F(QuorinProgramTest, ErrorPathsEndWithTheirCodeAndTheExitLine) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;  // after the configuration file
        Config config;
        int status;
        std::string exitLine;
        std::vector<std::string> lines;
    };
    Config none;
    Config unsupported;
    unsupported.properties = {"NoSuchProperty", "FirmwareID"};
    Config device;
    device.properties = {"ProductID", "EDID-ManufacturerID"};
    Config badPurpose;
    badPurpose.purpose = "Everything";
    const Case cases[] = {
        {"no property selected",
         {},
         none,
         255,
         "Program exits with error 1004 (no property is selected in config file)",
         {}},
        {"a warning treated as an error",
         {"--TreatWarningAsError", "true"},
         unsupported,
         255,
         "Program exits with error 1003 (config file doesn't contain enough information)",
         {"  [Config File]\n    warning: NoSuchProperty is not supported\n    -> the warnings are treated as "
          "error\n\n"}},
        {"a bad purpose",
         {},
         badPurpose,
         255,
         "Program exits with error 1011 (value in config file is incorrect)",
         {"      error: Everything is not a valid 'Purpose' node\n"}},
        {"an option without its value",
         {"--PauseAtTheEnd"},
         none,
         255,
         "Program exits with error 1016 (command line argument is not recognized)",
         {"Usage:\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = Quorin(c.config, c.arguments);
        EXPECT_EQ(run.exitStatus, c.status) << run.out << run.err;
        EXPECT_EQ(ExitLine(run.out), c.exitLine) << run.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }

    // No bridge to be found: the step ends before any list, the system's too.
    const auto absent = Quorin(device, {}, {"ORVANE_VIRTUAL_HW=" + folder / "no-bench.sock"});
    EXPECT_NE(absent.exitStatus, 0) << absent.out;
    const std::string exitLine = ExitLine(absent.out);
    EXPECT_EQ(exitLine.rfind("Program exits with error ", 0), 0u) << absent.out;
    const int code = std::stoi(exitLine.substr(25));
    EXPECT_EQ(absent.exitStatus, code > 255 ? 255 : code);
    EXPECT_EQ(absent.out.find("[UI Information]"), std::string::npos);
    EXPECT_EQ(absent.out.find("[System Information]"), std::string::npos);
}

TEST_F(QuorinProgramTest, WithoutArgumentsOrWithHelp) {
    const std::vector<std::string> environment{"ORVANE_REGISTRY=" + folder / "registry.ini"};
    // The program's folder holds no quorin.config.
    const auto bare = RunQuorin({}, environment);
    EXPECT_EQ(bare.exitStatus, 255) << bare.out << bare.err;
    EXPECT_NE(bare.out.find("  Config File: quorin.config\n"), std::string::npos) << bare.out;
    // The message names the path it looked for: the program runs in its own folder.
    EXPECT_NE(bare.out.find("  [Config File]\n      error: \"" + kBin +
                            "/quorin.config\" is parsed with error: File was not found (offset 0)\n"),
              std::string::npos)
        << bare.out;
    // A folder named as the configuration is refused before anything reads it.
    const auto folderAsConfig = RunQuorin({"/tmp"}, environment);
    EXPECT_EQ(folderAsConfig.exitStatus, 255) << folderAsConfig.out << folderAsConfig.err;
    EXPECT_NE(folderAsConfig.out.find("      error: \"/tmp\" can't be read: is a folder\n"), std::string::npos)
        << folderAsConfig.out;
    EXPECT_EQ(ExitLine(folderAsConfig.out), "Program exits with error 1001 (config file format is not compatible)");
    EXPECT_EQ(folderAsConfig.err.find("Sanitizer"), std::string::npos) << folderAsConfig.err;
    EXPECT_EQ(ExitLine(bare.out), "Program exits with error 1001 (config file format is not compatible)");

    const auto help = RunQuorin({"--help"}, environment);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out,
              "Usage:\n"
              "  Quorin [<config file>]...default to \"quorin.config\"\n"
              "                 [--PauseAtTheEnd <true|false>]\n"
              "                 [--ShowPassFailAtTheEnd <true|false>]\n"
              "                 [--TreatWarningAsError <true|false>]\n"
              "                 [--SilentMode <true|false>]\n"
              "\n"
              "Program exits with error 0 (success)\n");
}

TEST_F(QuorinProgramTest, OutputFileCopiesOrTakesTheReport) {
    Config config;
    config.properties = {"ProductID"};
    config.extra = "<OutputFile Enable=\"true\"><Folder>" + folder / "reports/$year" +
                   "</Folder><Filename>info.txt</Filename></OutputFile>\n"
                   "<Log Enable=\"true\" MinLevel=\"0\" FilenamePattern=\"" +
                   folder / "logs_" + "\"/>\n";
    const auto tee = Quorin(config, {"--PauseAtTheEnd", "true"});
    EXPECT_EQ(tee.exitStatus, 0) << tee.out << tee.err;
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    const std::string file = folder / ("reports/" + std::to_string(1900 + local.tm_year) + "/info.txt");
    EXPECT_EQ(testsupport::ReadWholeFile(file), tee.out);
    EXPECT_NE(tee.out.find("    ProductID           : VBENCH\n"), std::string::npos) << tee.out;

    // The log asked for went to its own file, made for the user alone; the report did not.
    bool logged = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("logs_", 0) != 0 || name.find(".log") == std::string::npos) continue;
        logged = true;
        struct stat info {};
        ASSERT_EQ(lstat(entry.path().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
    EXPECT_TRUE(logged);

    const auto silent = Quorin(config, {"--SilentMode", "true"});
    EXPECT_EQ(silent.exitStatus, 0) << silent.err;
    EXPECT_EQ(silent.out, "");
    const std::string report = testsupport::ReadWholeFile(file);
    EXPECT_NE(report.find("             SilentMode : true  (CommandArgument)\n"), std::string::npos)
        << report;
    EXPECT_EQ(ExitLine(report), "Program exits with error 0 (success)");
}

// A HID touch module on USB with the flash function of bootloader 7: the HID
// side is re-opened after the bootloader entry and the reset, and the reflash
// program is started for HID over USB.
TEST(QuorinHidProgramTest, ReadsAHidModuleAndStartsTheReflashProgramForIt) {
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    orvane::test::VbenchHid hid;
    hid.vendor_id = 0x1209;
    hid.product_id = 0x7A13;
    hid.version = 0x0321;
    hid.module = rmi4_flash_modules::FlashModule(2, 2);
    scenario.hid_devices = {hid};
    orvane::test::VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    testsupport::TempFolder folder("quorin-e2e-hid");
    const std::string record = folder / "record";
    Config config;
    config.purpose = "ClassifyDevice";
    config.connection = "<Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/>";
    config.properties = {"HIDProductID", "ProductID", "BLMoraineID"};
    config.classification = Classifier("hid module", "Reflash-1", "PR1234");
    config.reflash = ReflashNode(kChild);
    testsupport::WriteWholeFile(folder / "q.config", config.Text());
    const auto run =
        RunQuorin({folder / "q.config"},
                  {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.05",
                   "ORVANE_REGISTRY=" + folder / "registry.ini", "QUORIN_CHILD_RECORD=" + record});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("  [Device]\n"
                           "    Protocol            : HID/USB\n"
                           "\n"
                           "  [UI Information]\n"
                           "    ProductID           : PR1234\n"
                           "\n"
                           "    HIDProductID        : 31251 (0x7a13)\n"
                           "\n"
                           "  [BL Information]\n"
                           "    BLMoraineID         : 305419896\n"
                           "\n"
                           "The device matches with classifier 'hid module'\n"
                           "Calling process [1]: " +
                           kChild + " -hidusb -flash " + kImage + " \n\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(testsupport::ReadWholeFile(record), "-hidusb\n-flash\n" + kImage + "\n--end--\n");
    // Reset after the bootloader phase: the firmware runs again.
    const auto status = bench.ReadRegisters(rmi4_flash_modules::kDeviceStatus, 1, "hid:0");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, std::vector<uint8_t>{0x00});
}

}  // namespace program_test

namespace program_test {

// The module answers at another address than configured, and two plain I2C
// devices share its bus, one of them at the configured address: the reader
// finds the module and writes nothing to the others.
TEST(QuorinAddressDetectionTest, FindsTheModuleAndLeavesTheOtherDevicesAlone) {
    std::string memory, controller;
    for (int i = 0; i < 256; ++i) {
        memory += "A5";
        controller += "00";
    }
    orvane::test::VbenchModule module;
    module.address_bytes = 1;
    module.bus_address = 0x40;
    module.extra = "bus_device = 0x2C " + memory + "\nbus_device = 0x30 " + controller + "\n";
    orvane::test::VbenchScenario scenario;
    scenario.bridges[0].modules = {module};
    orvane::test::VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    testsupport::TempFolder folder("quorin-e2e-address");
    Config config;
    config.properties = {"ProductID"};
    testsupport::WriteWholeFile(folder / "q.config", config.Text());
    const auto run = RunQuorin({folder / "q.config"}, {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(),
                                                       "ORVANE_SLEEP_SCALE=0.05",
                                                       "ORVANE_REGISTRY=" + folder / "registry.ini"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("    ProductID           : VBENCH\n"), std::string::npos) << run.out;
    EXPECT_EQ(bench.Control("bus-device 0x2C"), "ok reads=1 writes=0 registers=" + memory);
    const std::string other = bench.Control("bus-device 0x30");
    EXPECT_NE(other.find(" writes=0 registers=" + controller), std::string::npos) << other;
}

}  // namespace program_test

namespace program_test {

// A module whose flash function never takes the enable command: the bootloader
// phase fails, and that failure is the run's result whatever a classifier says.
TEST(QuorinFailedPhaseTest, AModuleThatRefusesTheBootloaderEndsTheClassifyingRunWithThatFailure) {
    orvane::test::VbenchModule module = rmi4_flash_modules::FlashModule(0, 1);
    module.extra += "flash_fault = stuck\n";
    orvane::test::VbenchScenario scenario;
    scenario.bridges[0].modules = {module};
    orvane::test::VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    testsupport::TempFolder folder("quorin-e2e-refuses");
    Config config;
    config.purpose = "ClassifyDevice";
    config.properties = {"ProductID", "BootloaderID"};
    config.classification = Classifier("any module", "Success", "PR1234");
    testsupport::WriteWholeFile(folder / "q.config", config.Text());
    const auto run = RunQuorin({folder / "q.config"}, {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(),
                                                       "ORVANE_SLEEP_SCALE=0.05",
                                                       "ORVANE_REGISTRY=" + folder / "registry.ini"});
    EXPECT_EQ(ExitLine(run.out), "Program exits with error 1006 (device fails to enter bootloader mode)") << run.out;
    EXPECT_EQ(run.exitStatus, 255);
    EXPECT_EQ(run.out.find("matches"), std::string::npos) << run.out;
}

}  // namespace program_test

namespace program_test {

// Runs Quorin on the configuration written by the fixture, held back by
// `limiter` (a command that starts it so). Its output and error go through
// one pipe, which no such limit holds back; its exit status comes back
// through a file.
struct CappedRun {
    std::string out;  // standard output and error
    std::string status;
};

class QuorinCappedTest : public QuorinProgramTest {
  protected:
    // Every file it writes capped at `limit` bytes, SIGXFSZ ignored: a write
    // past the cap fails as on a full disk.
    CappedRun QuorinCapped(const Config& config, size_t limit, std::vector<std::string> arguments = {},
                           std::vector<std::string> environment = {}) {
        return QuorinUnder("prlimit --fsize=" + std::to_string(limit), config, std::move(arguments),
                           std::move(environment));
    }
    // As a user whom file permissions hold back: root without the capabilities
    // that pass over them.
    CappedRun QuorinHeldByPermissions(const Config& config, std::vector<std::string> environment = {}) {
        const std::string caps = "-dac_override,-dac_read_search";
        return QuorinUnder("setpriv --bounding-set " + caps + " --inh-caps " + caps, config, {},
                           std::move(environment));
    }
    CappedRun QuorinUnder(const std::string& limiter, const Config& config, std::vector<std::string> arguments,
                          std::vector<std::string> environment) {
        testsupport::WriteWholeFile(configPath, config.Text());
        const std::string status = folder / "status";
        std::filesystem::remove(status);
        const std::string script =
            "trap '' XFSZ; { " + limiter + " \"$0\" \"$@\" 2>&1; echo $? > \"" + status + "\"; } | cat";
        arguments.insert(arguments.begin(), {"-c", script, kBin + "/Quorin", configPath});
        // The shell keeps the last of two entries of a name: only the first goes to it.
        std::vector<std::string> unique;
        for (const std::string& entry : Environment(std::move(environment))) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool seen = false;
            for (const std::string& kept : unique) seen = seen || kept.rfind(name, 0) == 0;
            if (!seen) unique.push_back(entry);
        }
        const auto run = testsupport::RunProgramAt("/bin/sh", arguments, unique, std::chrono::seconds(180));
        return {run.out + run.err, testsupport::ReadWholeFile(status)};
    }
};

// An output file that does not take the whole report, exit summary included:
// the run cannot succeed, and no cut report stands at the file's name (what
// stood there before stays as it was). Cut in the middle of the report, in
// the exit line, in the pass/fail banner or at its very last byte, the console
// shows the report, a line naming the file and why, and the failure;
// silenced, only that line, on the error stream.
TEST_F(QuorinCappedTest, AReportCutAnywhereInTheOutputFileIsNoSuccess) {
    Config config;
    config.properties = {"ProductID"};
    config.extra = "  <OutputFile Enable=\"true\"><Folder>" + folder.path() +
                   "</Folder><Filename>report.txt</Filename></OutputFile>\n";
    const std::string file = folder / "report.txt";
    const auto whole = Quorin(config, {"--ShowPassFailAtTheEnd", "true"});
    ASSERT_EQ(whole.exitStatus, 0) << whole.out << whole.err;
    const std::string report = testsupport::ReadWholeFile(file);
    ASSERT_EQ(report, whole.out);
    const std::string summary = "\nProgram exits with error 0 (success)\n\n\n>>> SUCCESS <<<\n\n\n";
    ASSERT_EQ(report.substr(report.size() - std::min(report.size(), summary.size())), summary);
    ASSERT_GT(report.size(), 512u + summary.size());
    // Silenced, the options report says so: a report of its own length.
    const auto silenced = Quorin(config, {"--ShowPassFailAtTheEnd", "true", "--SilentMode", "true"});
    ASSERT_EQ(silenced.exitStatus, 0) << silenced.out << silenced.err;
    const std::string silentReport = testsupport::ReadWholeFile(file);
    ASSERT_GT(silentReport.size(), summary.size());

    const std::string told = "Fails to write output file " + file + ": File too large\n";
    const std::string failed = "\nProgram exits with error 1011 (value in config file is incorrect)\n\n\n"
                               ">>> FAILURE <<<\n\n\n";
    const struct {
        const char* what;
        size_t limit;
        bool silent;
        bool earlier;  // a file stands at the name before the run
    } cases[] = {
        {"in the report", 512, false, false},
        {"at the exit summary", report.size() - summary.size(), false, true},
        {"in the exit line", report.size() - summary.size() + 10, false, false},
        {"in the banner", report.size() - 5, false, true},
        {"at the last byte", report.size() - 1, false, false},
        {"in the banner, silenced", silentReport.size() - 5, true, true},
        {"at the last byte, silenced", silentReport.size() - 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.earlier) testsupport::WriteWholeFile(file, "an earlier report\n");
        std::vector<std::string> arguments = {"--ShowPassFailAtTheEnd", "true"};
        if (c.silent) arguments.insert(arguments.end(), {"--SilentMode", "true"});
        const CappedRun run = QuorinCapped(config, c.limit, arguments);
        EXPECT_EQ(run.status, "255\n") << run.out;
        EXPECT_EQ(run.out.find(">>> SUCCESS <<<"), std::string::npos) << run.out;
        if (c.earlier) {
            EXPECT_EQ(testsupport::ReadWholeFile(file), "an earlier report\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
        }
        // Nor is the cut report left beside it.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            EXPECT_NE(entry.path().filename().string().rfind("report.txt.", 0), 0u) << entry.path();
        }
        if (c.silent) {
            EXPECT_EQ(run.out, told);
            continue;
        }
        EXPECT_NE(run.out.find("    ProductID           : VBENCH\n"), std::string::npos) << run.out;
        const std::string ending = told + failed;
        EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), ending.size())), ending) << run.out;
    }
}

// A module whose THQA blob holds the bytes 0 to 255.
bool StartThqaBench(orvane::test::VbenchProcess& bench) {
    orvane::test::VbenchScenario scenario;
    scenario.bridges[0].modules = {rmi4_flash_modules::FlashModule(0, 1)};
    return bench.Start(scenario);
}

// The THQA value saved in the file its entry names: the report's note says
// where it went. A file that cannot take it is named with the reason on the
// error stream and in the log; the value then goes beside the program under
// a name made from the time, and when that fails too the note is left out.
TEST_F(QuorinCappedTest, AThqaFileThatCannotBeWrittenIsNamedWithTheReason) {
    orvane::test::VbenchProcess thqaBench;
    ASSERT_TRUE(StartThqaBench(thqaBench)) << thqaBench.error();
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    const std::string hardware = "ORVANE_VIRTUAL_HW=" + thqaBench.virtual_hw_path();
    const std::string programFolder = std::filesystem::canonical(kBin).string() + "/";
    const auto relative = [&](const char* name) {
        return std::filesystem::relative(folder / name, programFolder).string();
    };
    Config config;
    config.properties = {"Thqa"};

    config.attributes["Thqa"] = "OutputFile=\"" + relative("thqa.bin") + "\"";
    auto run = Quorin(config, {}, {hardware});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(" (saved in '" + relative("thqa.bin") + "')\n"), std::string::npos) << run.out;
    EXPECT_EQ(testsupport::ReadWholeFile(folder / "thqa.bin"), bytes);
    EXPECT_EQ(run.err.find("THQA value"), std::string::npos) << run.err;

    // A folder at the name.
    ASSERT_TRUE(std::filesystem::create_directory(folder / "taken.bin"));
    config.attributes["Thqa"] = "OutputFile=\"" + relative("taken.bin") + "\"";
    config.extra = "<Log Enable=\"true\" MinLevel=\"0\" FilenamePattern=\"" + folder / "thqa_logs_" + "\"/>\n";
    run = Quorin(config, {}, {hardware});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    std::smatch note;
    ASSERT_TRUE(std::regex_search(run.out, note, std::regex(" \\(saved in '(thqa-[0-9]{8}_[0-9]{6}\\.bin)'\\)\n")))
        << run.out;
    const std::string fallback = programFolder + note[1].str();
    EXPECT_EQ(testsupport::ReadWholeFile(fallback), bytes);
    std::filesystem::remove(fallback);
    const std::string line = "THQA value not saved in \"" + programFolder + relative("taken.bin") + "\": is a folder\n";
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
    EXPECT_NE(LogsIn(folder.path(), "thqa_logs_").find(line), std::string::npos) << LogsIn(folder.path(), "thqa_logs_");

    // Neither file takes the value whole (files capped below its size): no
    // note, both files named, and no cut value left.
    config.attributes["Thqa"] = "OutputFile=\"" + relative("capped.bin") + "\"";
    config.extra.clear();
    const CappedRun capped = QuorinCapped(config, 100, {}, {hardware});
    EXPECT_EQ(capped.status, "0\n") << capped.out;
    EXPECT_NE(capped.out.find("    THQA"), std::string::npos) << capped.out;
    EXPECT_EQ(capped.out.find("(saved in"), std::string::npos) << capped.out;
    EXPECT_NE(capped.out.find("THQA value not saved in \"" + programFolder + relative("capped.bin") +
                              "\": File too large\n"),
              std::string::npos)
        << capped.out;
    const size_t second = capped.out.find("THQA value not saved in \"" + programFolder + "thqa-");
    ASSERT_NE(second, std::string::npos) << capped.out;
    const size_t end = capped.out.find('\n', second);
    const std::string tail = "\" either: File too large";
    ASSERT_GE(end - second, tail.size());
    EXPECT_EQ(capped.out.substr(end - tail.size(), tail.size()), tail) << capped.out;
    const std::string quoted = capped.out.substr(second, end - second - tail.size());
    EXPECT_FALSE(std::filesystem::exists(quoted.substr(quoted.find('"') + 1))) << quoted;
    EXPECT_FALSE(std::filesystem::exists(folder / "capped.bin"));
}

// A read-only folder, for a user whom permissions hold back: the output file
// cannot be made there, so the run ends with 1011, naming it and why, before
// any device is read. A THQA value its file cannot take there goes beside the
// program, and a line names the file and why.
TEST_F(QuorinCappedTest, AReadOnlyFolderTakesNeitherTheReportNorTheThqaValue) {
    const std::string locked = folder / "locked";
    ASSERT_TRUE(std::filesystem::create_directory(locked));
    ASSERT_EQ(chmod(locked.c_str(), 0500), 0);
    Config report;
    report.properties = {"ProductID"};
    report.extra = "  <OutputFile Enable=\"true\"><Folder>" + locked +
                   "</Folder><Filename>report.txt</Filename></OutputFile>\n";
    const CappedRun refused = QuorinHeldByPermissions(report);
    EXPECT_EQ(refused.status, "255\n") << refused.out;
    EXPECT_NE(refused.out.find("Fails to open output file " + locked + "/report.txt: Permission denied\n"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(ExitLine(refused.out), "Program exits with error 1011 (value in config file is incorrect)");

    orvane::test::VbenchProcess thqaBench;
    ASSERT_TRUE(StartThqaBench(thqaBench)) << thqaBench.error();
    const std::string programFolder = std::filesystem::canonical(kBin).string() + "/";
    const std::string relative = std::filesystem::relative(locked + "/thqa.bin", programFolder).string();
    Config thqa;
    thqa.properties = {"Thqa"};
    thqa.attributes["Thqa"] = "OutputFile=\"" + relative + "\"";
    const CappedRun run = QuorinHeldByPermissions(thqa, {"ORVANE_VIRTUAL_HW=" + thqaBench.virtual_hw_path()});
    chmod(locked.c_str(), 0700);
    EXPECT_EQ(run.status, "0\n") << run.out;
    EXPECT_NE(run.out.find("THQA value not saved in \"" + programFolder + relative + "\": Permission denied\n"),
              std::string::npos)
        << run.out;
    std::smatch note;
    ASSERT_TRUE(std::regex_search(run.out, note, std::regex(" \\(saved in '(thqa-[0-9]{8}_[0-9]{6}\\.bin)'\\)\n")))
        << run.out;
    std::filesystem::remove(programFolder + note[1].str());
    EXPECT_TRUE(std::filesystem::is_empty(locked));
}

// An output file that is no regular file is refused before any device is
// read: a FIFO is never waited on, a link's target (and a device) stays as it
// was; the line names the file and says why, and the run ends with 1011.
TEST_F(QuorinProgramTest, AnOutputFileThatIsNoRegularFileIsRefusedNeverWaitedOn) {
    const std::string victim = folder / "victim.txt";
    testsupport::WriteWholeFile(victim, "victim");
    ASSERT_EQ(mkfifo((folder / "report.fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink(victim.c_str(), (folder / "report.link").c_str()), 0);
    const struct {
        std::string folder, name, reason;
    } cases[] = {{folder.path(), "report.fifo", "is not a regular file"},
                 {folder.path(), "report.link", "is a symbolic link"},
                 {"/dev", "full", "is not a regular file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config;
        config.properties = {"ProductID"};
        config.extra = "  <OutputFile Enable=\"true\"><Folder>" + c.folder + "</Folder><Filename>" + c.name +
                       "</Filename></OutputFile>\n";
        const auto run = Quorin(config);
        EXPECT_NE(run.out.find("Fails to open output file " + c.folder + "/" + c.name + ": " + c.reason + "\n"),
                  std::string::npos)
            << run.out << run.err;
        EXPECT_EQ(ExitLine(run.out), "Program exits with error 1011 (value in config file is incorrect)");
        EXPECT_EQ(run.exitStatus, 255);
    }
    EXPECT_EQ(testsupport::ReadWholeFile(victim), "victim");
}

}  // namespace program_test

namespace program_test {

// A settings file that is a FIFO (or a folder, or a link to an endless
// device) reads as a missing one: the run is not held up, and the debug
// output names the file.
TEST_F(QuorinProgramTest, ASettingsFileThatIsNoRegularFileReadsAsMissing) {
    ASSERT_EQ(mkfifo((folder / "fifo.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((folder / "folder.ini").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder / "zero.ini").c_str()), 0);
    for (const std::string name : {"fifo.ini", "folder.ini", "zero.ini"}) {
        SCOPED_TRACE(name);
        Config config;
        config.properties = {"ProductID"};
        const std::string debug = folder / (name + ".debug");
        const auto run =
            Quorin(config, {}, {"ORVANE_REGISTRY=" + folder / name, "ORVANE_DEBUG_OUTPUT=" + debug});
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("    ProductID           : VBENCH\n"), std::string::npos) << run.out;
        const std::string reason = name == "folder.ini" ? "is a folder" : "is not a regular file";
        EXPECT_NE(testsupport::ReadWholeFile(debug).find("Settings file \"" + (folder / name) +
                                                         "\" is not read: " + reason + "\n"),
                  std::string::npos)
            << testsupport::ReadWholeFile(debug);
    }
}

// Predefined value files: a name from the root is used as it stands, a
// relative one is taken from the program's folder. One that cannot be read (a
// FIFO here, which must not hold the reader up) fails its condition, and a line
// naming it and saying why goes to the error stream and the log, never into
// the report.
TEST_F(QuorinProgramTest, PredefinedValueFilesAreFoundAndOnesThatCannotBeReadAreNamedOutsideTheReport) {
    ASSERT_EQ(mkfifo((folder / "golden.fifo").c_str(), 0600), 0);
    testsupport::WriteWholeFile(folder / "golden.bin", std::string("\x01\x02\x03\x04", 4));
    const std::string programFolder = std::filesystem::canonical(kBin).string() + "/";
    const std::string relative = std::filesystem::relative(folder / "golden.fifo", programFolder).string();
    // The demo's module with a configuration ID to compare.
    orvane::test::VbenchProcess configBench;
    ASSERT_TRUE(configBench.StartWithText(
        testsupport::ReadWholeFile(std::string(ORVANE_SOURCE_DIR) + "/demo/flash_bench.ini") +
        "config_id = 01020304\n"))
        << configBench.error();
    struct Case {
        const char* what;
        std::string file;
        bool matches;
        std::string namedAs;  // the path the line names; empty: no line
    } cases[] = {
        {"an absolute file", folder / "golden.bin", true, ""},
        {"an absolute FIFO", folder / "golden.fifo", false, folder / "golden.fifo"},
        {"a FIFO relative to the program", relative, false, programFolder + relative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string logs = std::string("logs_") + (c.matches ? "m" : "n") + std::to_string(&c - cases) + "_";
        Config config;
        config.purpose = "ClassifyDevice";
        config.properties = {"ConfigID"};
        config.classification =
            "<Classifier Name=\"golden\" Action=\"Success\"><Condition PropertyName=\"ConfigID\" "
            "PredefinedValueFile=\"" +
            c.file + "\" CheckFor=\"equalto\"/></Classifier>";
        config.extra = "<Log Enable=\"true\" MinLevel=\"0\" FilenamePattern=\"" + folder / logs + "\"/>\n";
        const auto run = Quorin(config, {}, {"ORVANE_VIRTUAL_HW=" + configBench.virtual_hw_path()});
        EXPECT_NE(run.out.find("    ConfigID            : 0x01020304\n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Predefined value file"), std::string::npos) << run.out;
        const std::string log = LogsIn(folder.path(), logs);
        if (c.matches) {
            EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("\nThe device matches with classifier 'golden'\n"), std::string::npos) << run.out;
            EXPECT_EQ(run.err.find("Predefined value file"), std::string::npos) << run.err;
            continue;
        }
        EXPECT_EQ(run.exitStatus, 255) << run.out << run.err;
        EXPECT_EQ(ExitLine(run.out),
                  "Program exits with error 1013 (device property matches to a failure classifier)")
            << run.out;
        EXPECT_NE(run.out.find("\nThe device does not match any of the classifier\n"), std::string::npos)
            << run.out;
        const std::string line = "Predefined value file \"" + c.namedAs + "\" can't be read: is not a regular file\n";
        EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
}

// Waits for `path` to appear (the child writes it whole once it runs).
bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Stopping the reader stops the program it started: the stop goes on to the
// program's own process group, the program is ended (after a short grace when
// it ignores the stop) and reaped, and the reader ends by the same signal.
TEST_F(QuorinProgramTest, StoppingTheReaderStopsTheProgramItStarted) {
    edidtest::Monitor monitor;
    const std::vector<uint8_t> edid = edidtest::BaseBlock(monitor);
    drm.Connector("card0-DP-1", "connected", &edid);
    struct Case {
        const char* what;
        const char* mode;
        int signal;
        bool toGroup;  // to the reader's process group, as Ctrl-C at a terminal
        std::string recorded;
    } cases[] = {
        {"Ctrl-C", "stoppable", SIGINT, true, "signal 02\n"},
        {"SIGTERM to the reader", "stoppable", SIGTERM, false, "signal 15\n"},
        {"SIGHUP to the reader", "stoppable", SIGHUP, false, "signal 01\n"},
        {"a program that ignores the stop", "unstoppable", SIGTERM, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string record = folder / (std::string(c.mode) + std::to_string(c.signal));
        Config config;
        config.purpose = "UpdateFirmware";
        config.properties = {"EDID-ManufacturerID"};
        config.classification = MonitorClassifier("monitor", "ExternalTool-9");
        config.tools = "<ExternalTools>" +
                       Tool(9, kChild, std::string(c.mode) + " " + record, "TimeoutSecond=\"120\"") +
                       "</ExternalTools>";
        testsupport::WriteWholeFile(configPath, config.Text());
        // In a process group of its own, as a shell starts a command.
        const pid_t quorin = testsupport::StartProgramAt(kBin + "/Quorin", {configPath}, Environment(),
                                                         folder / "out", folder / "err", true);
        ASSERT_GT(quorin, 0);
        const bool running = WaitForFile(record + ".started", std::chrono::seconds(60));
        const pid_t child =
            static_cast<pid_t>(std::atol(testsupport::ReadWholeFile(record + ".started").c_str()));
        if (running) kill(c.toGroup ? -quorin : quorin, c.signal);
        const int status = testsupport::WaitForProgram(quorin, std::chrono::seconds(60));
        if (status == -1) {
            kill(quorin, SIGKILL);
            waitpid(quorin, nullptr, 0);
        }
        // Reaped by the reader before it ended: no such process any more.
        errno = 0;
        const bool gone = child > 0 && kill(child, 0) == -1 && errno == ESRCH;
        if (child > 0 && !gone) kill(child, SIGKILL);  // nothing is left behind by a failure
        ASSERT_TRUE(running) << testsupport::ReadWholeFile(folder / "out")
                             << testsupport::ReadWholeFile(folder / "err");
        ASSERT_NE(status, -1) << "the reader did not end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(testsupport::ReadWholeFile(record), c.recorded);
        EXPECT_TRUE(gone) << "the started program " << child << " outlived the reader";
    }
}

}  // namespace program_test

namespace program_test {

// True once `pid` has ended (a zombie nobody reaps counts as ended); waits at
// most `limit`.
bool WaitUntilGone(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        errno = 0;
        if (kill(pid, 0) == -1 && errno == ESRCH) return true;
        const std::string stat = testsupport::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && stat.compare(close, 3, ") Z") == 0) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The ways a reader is stopped: Ctrl-C at a terminal and the terminal's
// hangup reach its process group, a service manager's SIGTERM the reader alone.
struct StopWay {
    const char* what;
    int signal;
    bool toGroup;
};
const StopWay kStopWays[] = {
    {"Ctrl-C", SIGINT, true},
    {"SIGTERM to the reader", SIGTERM, false},
    {"the terminal's hangup", SIGHUP, true},
};

// A tool that is a shell script whose background job ignores the stops, as a
// script's background jobs do: the script ends at once on the stop, and the
// job must not run on once the reader has ended.
TEST_F(QuorinProgramTest, StoppingTheReaderEndsWhatItsToolLeftRunning) {
    edidtest::Monitor monitor;
    const std::vector<uint8_t> edid = edidtest::BaseBlock(monitor);
    drm.Connector("card0-DP-1", "connected", &edid);
    const std::string script = folder / "tool.sh";
    // The job writes its own pid once it ignores the stops, so it is known to
    // run when the file appears.
    testsupport::WriteWholeFile(script,
                                "#!/bin/sh\n"
                                "sh -c 'trap \"\" INT TERM HUP; echo $$ > \"$0.partial\" && "
                                "mv \"$0.partial\" \"$0\" && exec sleep 60' \"$1\" &\n"
                                "wait\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);
    for (const StopWay& c : kStopWays) {
        SCOPED_TRACE(c.what);
        const std::string jobPid = folder / ("job" + std::to_string(c.signal));
        Config config;
        config.purpose = "UpdateFirmware";
        config.properties = {"EDID-ManufacturerID"};
        config.classification = MonitorClassifier("monitor", "ExternalTool-9");
        config.tools = "<ExternalTools>" + Tool(9, script, jobPid, "TimeoutSecond=\"120\"") + "</ExternalTools>";
        testsupport::WriteWholeFile(configPath, config.Text());
        const pid_t quorin = testsupport::StartProgramAt(kBin + "/Quorin", {configPath}, Environment(),
                                                         folder / "out", folder / "err", true);
        ASSERT_GT(quorin, 0);
        const bool running = WaitForFile(jobPid, std::chrono::seconds(60));
        const pid_t job = static_cast<pid_t>(std::atol(testsupport::ReadWholeFile(jobPid).c_str()));
        if (running) kill(c.toGroup ? -quorin : quorin, c.signal);
        const int status = testsupport::WaitForProgram(quorin, std::chrono::seconds(60));
        if (status == -1) {
            kill(quorin, SIGKILL);
            waitpid(quorin, nullptr, 0);
        }
        // The job was killed before the reader ended; whoever reaps it now
        // may take a moment.
        const bool gone = job > 0 && WaitUntilGone(job, std::chrono::seconds(10));
        if (job > 0 && !gone) kill(job, SIGKILL);  // nothing is left behind by a failure
        ASSERT_TRUE(running) << testsupport::ReadWholeFile(folder / "out")
                             << testsupport::ReadWholeFile(folder / "err");
        ASSERT_NE(status, -1) << "the reader did not end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_TRUE(gone) << "the tool's background job " << job << " outlived the reader";
    }
}

}  // namespace program_test

namespace program_test {

// The reader stopped while the reflash program it started flashes the module:
// the stop reaches the flash, which stops between blocks and says the module
// is left in its bootloader; the reader says the program it ran was stopped
// and ends by the signal. The module's slow register answers keep the flash
// going well after its bootloader entry.
TEST_F(QuorinProgramTest, StoppingTheReaderMidFlashLeavesTheFlashsOwnWordOnTheModule) {
    for (const StopWay& c : kStopWays) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(bench.Restore());
        ASSERT_EQ(bench.Control("fault on rmi slow 10"), "ok");
        Config config;
        config.purpose = "UpdateFirmware";
        config.properties = {"ProductID"};
        config.classification = Classifier("our module", "Reflash-1", "VBENCH");
        config.reflash = ReflashNode("reflash");
        testsupport::WriteWholeFile(configPath, config.Text());
        const std::string out = folder / "out";
        const pid_t quorin =
            testsupport::StartProgramAt(kBin + "/Quorin", {configPath}, Environment(), out, folder / "err", true);
        ASSERT_GT(quorin, 0);
        // The flash has switched the module to its bootloader (F01's device status
        // at 0x43, bit 6): its blocks are all still to come.
        const bool flashing = orvane::test::WaitUntil(
            [&] {
                const auto status = bench.ReadRegisters(0x43, 1);
                return status && status->size() == 1 && ((*status)[0] & 0x40) != 0;
            },
            std::chrono::seconds(60));
        if (flashing && c.toGroup) kill(-quorin, c.signal);
        const int status = testsupport::StopProgram(quorin, flashing && !c.toGroup, c.signal, std::chrono::seconds(60));
        ASSERT_EQ(bench.Control("fault none"), "ok");
        const std::string said = testsupport::ReadWholeFile(out);
        ASSERT_TRUE(flashing) << said;
        ASSERT_NE(status, -1) << "the reader did not end\n" << said;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << "\n" << said;
        const std::string name = c.signal == SIGINT ? "SIGINT" : c.signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        EXPECT_NE(said.find("\nStopped by " + name +
                            ": Firmware Update was cut short between blocks; the module is left in its bootloader. "
                            "Running reflash -flash again writes it whole.\n"),
                  std::string::npos)
            << said;
        const std::string last = " ran; it was stopped too and says above what it left.\n";
        EXPECT_NE(said.rfind("\nStopped by " + name + " while \"reflash -i2c 0x2c "), std::string::npos) << said;
        ASSERT_GE(said.size(), last.size());
        EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
        EXPECT_EQ(said.find("Firmware Update successful"), std::string::npos) << said;

        const auto info = quorin_program::RunProgram("reflash", {"-i2c", "0x2c", "-info"}, Environment());
        EXPECT_EQ(info.exitStatus, 0) << info.out << info.err;
        EXPECT_NE(info.out.find("  Mode:\t\t\t\tBootloader\n"), std::string::npos) << info.out;
    }
}

}  // namespace program_test
