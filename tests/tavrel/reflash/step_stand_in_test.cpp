// The reflash step's results and messages over the stand-in reflash library,
// with the device identified on the bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/library/loader.h"
#include "reflash/reflash_bench.h"
#include "stand_ins/rovindel_stand_in.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/reflash/step.h"

namespace step_stand_in_test {


class StepStandInTest : public reflash_bench::ReflashStepTest {
  protected:
    void SetUp() override {
        // A fatal failure in the base set-up only returns from that function. The macro stops this
        // one as well, before it uses a configuration that may not have been made.
        ASSERT_NO_FATAL_FAILURE(ReflashStepTest::SetUp());
        standIn_ = platform::Library(reflash_bench::StandInPath());
        auto get = standIn_.FunctionNamed<RovindelStandInStateFunction>("RovindelStandIn_State");
        ASSERT_NE(get, nullptr);
        state_ = get();
        // The record belongs to the library, not to the fixture, so calls of an earlier test could
        // otherwise satisfy Called() or break the checks for an empty list.
        state_->Clear();
        configuration_->Reflash.Image = "/images/new.img";
    }

    int32_t Run(std::string serialNumber = "", std::string library = "") {
        if (serialNumber.empty()) serialNumber = serial_;
        ReflashStepSetup setup;
        setup.libraryPath = library.empty() ? reflash_bench::StandInPath() : library;
        setup.out = &out_;
        testing::internal::CaptureStdout();
        const int32_t result = RunReflashWith(serialNumber, setup);
        setUpOutput_ = testing::internal::GetCapturedStdout();
        return result;
    }

    // The whole text must match, arguments included: "SetOptionAsInt 52 10" is not found if
    // another delay was sent.
    bool Called(const std::string& call) const {
        return std::find(state_->calls.begin(), state_->calls.end(), call) != state_->calls.end();
    }

    platform::Library standIn_;
    RovindelStandInState* state_ = nullptr;
    std::ostringstream out_;
    std::string setUpOutput_;
};

// The step has three results in these tests: 0 when disabled, 1 when flashed and 2 when failed.
TEST_F(StepStandInTest, DisabledDoesNothing) {
    configuration_->Reflash.Enable = false;
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(state_->calls.empty());
    EXPECT_EQ(out_.str(), "");
}

// The empty record shows that the device is looked up before an engine is created.
TEST_F(StepStandInTest, AnUnregisteredDeviceFailsSilently) {
    EXPECT_EQ(Run("NO-SUCH-DEVICE"), 2);
    EXPECT_TRUE(state_->calls.empty());
    EXPECT_EQ(out_.str(), "");
}

TEST_F(StepStandInTest, FlashesOverTheBoardsHandleReportsProgressAndSetsTheDeviceUpAgain) {
    state_->progress = {{1, 2}, {2, 2}};
    const DeviceEntry* before = DeviceRegistry::Instance().Find(serial_);
    ASSERT_NE(before, nullptr);
    // Only the address is kept for the later comparison, as the entry behind `before` is replaced
    // during the run.
    const void* description = before->description.get();
    EXPECT_EQ(Run(), 1) << out_.str();
    EXPECT_NE(state_->handle, nullptr);
    EXPECT_EQ(state_->calls.front(), "Create 1");
    EXPECT_TRUE(Called("SetOptionAsInt 0 9"));
    EXPECT_TRUE(Called("SetOptionAsBool 56 1"));
    EXPECT_TRUE(Called("SetOptionAsInt 60 10"));
    EXPECT_TRUE(Called("SetOptionAsInt 52 10"));
    EXPECT_TRUE(Called("SetOptionAsBool 55 0"));
    EXPECT_TRUE(Called("FlashFirmware /images/new.img"));
    // Uninitialize has to come before Destroy, and nothing may be called after them.
    const std::vector<std::string> end(state_->calls.end() - 2, state_->calls.end());
    EXPECT_EQ(end, (std::vector<std::string>{"Uninitialize", "Destroy"}));
    EXPECT_NE(out_.str().find("\r1/2\r2/2\nReflash process is completed successfully\n"), std::string::npos)
        << out_.str();
    // Discovered again: a new entry for the same device.
    const DeviceEntry* after = DeviceRegistry::Instance().Find(serial_);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after->description.get(), description);
    EXPECT_NE(setUpOutput_.find("Device Serial Number :" + serial_), std::string::npos);
}

