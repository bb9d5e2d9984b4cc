// Reset pin, GPIO and RMI backdoor lines.

#include <string>

#include "tplxapi/engine/capi.h"
#include "tplxapi/lines/commands.h"
#include "tplxapi/engine/request_constants.h"

namespace cl = command_lines;

namespace {

}  // namespace

// Turns reset pin, GPIO and RMI backdoor requests into single text lines for the bridge. A line
// builder checks and formats the arguments, a failed build returns through RefuseLine with nothing
// sent, and SendLine sends the line along with the kind of answer it expects. Pulsing reset also
// empties the engine's shared SMBus command table, and reading the pins also takes the reply
// object to get the value out.
EError CAPI::PulseResetPin(uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output,
                           uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::ResetPinLine(target, time, level, output, &line);
    // Two builder errors get a text of their own; what remains is reported as a line that is too
    // long.
    if (rc == EErrorInvalidEPulseLevelValue) return RefuseLine(rc, "The pulse level must be 0 or 1");
    if (rc == EErrorInvalidEPinOutputValue) return RefuseLine(rc, "The pin output must be 0 or 1");
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // A reset module has lost its SMBus command mapping.
    ForgetSmbusCommands();
    // The table is already empty at this point, so it stays empty even if sending fails.
    return SendLine(line, kTamarindOk, timeoutMs);
}

EError CAPI::GpioConfigure(uint16_t target, uint32_t setModeOutput, uint32_t setModeInput,
                           uint32_t setModeIdle, uint32_t pushPull, uint32_t openDrain, uint32_t pullUp,
                           uint32_t pullDown, uint32_t timeoutMs) {
    // The values are matched to the fields by position, and all seven are uint32_t, so a swapped
    // pair would still compile.
    cl::GpioConfig config{setModeOutput, setModeInput, setModeIdle, pushPull, openDrain, pullUp, pullDown};
    std::string line;
    EError rc = cl::GpioConfigureLine(target, config, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return SendLine(line, kTamarindGpio, timeoutMs);
}

EError CAPI::GpioWrite(uint16_t target, uint32_t mask, uint32_t value, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::GpioWriteLine(target, mask, value, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return SendLine(line, kTamarindGpio, timeoutMs);
}

EError CAPI::GpioRead(uint16_t target, uint32_t* value, uint32_t timeoutMs) {
    // A defined value whatever the bridge answers.
    if (value) *value = 0;
    std::string line;
    EError rc = cl::GpioReadLine(target, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    std::unique_ptr<MResponseTamarind> reply;
    rc = SendLine(line, kTamarindGpio, timeoutMs, &reply);
    if (rc != ESuccess || !reply) return rc;
    // A bare ok carries no input: it answered some other line, not this read.
    if (!reply->IsClass("CRespGpioTest")) return CheckResponse(*reply, line.c_str());
    // The cast relies on the class check just above. A null value pointer still sends the read and
    // drops the result.
    if (value) *value = static_cast<const CRespGpioTest&>(*reply).GetInput();
    return rc;
}

EError CAPI::SetRmiBackdoor(uint16_t target, bool enter, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::RmiBackdoorLine(target, enter, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    return SendLine(line, kTamarindOk, timeoutMs);
}
