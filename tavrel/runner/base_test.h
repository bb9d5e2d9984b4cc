#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/device/registry/devices.h"
#include "tavrel/limits/records.h"
#include "tavrel/log/buffer.h"
#include "tavrel/runner/checks.h"

// The settings the factory hands a test, from its test item.
struct TestSettings {
    uint8_t DisableCbc = 0;
    uint8_t ResetAtTheEnd = 0;
    uint8_t DisableInterrupt = 0;
    uint8_t SetNoSleep = 0;
    uint8_t AskForUserInputs = 0;  // the extended high-resistance test's only
    int32_t TimeoutSecond = 0;
};

// How the log prints a test's failures (the style of LogFailedPositions).
enum FailureNotation : int32_t {
    kNotationTransmitterReceiver = 0,
    kNotationTransmitterReceiverToo = 1,
    kNotationRowColumn = 2,
    kNotationColumn = 3,
    kNotationLabel = 4,
};

// One production test. The group run calls Execute once per device: Begin
// prepares the device, Run measures and judges, End undoes Begin, then the
// verdict is printed and logged and the test writes its own report.
class IBaseTest {
  public:
    IBaseTest();
    // Virtual: the runner's list deletes each test through its root.
    virtual ~IBaseTest() = default;
    IBaseTest(const IBaseTest&) = delete;
    IBaseTest& operator=(const IBaseTest&) = delete;

    virtual bool Begin(const std::string& serialNumber) = 0;
    virtual void End(const std::string& serialNumber) = 0;
    // 1 pass, 2 fail.
    virtual int32_t Run(const std::string& serialNumber) = 0;
    virtual void Report(const std::string&) {}
    // The test does not own the limit; it must outlive the test.
    virtual void SetLimit(const Pellumo::ConfigFile::PairMatrix* limit) { limit_ = limit; }
    const Pellumo::ConfigFile::PairMatrix* GetLimit() const { return limit_; }
    virtual void Reserved() {}
    virtual void SetExpectedData(std::vector<uint8_t> bytes) { expectedData_ = std::move(bytes); }

    // The run frame; the console lines go to `console`, the record to `log`.
    int32_t Execute(const std::string& serialNumber, std::ostream& console, LogBuffer& log, bool colour);
    int32_t Execute(const std::string& serialNumber);

    std::string GetName() const { return testName_; }
    // The four settings and TimeoutSecond (AskForUserInputs is the extended test's own).
    void ApplySettings(const TestSettings& settings);

    int32_t Code() const { return testCode_; }
    const Failures& GetFailures() const { return failures_; }

  protected:
    // Judges the image against the limit, keeping the pass map and the failures; a
    // judgement that cannot be made is written to the log.
    int32_t CheckImageRange();

    uint8_t savedSignalClarity_ = 0;
    uint8_t savedInterruptEnable_ = 0;
    bool savedNoSleep_ = false;
    std::array<uint16_t, 4> savedF55Control3_{};
    std::string failureLabel_;
    int32_t testCode_ = 0;
    std::string testName_;
    int32_t reportType_ = 0;
    int32_t reportSize_ = 0;  // 0: rows x columns, doubled for 16-bit values
    uint8_t disableCbc_ = 0;
    uint8_t resetAtTheEnd_ = 0;
    uint8_t disableInterrupt_ = 0;
    uint8_t setNoSleep_ = 0;
    bool sixteenBitValues_ = true;
    int32_t timeoutSecond_ = 10;
    bool cbc0DWasOn_ = false;
    bool cbcWasOn_ = false;
    bool overrideF55Control3_ = false;
    bool suspendSignalClarity_ = false;
    bool waitForIdleCommand_ = false;
    int32_t columns_ = 0;
    int32_t rows_ = 0;
    DeviceRegistry& registry_;
    std::vector<uint8_t> expectedData_;
    std::unique_ptr<Pellumo::ConfigFile::Matrix> image_;
    std::unique_ptr<Pellumo::ConfigFile::BitMatrix> passMap_;
    Failures failures_;
    int32_t failureNotation_ = kNotationTransmitterReceiver;
    const Pellumo::ConfigFile::PairMatrix* limit_ = nullptr;
};

// Tests that need no sensor preparation.
class ICommonTest : public IBaseTest {
  public:
    bool Begin(const std::string&) override { return true; }
    void End(const std::string&) override {}
};
