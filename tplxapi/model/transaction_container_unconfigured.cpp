/*
 * Refuses every operation with one fixed code, without reading an argument or changing a member.
 * Setup and the Begin overloads return the code directly, while the other refusals go through
 * Traced, which adds a trace line when failure tracing is on. Because nothing is stored between
 * calls, no call order matters and one instance can serve several containers at once.
 */
#include "tplxapi/model/transaction_container_unconfigured.h"

#include <string>

#include "tplxapi/diagnostics/trace.h"

namespace {

constexpr EError kNotConfigured = EErrorTplxControllerNotConfigured;

// The failing-result trace line; no stream exists behind this transaction.
EError Traced(const char* operation) {
    // Tested first so that the string below is built only when the line will be written.
    if (TraceOn(kTraceFailures)) {
        // Overloads and numbered variants share one name: Read2, Read3 and Read all show up as
        // "CTplxTargetUnconfiguredTransaction::Read".
        const std::string function = std::string("CTplxTargetUnconfiguredTransaction::") + operation;
        TraceError("N/A", kNotConfigured, function.c_str());
    }
    return kNotConfigured;
}

}  // namespace

EError CTplxTargetUnconfiguredTransaction::Setup(uint32_t, uint16_t, uint16_t, uint16_t, uint32_t) {
    (void)result_;
    // Returned without Traced, so setting up an unconfigured target leaves no trace line; the
    // first data operation does.
    return kNotConfigured;
}
EError CTplxTargetUnconfiguredTransaction::Begin() {
    return kNotConfigured;
}
// The buffer is left untouched, as in the other reads, so a caller must check the code before
// using its contents.
EError CTplxTargetUnconfiguredTransaction::Read2(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return Traced("Read");
}
EError CTplxTargetUnconfiguredTransaction::Read3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return Traced("Read");
}
EError CTplxTargetUnconfiguredTransaction::Read(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return Traced("Read");
}
EError CTplxTargetUnconfiguredTransaction::Write2(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return Traced("Write");
}
EError CTplxTargetUnconfiguredTransaction::Write3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return Traced("Write");
}
EError CTplxTargetUnconfiguredTransaction::Write(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return Traced("Write");
}
EError CTplxTargetUnconfiguredTransaction::WriteBusAddress(uint16_t) {
    return Traced("WriteBusAddress");
}
EError CTplxTargetUnconfiguredTransaction::Execute() {
    return Traced("Execute");
}
EError CTplxTargetUnconfiguredTransaction::WaitOn(bool) {
    return Traced("WaitOn");
}
EError CTplxTargetUnconfiguredTransaction::SetWaitOnTimeout(uint32_t) {
    return Traced("SetWaitOnTimeout");
}
EError CTplxTargetUnconfiguredTransaction::SetDelay(uint32_t) {
    return Traced("SetDelay");
}

// The arguments are dropped: a bus address or timeout given here has no effect on later calls.
EError CTplxTargetUnconfiguredTransaction::Begin(uint16_t, uint16_t) {
    return kNotConfigured;
}
EError CTplxTargetUnconfiguredTransaction::Begin(uint16_t) {
    return kNotConfigured;
}
EError CTplxTargetUnconfiguredTransaction::Read(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return Traced("Read");
}
EError CTplxTargetUnconfiguredTransaction::Read(uint8_t*, uint32_t, uint16_t) {
    return Traced("Read");
}
EError CTplxTargetUnconfiguredTransaction::Read(uint8_t*, uint32_t) {
    return Traced("Read");
}
EError CTplxTargetUnconfiguredTransaction::Write(const uint8_t*, uint32_t, uint16_t, uint16_t) {
    return Traced("Write");
}
EError CTplxTargetUnconfiguredTransaction::Write(const uint8_t*, uint32_t, uint16_t) {
    return Traced("Write");
}
EError CTplxTargetUnconfiguredTransaction::Write(const uint8_t*, uint32_t) {
    return Traced("Write");
}
EError CTplxTargetUnconfiguredTransaction::Execute(uint32_t) {
    return Traced("Execute");
}
// Answers the fixed code whether or not an operation failed before, and asking for it writes a
// trace line of its own.
uint32_t CTplxTargetUnconfiguredTransaction::GetLastErrorCode() {
    return Traced("GetLastErrorCode");
}
EError CTplxTargetUnconfiguredTransaction::EnableAttnResponse(uint32_t) {
    return Traced("EnableAttnResponse");
}
EError CTplxTargetUnconfiguredTransaction::EnablePollResponse(int) {
    return Traced("EnablePollResponse");
}
EError CTplxTargetUnconfiguredTransaction::ReadAutoResponse(uint32_t) {
    return Traced("ReadAutoResponse");
}