// The update area picks the command, and exit after reset replaces the reset delay, so the calls
// of the default path must be absent.
TEST_F(StepStandInTest, ConfigurationAreaAndExitAfterReset) {
    configuration_->Reflash.UpdateArea = Pellumo::ConfigFile::kUpdateConfiguration;
    configuration_->Reflash.ExitAfterReset = true;
    EXPECT_EQ(Run(), 1) << out_.str();
    EXPECT_TRUE(Called("SetOptionAsBool 59 1"));
    EXPECT_FALSE(Called("SetOptionAsInt 52 10"));
    EXPECT_TRUE(Called("WriteConfigurationReadFromFile /images/new.img"));
    EXPECT_FALSE(Called("FlashFirmware /images/new.img"));
}

struct FailureCase {
    const char* name;
    std::string library;  // "" the stand-in
    std::string refused;  // the call name answered 7
    std::string printed;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class StepFailureTest : public StepStandInTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StepFailureTest, PrintsWhyAndReleasesTheLibrary) {
    const FailureCase& c = GetParam();
    if (!c.refused.empty()) state_->results[c.refused] = 7;
    EXPECT_EQ(Run("", c.library), 2);
    EXPECT_EQ(out_.str(), c.printed);
    // Tear-down calls are expected only where an engine exists. A library that does not load
    // records no Create, and a refused Create is recorded but leaves no object to destroy.
    if (Called("Create 1") && c.refused != "Create") {
        const std::vector<std::string> end(state_->calls.end() - 2, state_->calls.end());
        EXPECT_EQ(end, (std::vector<std::string>{"Uninitialize", "Destroy"}));
    }
    // The device stays registered for the next run.
    EXPECT_NE(DeviceRegistry::Instance().Find(serial_), nullptr);
}

// The text tells how far the step got. Failures up to the connection options print only the
// initialization line, while a refused reset delay, callback or command prints the completion line
// first and then the reason. System error 2 is the missing file. It is 0 for the library without
// its Destroy entry point, where the file itself opens. Texts are compared whole, spelling
// included.
INSTANTIATE_TEST_SUITE_P(
    Failures, StepFailureTest,
    ::testing::Values(
        FailureCase{"NoLibrary", "/no/such/libOrvane.Rovindel.so", "",
                    "\n Refalsh initialization failed: DLL is not loaded correctly (system error 2)\n"},
        FailureCase{"NoDestroyEntryPoint", reflash_bench::StandInPath("NoDestroy"), "",
                    "\n Refalsh initialization failed: DLL is not loaded correctly (system error 0)\n"},
        FailureCase{"CreateFails", "", "Create",
                    "\n Refalsh initialization failed: Reflash object is not initialized\n"},
        FailureCase{"OptionRefused", "", "SetOptionAsBool 56",
                    "\n Refalsh initialization failed: stand-in engine text\n"},
        FailureCase{"ResetDelayRefused", "", "SetOptionAsInt 52",
                    "\nReflash process is failed\n\n Refalsh process failed: stand-in engine text\n"},
        FailureCase{"CallbackRefused", "", "RegisterCallbackReportProgress2",
                    "\nReflash process is failed\n\n Refalsh process failed: stand-in engine text\n"},
        FailureCase{"CommandFails", "", "FlashFirmware",
                    "\nReflash process is failed\n\n Refalsh process failed: stand-in engine text\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// 65 is the result the option table in the settings tests expects for SPI. The step asks the
// engine for that code's message before it prints, and ends without sending the flash command.
TEST_F(StepStandInTest, SpiIsRefusedBeforeAnyCommand) {
    configuration_->Connection.PhysicalLayer = Pellumo::ConfigFile::kPhysicalSPI;
    configuration_->Connection.DataLayer = Pellumo::ConfigFile::kDataRMI;
    state_->errorText = "";
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(out_.str(), "\n Refalsh initialization failed: error code 65\n");
    EXPECT_TRUE(Called("GetErrorMessage 65"));
    EXPECT_FALSE(Called("FlashFirmware /images/new.img"));
}

}  // namespace step_stand_in_test
