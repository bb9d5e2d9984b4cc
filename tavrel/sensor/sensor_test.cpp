/*
 * Prepares the device for a sensor test, puts its settings back afterwards, and offers the tests
 * shared capture and reporting steps. Begin keeps the earlier settings in members that End reads,
 * so both must run on the same object, Begin first, with the option flags unchanged in between.
 * CaptureOrReport wraps CaptureReport and passes the error text it left to the console and the
 * log.
 */
#include "tavrel/sensor/sensor_test.h"

#include <exception>
#include <iostream>

#include "platform/threads/clock.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/device/result.h"
#include "tavrel/log/writers.h"
#include "tavrel/sensor/cbc.h"

namespace {

constexpr int kNoSleepBit = 2;
// Only the interrupt source the tests need stays enabled.
constexpr uint8_t kTestInterruptEnable = 0x08;
// How long the device takes to come back from a reset.
constexpr uint32_t kResetSettleMs = 5000;

}  // namespace

bool ISensorTest::Begin(const std::string& serialNumber) {
    try {
        bool result = true;
        if (disableCbc_) {
            CbcState state;
            result = SwitchOffCbc(serialNumber, state);
            cbc0DWasOn_ = state.zeroDWasOn;
            cbcWasOn_ = state.wasOn;
        }
        // Cleared first, so a value saved by an earlier Begin is not restored when this read
        // fails.
        noSleepSaved_ = false;
        if (setNoSleep_) {
            uint8_t control = 0;
            if (ReadNamedRegister(serialNumber, Registers::kF01Control0, &control, 1) == kTavrelSuccess) {
                // Only this bit is saved, and End puts only this bit back: control 0x04 shifted by
                // 2 gives true.
                savedNoSleep_ = (control >> kNoSleepBit & 1) != 0;
                noSleepSaved_ = true;
            }
            SetRegisterBit(serialNumber, Registers::kF01Control0, kNoSleepBit, true);
        }
        interruptEnableSaved_ = false;
        if (disableInterrupt_) {
            if (ReadNamedRegister(serialNumber, Registers::kF01Control1, &savedInterruptEnable_, 1) == kTavrelSuccess) {
                interruptEnableSaved_ = true;
            }
            // The whole register is replaced, so the whole byte was saved above.
            WriteNamedRegister(serialNumber, Registers::kF01Control1, &kTestInterruptEnable, 1);
        }
        return result;
    } catch (const std::exception&) {
        std::cout << "Error occurred as test beginning:\n";
        return false;
    }
}

void ISensorTest::End(const std::string& serialNumber) {
    try {
        if (resetAtTheEnd_) {
            const uint8_t reset = 1;
            WriteNamedRegister(serialNumber, Registers::kF01Command0, &reset, 1);
            // The device must be back before ResetTargetOption turns to it.
            platform::Sleep(kResetSettleMs);
            ResetTargetOption(serialNumber);
            // The reset takes the place of the single restores; the saved values are not written
            // after it.
            return;
        }
        if (disableCbc_) RestoreCbc(serialNumber, CbcState{cbc0DWasOn_, cbcWasOn_});
        // A setting Begin could not read is left as the test found it changed, not overwritten with a guess.
        if (setNoSleep_ && noSleepSaved_) SetRegisterBit(serialNumber, Registers::kF01Control0, kNoSleepBit, savedNoSleep_);
        if (disableInterrupt_ && interruptEnableSaved_) {
            WriteNamedRegister(serialNumber, Registers::kF01Control1, &savedInterruptEnable_, 1);
        }
    } catch (const std::exception&) {
    }
}

size_t ISensorTest::ReportSize() const {
    // A fixed report size goes before the one worked out from rows and columns.
    if (reportSize_ > 0) return static_cast<size_t>(reportSize_);
    if (rows_ <= 0 || columns_ <= 0) return 0;
    // 16 rows by 30 columns of 16-bit values make 960 bytes. The casts come first, so the product
    // is formed in size_t.
    return static_cast<size_t>(rows_) * static_cast<size_t>(columns_) * (sixteenBitValues_ ? 2u : 1u);
}

bool ISensorTest::CaptureOrReport(const std::string& serialNumber, std::span<uint8_t> buffer) {
    // Bytes beyond the report's size are not read, so they stay 0 for the caller.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    if (CaptureReport(serialNumber, buffer) == kTavrelSuccess) return true;
    // A failed read may have filled part of the buffer; clearing it again keeps half a report from
    // being judged.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    ReportProblem(captureError_);
    return false;
}

void ISensorTest::ReportProblem(const std::string& message) {
    std::cout << "\n " << message << "\n";
    LogBuffer::Instance() << "\n " + testName_ + ": " + message;
}

// Reads both electrode lists from the device at each call. The leading :: is needed because this
// method hides the free function of the same name.
void ISensorTest::MapFailuresToElectrodes(const std::string& serialNumber) {
    ::MapFailuresToElectrodes(failures_, ReadTransmitterElectrodes(serialNumber), ReadReceiverElectrodes(serialNumber));
}

void ISensorTest::LogPins(const std::vector<bool>& measured) const {
    // std::vector<bool> packs its bits, so they are copied out as one byte per pin, 0 or 1, beside
    // the expected bytes.
    LogFlagTable(LogBuffer::Instance(), std::vector<uint8_t>(measured.begin(), measured.end()), expectedData_);
}
