// Power, measurement, calibration, bridge reset and controller option lines.

#include <new>
#include <string>

#include "tplxapi/engine/capi.h"
#include "tplxapi/lines/commands.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/engine/request_constants.h"

namespace cl = command_lines;

namespace {

// Switches a target's supplies, measures voltage, current and attention period, and sends
// calibration, reset and option lines to the bridge. Builders in command_lines make the variable
// lines, and a build failure returns through RefuseLine before that line is sent. The measuring
// calls meet in Measure, which unpacks minimum, maximum and average. Power changes empty the SMBus
// command table that SmbusCommandNumber later searches, and smbusTableMutex_ guards its creation
// and clearing. The constant below bounds the preparatory register read on SMBus, apart from the
// caller's own time-out.
constexpr uint32_t kSmbusReadTimeoutMs = 1000;

}  // namespace

// ---- power ------------------------------------------------------------------------

EError CAPI::PowerOn(uint16_t target, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::PowerOnLine(target, &line);
    // Returning here leaves the SMBus table as it was: with no line sent, the supply has not
    // changed and the mapping still holds.
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // The device forgets its SMBus command mapping with its supply.
    ForgetSmbusCommands();
    return SendLine(line, kTamarindPower, timeoutMs);
}

EError CAPI::PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::PowerOnLine(target, vdd, vpu, vled, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // The device forgets its SMBus command mapping with its supply.
    ForgetSmbusCommands();
    return SendLine(line, kTamarindPower, timeoutMs);
}

EError CAPI::PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx,
                     uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::PowerOnLine(target, vdd, vpu, vled, vddtx, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // The device forgets its SMBus command mapping with its supply.
    ForgetSmbusCommands();
    return SendLine(line, kTamarindPower, timeoutMs);
}

