/*
 * Turns calls on one numbered bridge target into text command lines and passes them to the shared
 * engine, which does the sending and waits for the reply. Voltage settings are only collected in a
 * list at first; they reach the bridge when the power-on line is built from that list. Power lines
 * go through one common send step, while measurement, deconfiguration and callbacks call the
 * engine directly. Those paths refuse a null engine with an invalid parameter error, and the
 * current timeout goes with each command.
 */
#include "tplxapi/model/target.h"

#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/lines/commands.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/reply/response.h"
#include "tplxapi/engine/request_constants.h"

namespace {

}  // namespace

const char* VoltageWord(uint32_t kind) {
    static const char* const kWords[] = {"vdd", "vpu", "vled", "vddtx"};
    return kind < 4 ? kWords[kind] : nullptr;
}

const char* MeasurementWord(uint32_t type) {
    static const char* const kWords[] = {"vdd", "idd", "iled", "attnPeriod"};
    return type < 4 ? kWords[type] : nullptr;
}

// The extra one is the terminating NUL: with a 256-byte buffer, a line of 255 characters including
// its line feed fits and one of 256 does not.
bool FitsLineBuffer(const std::string& line) {
    return line.size() + 1 <= command_lines::kLineBufferSize;
}

CTplxStreamBasedTarget::CTplxStreamBasedTarget(ITplxController* controller, CAPI* engine,
                                               uint16_t targetIndex, uint32_t timeoutMs)
    : controller_(controller), engine_(engine), targetIndex_(targetIndex), timeoutMs_(timeoutMs) {}

// The controller and engine are plain pointers that are not deleted here, so the engine must
// outlive every call that uses it.
CTplxStreamBasedTarget::~CTplxStreamBasedTarget() = default;

void CTplxStreamBasedTarget::Destroy() {
    // Requires an object created with new; no member may be touched after this.
    delete this;
}

// Voltages appear in the order they were set: target 3 with kind 0 at 1800 and kind 1 at 3300
// gives "target=3 power on vdd=1800 vpu=3300" and a line feed. VoltageWord cannot return null here
// because SetVoltageLevel refuses unknown kinds.
std::string CTplxStreamBasedTarget::PowerOnLine() const {
    std::string line = "target=" + std::to_string(targetIndex_) + " power on";
    for (const Voltage& voltage : voltages_) {
        line += ' ';
        line += VoltageWord(voltage.kind);
        line += '=';
        line += std::to_string(voltage.millivolts);
    }
    line += '\n';
    return line;
}

EError CTplxStreamBasedTarget::Send(const std::string& line, uint32_t replyCode) {
    if (!engine_) return EErrorInvalidParameter;
    // Checked before the SMBus codes are forgotten, so a refused line leaves that engine state
    // alone.
    if (!FitsLineBuffer(line)) {
        engine_->SetLastError(EErrorApplicationBufferOverflow, kLineTooLongText);
        return EErrorApplicationBufferOverflow;
    }
    // Power lines restart the module, which forgets its SMBus command codes.
    engine_->ForgetSmbusCommands();
    return engine_->SendCmdAndGetResponse(nullptr, kRequestFlags, line.c_str(), replyCode, timeoutMs_);
}

EError CTplxStreamBasedTarget::PowerOn() {
    try {
        return Send(PowerOnLine(), kTamarindPower);
    } catch (const std::bad_alloc&) {
        // Building the line allocates; the exception becomes an error code here instead of
        // reaching the caller.
        return EErrorNotEnoughMem;
    }
}

EError CTplxStreamBasedTarget::PowerOff() {
    try {
        return Send("target=" + std::to_string(targetIndex_) + " power off\n", kTamarindPower);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
}

EError CTplxStreamBasedTarget::SetVoltageLevel(uint32_t kind, uint32_t millivolts) {
    if (!VoltageWord(kind)) return EErrorInvalidParameter;
    try {
        // Appends without looking for an earlier entry of the same kind, and sends nothing.
        voltages_.push_back(Voltage{kind, millivolts});
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

EError CTplxStreamBasedTarget::ClearVoltageLevel(uint32_t kind) {
    for (auto it = voltages_.begin(); it != voltages_.end(); ++it) {
        if (it->kind == kind) {
            // Erasing invalidates the iterator, so the loop must end here. A kind that was not set
            // still counts as success.
            voltages_.erase(it);
            break;
        }
    }
    return ESuccess;
}

EError CTplxStreamBasedTarget::Deconfigure() {
    if (!engine_) return EErrorInvalidParameter;
    return engine_->Deconfig(targetIndex_, timeoutMs_);
}

EError CTplxStreamBasedTarget::ReadMeasurement(uint32_t type, float* min, float* max, float* avg) {
    const char* word = MeasurementWord(type);
    if (!word) return EErrorInvalidParameter;
    if (!engine_) return EErrorInvalidParameter;
    std::string line;
    EError rc = command_lines::MeasureLine(targetIndex_, word, &line);
    if (rc != ESuccess) return rc;
    std::unique_ptr<MResponseTamarind> reply;
    rc = engine_->SendCmdAndGetResponse(&reply, kRequestFlags, line.c_str(), kTamarindMeasure, timeoutMs_);
    if (!reply || rc != ESuccess) return rc;
    // A bare ok is accepted by the request but carries no values.
    if (!reply->IsCode(kTamarindMeasure) || !reply->IsClass("CRespMeasure"))
        return engine_->CheckTransactionResponse(*reply, line.c_str());
    // The class check above is what makes this downcast valid. Outputs are written only from here
    // on, and a null pointer skips that value.
    const auto& measure = static_cast<const CRespMeasure&>(*reply);
    if (min) *min = measure.GetMin();
    if (max) *max = measure.GetMax();
    if (avg) *avg = measure.GetAvg();
    return ESuccess;
}

EError CTplxStreamBasedTarget::Line_SetCallback(TplxLineCallbackStd callback, void* context) {
    if (!engine_) return EErrorInvalidParameter;
    return engine_->Line_SetCallbackStd(callback.function, context);
}

EError CTplxStreamBasedTarget::Line_SetCallback(TplxLineCallback callback, void* context) {
    if (!engine_) return EErrorInvalidParameter;
    return engine_->Line_SetCallback(callback, context);
}

EError CTplxStreamBasedTarget::SetTimeout(uint32_t milliseconds) {
    // Takes effect from the next command, since timeoutMs_ is read at each send.
    timeoutMs_ = milliseconds;
    return ESuccess;
}

EError CTplxStreamBasedTarget::CreateProtocol(ITplxProtocol** out, uint32_t type) {
    if (!out) return EErrorInvalidParameter;
    return MakeProtocol(out, type, engine_, this, timeoutMs_);
}

uint16_t CTplxStreamBasedTarget::GetTargetIndex() {
    return targetIndex_;
}
