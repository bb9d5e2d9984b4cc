// The F54 report capture of the sensor tests.
#include <algorithm>
#include <iostream>
#include <vector>

#include "tavrel/device/registry/named_access.h"
#include "tavrel/device/result.h"
#include "tavrel/sensor/f54_commands.h"
#include "tavrel/sensor/sensor_test.h"

namespace {

// The four F55 control 3 fields the capture overrides, in the order they are saved.
constexpr RegisterId kF55Control3Fields[4] = {Registers::kF55Control3Byte2, Registers::kF55Control3Byte0,
                                              Registers::kF55Control3Byte6, Registers::kF55Control3Byte4};
// Low byte first, as the fields are saved below, these two bytes read as 0x1000.
constexpr uint8_t kF55Control3Override[2] = {0x00, 0x10};
// The register the fields lie in, read and written whole.
constexpr RegisterId kF55Control3Whole = Registers::kF55Control3Byte0;
constexpr int kNoSignalClarityBit = 0;

// Empty when a report of `size` bytes fits `room` bytes.
std::string ReportFitProblem(size_t size, size_t room) {
    // A size of 0 is refused too, whatever the room.
    if (size > 0 && room >= size) return {};
    return "The report of " + std::to_string(size) + " bytes does not fit the buffer of " + std::to_string(room);
}

std::string CaptureResultSuffix(int32_t status) {
    return " (result " + std::to_string(status) + ")";
}

}  // namespace

// An empty span means that nothing was saved, so CaptureReport can call this on its later exits
// without asking whether the override was on.
void ISensorTest::WriteBackF55Control3(const std::string& serialNumber, std::span<const uint8_t> saved) {
    if (!saved.empty()) WriteWholeNamedRegister(serialNumber, kF55Control3Whole, saved);
}

// Applies the temporary settings, selects the report type, lets GetReport fetch the data and then
// undoes the settings. Each return after the F55 override has to pass through
// WriteBackF55Control3, or the device keeps the overridden values.
int32_t ISensorTest::CaptureReport(const std::string& serialNumber, std::span<uint8_t> buffer) {
    captureError_.clear();
    const size_t size = ReportSize();
    // Both size checks come before the first register access, so these exits have nothing to
    // restore.
    if (size == 0) {
        FailCapture("No report to capture: the sensor has " + std::to_string(rows_) + " rows and " +
                    std::to_string(columns_) + " columns");
        return kTavrelGeneralFailure;
    }
    if (std::string problem = ReportFitProblem(size, buffer.size()); !problem.empty()) {
        FailCapture(problem);
        return kTavrelGeneralFailure;
    }

    // One read saves the register, one write sets every field in it and one
    // write puts the saved register back: the device keeps its own tuning.
    // Only fields the register holds are overridden.
    std::vector<uint8_t> f55Saved;
    if (overrideF55Control3_ &&
        ReadWholeNamedRegister(serialNumber, kF55Control3Whole, 2, f55Saved) == kTavrelSuccess) {
        // The overrides go into a copy, because f55Saved must keep the original bytes for the
        // write-back.
        std::vector<uint8_t> overridden = f55Saved;
        for (size_t k = 0; k < 4; ++k) {
            const auto at = static_cast<size_t>(kF55Control3Fields[k].partIndex);
            // A field takes two bytes: one at index 6 needs a register of at least 8. A field that
            // does not fit is skipped without ending the loop, since a later one may lie at a
            // lower index.
            if (at + 2 > f55Saved.size()) continue;
            // Low byte first: 0x34 followed by 0x12 is saved as 0x1234.
            savedF55Control3_[k] = static_cast<uint16_t>(f55Saved[at] | f55Saved[at + 1] << 8);
            std::copy_n(kF55Control3Override, 2, overridden.begin() + static_cast<std::ptrdiff_t>(at));
        }
        WriteWholeNamedRegister(serialNumber, kF55Control3Whole, overridden);
    }

    const auto type = static_cast<uint8_t>(reportType_ & 0xFF);
    // The type has to be in data 0 before the get-report command is given; GetReport reads the
    // same register back to see whether the device accepted it.
    int32_t status = WriteNamedRegister(serialNumber, Registers::kF54Data0, &type, 1);
    if (status != kTavrelSuccess) {
        FailCapture("Could not select report type " + std::to_string(type) + CaptureResultSuffix(status));
        // Signal clarity has not been touched yet, so the F55 register is all there is to undo.
        WriteBackF55Control3(serialNumber, f55Saved);
        return status;
    }

    bool suspended = false;
    // Without a successful read there is no value to go back to, so the bit is then left alone and
    // suspended stays false.
    if (suspendSignalClarity_ &&
        ReadNamedRegister(serialNumber, Registers::kF54Control41, &savedSignalClarity_, 1) == kTavrelSuccess) {
        // Only bit 0 is added and the other bits are kept: 0x06 becomes 0x07.
        const auto suspendedValue = static_cast<uint8_t>(savedSignalClarity_ | 1u << kNoSignalClarityBit);
        WriteNamedRegister(serialNumber, Registers::kF54Control41, &suspendedValue, 1);
        suspended = true;
        // The update and the calibration make the measurement follow the changed bit. Each
        // includes a settling second, so suspending and restoring add at least four seconds to a
        // capture.
        ForceUpdate(serialNumber);
        ForceCal(serialNumber);
    }

    if (waitForIdleCommand_) WaitCommandIdle(serialNumber);
    // The status is held until the settings are back, so a failed report is followed by the same
    // restore steps as a good one.
    status = GetReport(serialNumber, buffer);

    if (suspended) {
        WriteNamedRegister(serialNumber, Registers::kF54Control41, &savedSignalClarity_, 1);
        // The restored bit needs the same update and calibration as the changed one.
        ForceUpdate(serialNumber);
        ForceCal(serialNumber);
    }
    WriteBackF55Control3(serialNumber, f55Saved);
    return status;
}

// Expects the report type to be in data 0 already. Runs the command, checks the type the device
// answers with, sets the index to 0 and reads the data.
int32_t ISensorTest::GetReport(const std::string& serialNumber, std::span<uint8_t> buffer) {
    const auto type = static_cast<uint8_t>(reportType_ & 0xFF);
    int32_t status = WriteCommandAndWait(serialNumber, kF54GetReport, kF54CommandTimeLimit, kF54CommandPollPeriod);
    if (status != kTavrelSuccess) {
        FailCapture("The device did not complete report type " + std::to_string(type) + CaptureResultSuffix(status));
        return status;
    }
    // A device that cannot produce the type answers with another report type.
    uint8_t answered = type;
    // answered starts as the requested type and a failed read is not taken for a refusal; only a
    // different type that was really read back is.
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
    // The read below asks for the report's size and not the buffer's, so the room is checked here
    // as well, for a call that does not come through CaptureReport.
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