EError CAPI::PowerOff(uint16_t target, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::PowerOffLine(target, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // The device forgets its SMBus command mapping with its supply.
    ForgetSmbusCommands();
    // The table was emptied before sending, so a failed or timed-out send cannot leave old
    // mappings behind when the supply may have changed anyway.
    return SendLine(line, kTamarindPower, timeoutMs);
}

// ---- measurement ----------------------------------------------------------------

EError CAPI::Measure(const std::string& line, float* min, float* max, float* avg, uint32_t timeoutMs) {
    std::unique_ptr<MResponseTamarind> reply;
    EError rc = SendLine(line, kTamarindMeasure, timeoutMs, &reply);
    // Success without a reply object is passed on as it is, with the outputs untouched.
    if (!reply) return rc;
    if (rc != ESuccess) return rc;
    // A bare ok is accepted by the request but carries no values.
    if (!reply->IsCode(kTamarindMeasure) || !reply->IsClass("CRespMeasure"))
        return CheckResponse(*reply, line.c_str());
    // The class check above is what makes this cast valid.
    const auto& measure = static_cast<const CRespMeasure&>(*reply);
    // Callers may pass null for figures they do not want. The outputs are written only here, so on
    // a failure they keep whatever the caller had in them.
    if (min) *min = measure.GetMin();
    if (max) *max = measure.GetMax();
    if (avg) *avg = measure.GetAvg();
    return ESuccess;
}

EError CAPI::ReadDeviceVoltage(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs) {
    std::string line;
    // The index into measureWords_ picks the quantity: 0 is voltage, 1 device current, 2 LED
    // current, and 3 and 4 the two attention period forms. The order of that table must match
    // these calls.
    EError rc = cl::MeasureLine(target, measureWords_[0], &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return Measure(line, min, max, avg, timeoutMs);
}

EError CAPI::ReadDeviceCurrent(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::MeasureLine(target, measureWords_[1], &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return Measure(line, min, max, avg, timeoutMs);
}

EError CAPI::ReadDeviceLedCurrent(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::MeasureLine(target, measureWords_[2], &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return Measure(line, min, max, avg, timeoutMs);
}

EError CAPI::ReadDeviceAttnPeriod(uint16_t target, bool longForm, float* min, float* max, float* avg,
                                  uint32_t timeoutMs) {
    std::string line;
    // longForm true takes word 4, false word 3.
    EError rc = cl::MeasureLine(target, measureWords_[longForm ? 4 : 3], &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return Measure(line, min, max, avg, timeoutMs);
}

EError CAPI::MeasureAttentionPeriod(uint16_t target, uint16_t registerAddress, EAttention attention,
                                    float* min, float* max, float* avg, uint32_t timeoutMs) {
    // The comparison depends on the enumerator order: eAttentionHighLow and anything above it is
    // refused before the bus is touched.
    if (attention >= eAttentionHighLow)
        return RefuseLine(EErrorInvalidParameter, "The attention period needs attention low or high");
    std::string command;
    EError rc;
    if (transactionKind_ == kTransactionKindSmbus) {
        // SMBus measures the report period of the register's command: read it once
        // so the bridge knows the register, then name its command number.
        uint8_t value = 0;
        if (!engineTransaction_)
            return RefuseLine(EErrorTplxControllerNotConfigured, "No engine transaction");
        // Setup, read and execute run as one chain in which a failed step skips those after it,
        // and the first error becomes the result. The byte read is not used; the read is done for
        // the mapping it leaves behind.
        rc = engineTransaction_->WithInner([&](ITplxRmiTransaction& transaction) {
            EError step = transaction.Setup(transactionFlags_ | kFlagData8, target, 0xFFFF, 0xFFFF,
                                            kSmbusReadTimeoutMs);
            if (step == ESuccess) step = transaction.Read2(&value, 1, registerAddress, 0xFFFF);
            if (step == ESuccess) step = transaction.Execute();
            return step;
        });
        if (rc != ESuccess) return rc;
        uint32_t number = 0;
        // SmbusCommandNumber has already reported its own failure through RefuseLine, so its code
        // is returned without a second report.
        rc = SmbusCommandNumber(registerAddress, &number);
        if (rc != ESuccess) return rc;
        // The time-out goes into the command text here and also limits the wait for the answer in
        // Measure.
        rc = cl::ReportPeriodCommand(number, timeoutMs, &command);
    } else {
        rc = cl::AttentionPeriodCommand(transactionKind_, registerAddress, attention, &command);
        if (rc != ESuccess) return RefuseLine(rc, "The attention period cannot be measured on this bus");
    }
    std::string line;
    // A failed ReportPeriodCommand skips this step and is refused by the check below, together
    // with a failure of MeasureLine itself.
    if (rc == ESuccess) rc = cl::MeasureLine(target, command.c_str(), &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return Measure(line, min, max, avg, timeoutMs);
}

// Looks up the command number the bridge uses for a register. It depends on an earlier one-byte
// read of the same register, and on no power change or reset pulse emptying the table in between.
// On failure the output is 0.
EError CAPI::SmbusCommandNumber(uint16_t registerAddress, uint32_t* command) {
    *command = 0;
    SmbusCommandTable* table = SmbusCommands();
    if (!table) return RefuseLine(EErrorNotEnoughMem, "The SMBus command table cannot be made");
    // The one-byte read before this mapped the register for one byte.
    uint8_t code = 0;
    // The length is part of the lookup and must match the one-byte read; a found code of 0x12, for
    // example, comes back as 18.
    if (!table->Find(registerAddress, 1, &code))
        return RefuseLine(EErrorInvalidParameter, "The register has no SMBus command");
    *command = code;
    return ESuccess;
}

// Makes the table on first use and returns null if memory runs out, in which case a later call
// tries again. The engine keeps ownership, so callers must not delete the pointer.
SmbusCommandTable* CAPI::SmbusCommands() {
    std::lock_guard lock(smbusTableMutex_);
    if (!smbusTable_) smbusTable_.reset(new (std::nothrow) SmbusCommandTable());
    return smbusTable_.get();
}

// Empties the table but keeps the object, so a pointer from SmbusCommands() still refers to the
// engine's table. Does nothing if no table was made yet.
void CAPI::ForgetSmbusCommands() {
    std::lock_guard lock(smbusTableMutex_);
    if (smbusTable_) smbusTable_->Clear();
}

// ---- bridge-wide lines ----------------------------------------------------------

EError CAPI::Calibrate(uint32_t timeoutMs) {
    // The line is a fixed constant, so there is no build step that could be refused.
    return SendLine(cl::kCalibrateLine, kTamarindCalibrate, timeoutMs);
}

EError CAPI::ResetController(uint32_t timeoutMs) {
    return SendLine(cl::kResetLine, kTamarindReset, timeoutMs);
}

EError CAPI::SetControllerOption(const char* name, const char* value, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::SetOptionLine(name, value, &line);
    if (rc != ESuccess)
        return RefuseLine(rc,
                          "The option name or value cannot go on a command line (control characters, a blank "
                          "or '=' in the name, or too long)");
    return SendLine(line, kTamarindOk, timeoutMs);
}

// The numeric form differs from the text form in its refusal: only the name is blamed, since a
// number brings no control characters.
EError CAPI::SetControllerOption(const char* name, uint32_t value, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::SetOptionLine(name, value, &line);
    if (rc != ESuccess)
        return RefuseLine(
            rc,
            "The option name cannot go on a command line (control characters, a blank or '=', or "
            "too long)");
    return SendLine(line, kTamarindOk, timeoutMs);
}
