// The F54 report capture of the sensor tests.
#include <iostream>

#include "tavrel/device/registry/named_access.h"
#include "tavrel/device/result.h"
#include "tavrel/sensor/f54_commands.h"
#include "tavrel/sensor/sensor_test.h"

namespace {

// The four F55 control 3 fields the capture overrides, in the order they are saved.
constexpr RegisterId kF55Control3Fields[4] = {Registers::kF55Control3Byte2, Registers::kF55Control3Byte0,
                                              Registers::kF55Control3Byte6, Registers::kF55Control3Byte4};
constexpr uint8_t kF55Control3Override[2] = {0x00, 0x10};
constexpr int kNoSignalClarityBit = 0;

// Empty when a report of `size` bytes fits `room` bytes.
std::string ReportFitProblem(size_t size, size_t room) {
    if (size > 0 && room >= size) return {};
    return "The report of " + std::to_string(size) + " bytes does not fit the buffer of " + std::to_string(room);
}

std::string CaptureResultSuffix(int32_t status) {
    return " (result " + std::to_string(status) + ")";
}

}  // namespace

void ISensorTest::WriteBackF55Control3(const std::string& serialNumber, const bool (&saved)[4]) {
    for (size_t k = 0; k < 4; ++k) {
        if (!saved[k]) continue;
        const uint8_t word[2] = {static_cast<uint8_t>(savedF55Control3_[k] & 0xFF),
                                 static_cast<uint8_t>(savedF55Control3_[k] >> 8)};
        WriteNamedRegister(serialNumber, kF55Control3Fields[k], word, 2);
    }
}

int32_t ISensorTest::CaptureReport(const std::string& serialNumber, std::span<uint8_t> buffer) {
    captureError_.clear();
    const size_t size = ReportSize();
    if (size == 0) {
        FailCapture("No report to capture: the sensor has " + std::to_string(rows_) + " rows and " +
                    std::to_string(columns_) + " columns");
        return kTavrelGeneralFailure;
    }
    if (std::string problem = ReportFitProblem(size, buffer.size()); !problem.empty()) {
        FailCapture(problem);
        return kTavrelGeneralFailure;
    }

    // Only a field that could be read is overridden, so only known values go back.
    bool f55Saved[4] = {};
    if (overrideF55Control3_) {
        for (size_t k = 0; k < 4; ++k) {
            uint8_t word[2] = {};
            if (ReadNamedRegister(serialNumber, kF55Control3Fields[k], word, 2) != kTavrelSuccess) continue;
            savedF55Control3_[k] = static_cast<uint16_t>(word[0] | word[1] << 8);
            f55Saved[k] = true;
            WriteNamedRegister(serialNumber, kF55Control3Fields[k], kF55Control3Override, 2);
        }
    }

    const auto type = static_cast<uint8_t>(reportType_ & 0xFF);
    int32_t status = WriteNamedRegister(serialNumber, Registers::kF54Data0, &type, 1);
    if (status != kTavrelSuccess) {
        FailCapture("Could not select report type " + std::to_string(type) + CaptureResultSuffix(status));
        WriteBackF55Control3(serialNumber, f55Saved);
        return status;
    }

    bool suspended = false;
    if (suspendSignalClarity_ &&
        ReadNamedRegister(serialNumber, Registers::kF54Control41, &savedSignalClarity_, 1) == kTavrelSuccess) {
        const auto suspendedValue = static_cast<uint8_t>(savedSignalClarity_ | 1u << kNoSignalClarityBit);
        WriteNamedRegister(serialNumber, Registers::kF54Control41, &suspendedValue, 1);
        suspended = true;
        ForceUpdate(serialNumber);
        ForceCal(serialNumber);
    }

    if (waitForIdleCommand_) WaitCommandIdle(serialNumber);
    status = GetReport(serialNumber, buffer);

    if (suspended) {
        WriteNamedRegister(serialNumber, Registers::kF54Control41, &savedSignalClarity_, 1);
        ForceUpdate(serialNumber);
        ForceCal(serialNumber);
    }
    // The override is for the capture only: the device keeps its own tuning.
    WriteBackF55Control3(serialNumber, f55Saved);
    return status;
}

int32_t ISensorTest::GetReport(const std::string& serialNumber, std::span<uint8_t> buffer) {
    const auto type = static_cast<uint8_t>(reportType_ & 0xFF);
    int32_t status = WriteCommandAndWait(serialNumber, kF54GetReport, kF54CommandTimeLimit, kF54CommandPollPeriod);
    if (status != kTavrelSuccess) {
        FailCapture("The device did not complete report type " + std::to_string(type) + CaptureResultSuffix(status));
        return status;
    }
    // A device that cannot produce the type answers with another report type.
    uint8_t answered = type;
    if (ReadNamedRegister(serialNumber, Registers::kF54Data0, &answered, 1) == kTavrelSuccess && answered != type) {
        FailCapture("The device refused report type " + std::to_string(type));
        return kTavrelGeneralFailure;
    }
    const uint8_t index[2] = {0, 0};
    status = WriteNamedRegister(serialNumber, Registers::kF54Data1, index, 2);
    if (status != kTavrelSuccess) {
        FailCapture("Could not set the report index" + CaptureResultSuffix(status));
        return status;
    }
    const size_t size = ReportSize();
    if (std::string problem = ReportFitProblem(size, buffer.size()); !problem.empty()) {
        FailCapture(problem);
        return kTavrelGeneralFailure;
    }
    std::cout << "\n";
    status = ReadNamedRegister(serialNumber, Registers::kF54Data3, buffer.data(), static_cast<uint32_t>(size));
    if (status != kTavrelSuccess) {
        FailCapture("Could not read the " + std::to_string(size) + " bytes of report type " + std::to_string(type) +
                    CaptureResultSuffix(status));
    }
    return status;
}
