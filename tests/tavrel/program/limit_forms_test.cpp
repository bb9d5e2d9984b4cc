// The Tavrel program against bench sensor modules with the same limits written
// in the forms spreadsheet users save them in: plain numbers, formulas whose
// result the spreadsheet kept, and text with units. Each form gives the same
// verdicts: the sound module passes, the faulty ones fail. Formulas with no
// kept result hold no number, so nothing passes them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sensor/sensor_scenario.h"
#include "support/program_run.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace limit_forms_test {

using orvane::test::VbenchProcess;
using namespace sensor_bench;

// The modules run, in the order the program lists them (their bench order).
constexpr Module kRun[] = {kHealthy, kOpenTransmitter, kHighResistance};

VbenchProcess* Bench() {
    static VbenchProcess* bench = [] {
        auto* process = new VbenchProcess;
        if (!process->StartWithText(SensorScenario())) {
            ADD_FAILURE() << process->error();
            return process;
        }
        for (size_t module = 0; module < kModuleCount; ++module) {
            bool run = false;
            for (Module wanted : kRun) run = run || wanted == module;
            if (!run) process->Control("hid-unplug " + std::to_string(module));
        }
        return process;
    }();
    return bench;
}

// Each module's verdict for a test, in the order printed.
std::vector<std::string> Verdicts(const std::string& out, const std::string& test) {
    std::vector<std::string> verdicts;
    const std::regex line(test + " test result on device [^:]*: (Pass|Fail)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        verdicts.push_back((*it)[1]);
    }
    return verdicts;
}

struct Form {
    const char* name;  // as make_limit_forms.py takes it
    std::vector<std::string> fullRaw, highResistance;
};

void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

class LimitFormsTest : public ::testing::TestWithParam<Form> {};

TEST_P(LimitFormsTest, GiveTheVerdictsOfThePlainNumbers) {
    const Form& form = GetParam();
    VbenchProcess* bench = Bench();
    ASSERT_TRUE(bench->running());
    testsupport::TempFolder folder("tavrel-limit-forms");
    const std::string workbook = folder / "limits.xls";
    const std::string command =
        std::string(LIMITS_PYTHON) + " " + LIMITS_FORMS_SCRIPT + " limits " + form.name + " " + workbook;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    testsupport::WriteWholeFile(folder / "common.xml", "<?xml version=\"1.0\"?>\n<CommonTestLimit/>\n");
    testsupport::WriteWholeFile(folder / "definition.xml",
                                "<TestSetting><DefaultSetting><DisableInterrupt>true</DisableInterrupt>"
                                "<DisableCbc>true</DisableCbc><SetNoSleep>true</SetNoSleep>"
                                "<ResetAtTheEnd>false</ResetAtTheEnd><TimeoutSecond>30</TimeoutSecond>"
                                "</DefaultSetting></TestSetting>\n");
    const std::string configuration = folder / "config.xml";
    testsupport::WriteWholeFile(
        configuration,
        "<QubrikConfig Version=\"2.0\">\n<Connection><MaxNumberDevice>3</MaxNumberDevice>"
        "<Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/><Power Vdd=\"3300\" Vled=\"0\" Vbus=\"5000\" "
        "Vddtx=\"0\"/><I2C Address=\"0x2C\" Speed=\"400\" PullUp=\"true\" AttnPullUp=\"true\"/>"
        "<SPI PullUp=\"true\" AttnPullUp=\"true\" SlaveSelect=\"LowActive\" ByteDelay=\"100\" "
        "BitRate=\"500\" Mode=\"3\"/><Attn>Low</Attn></Connection>\n"
        "<Reflash Enable=\"false\"><UpdateArea>Firmware</UpdateArea><Image>none.img</Image></Reflash>\n"
        "<TestItems Phase=\"COMB\" TestDefinitionFile=\"" + (folder / "definition.xml") + "\">"
        "<Test Name=\"FullRawCapacitanceTest\" Enable=\"true\"/><Test Name=\"HighResistanceTest\" Enable=\"true\"/>"
        "</TestItems>\n<TestLimit><SensorTest>" + workbook + "</SensorTest><CommonTest>" +
            (folder / "common.xml") + "</CommonTest></TestLimit>\n"
        "<Log Enable=\"true\"><Folder>" + (folder / "logs") + "</Folder><Filename>$result.txt</Filename></Log>\n"
        "<Options><Option Name=\"TakeUserApprovalToExecute\" Value=\"false\"/>"
        "<Option Name=\"PauseAtTheEnd\" Value=\"false\"/></Options>\n</QubrikConfig>\n");

    // The bench is this test's own: its socket is handed to the program alone.
    const testsupport::ProgramRun run =
        testsupport::RunProgramAt(TAVREL_PROGRAM, {configuration},
                                  {"ORVANE_VIRTUAL_HW=" + bench->virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.2"},
                                  std::chrono::seconds(240));
    const std::string& out = run.out;
    ASSERT_NE(run.exitStatus, -1) << out << run.err;
    EXPECT_EQ(out.find("is not loaded successfully"), std::string::npos) << out;
    EXPECT_EQ(Verdicts(out, "FullRawCapacitanceTest"), form.fullRaw) << out;
    EXPECT_EQ(Verdicts(out, "HighResistanceTest"), form.highResistance) << out;
    // The last module fails in every form, and so does the run.
    EXPECT_EQ(run.exitStatus, 1) << out;
}

// The healthy sensor, one with an open transmitter row, one whose high-resistance report reads high.
const std::vector<std::string> kSoundRaw{"Pass", "Fail", "Pass"};
const std::vector<std::string> kSoundResistance{"Pass", "Pass", "Fail"};
const std::vector<std::string> kNothingPasses{"Fail", "Fail", "Fail"};

INSTANTIATE_TEST_SUITE_P(Forms, LimitFormsTest,
                         ::testing::Values(Form{"number", kSoundRaw, kSoundResistance},
                                           Form{"formula", kSoundRaw, kSoundResistance},
                                           Form{"text", kSoundRaw, kSoundResistance},
                                           Form{"formula-unkept", kNothingPasses, kNothingPasses}),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace limit_forms_test
