/*
 * Holds the frame shared by the production tests. Execute runs Begin, Run and End around one
 * device, then prints the verdict, logs the record and lets the test report. CheckImageRange is
 * the judging step for derived tests: it compares image_ with limit_ and fills failures_, which
 * Execute later logs.
 */
#include "tavrel/runner/base_test.h"

#include <iostream>

#include "tavrel/common/console_message.h"
#include "tavrel/common/text.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/log/writers.h"
#include "tavrel/runner/verdict.h"

IBaseTest::IBaseTest() : registry_(DeviceRegistry::Instance()) {}

void IBaseTest::ApplySettings(const TestSettings& settings) {
    disableCbc_ = settings.DisableCbc;
    resetAtTheEnd_ = settings.ResetAtTheEnd;
    disableInterrupt_ = settings.DisableInterrupt;
    setNoSleep_ = settings.SetNoSleep;
    timeoutSecond_ = settings.TimeoutSecond;
}

int32_t IBaseTest::Execute(const std::string& serialNumber, std::ostream& console, LogBuffer& log, bool colour) {
    // The same test object runs for several devices, so failures of the previous one must not
    // reach this record.
    failures_.clear();
    const std::string started = CurrentTimeText();
    // Stays a failure when Begin fails, since Run is then skipped.
    int32_t code = kResultFail;
    if (Begin(serialNumber)) {
        code = Run(serialNumber);
    } else {
        console << "\n " << testName_ << " failed on device " << serialNumber << " \n";
    }
    // Runs even after a failed Begin, so an End must cope with a device that was only partly
    // prepared.
    End(serialNumber);
    // A module the test reset may be back at another path: it stays this run's.
    FollowAfterReset(serialNumber);
    console << "\n " << testName_ << " test result on device " << serialNumber << ": ";
    const std::string verdict = ResultText(code, console, colour);
    LogTestHeader(log, "Test Started\tTime: " + started, "Test Finished\tTime: " + CurrentTimeText(),
                  "Bin #: " + std::to_string(testCode_), "\t\tName: " + testName_, "Test Result: " + verdict);
    if (code == kResultFail) LogFailedPositions(log, failures_, failureNotation_, failureLabel_);
    Report(serialNumber);
    return code;
}

int32_t IBaseTest::Execute(const std::string& serialNumber) {
    return Execute(serialNumber, std::cout, LogBuffer::Instance(), ConsoleHasColour());
}

int32_t IBaseTest::CheckImageRange() {
    // A test that measured nothing is judged on an empty matrix, which keeps the dereference below
    // valid.
    if (!image_) image_ = std::make_unique<Pellumo::ConfigFile::Matrix>();
    passMap_ = std::make_unique<Pellumo::ConfigFile::BitMatrix>();
    std::string message;
    const int32_t result = CheckRange(*image_, limit_, *passMap_, failures_, message);
    if (!message.empty()) LogBuffer::Instance() << "\n " + testName_ + ": " + message;
    return result;
}
