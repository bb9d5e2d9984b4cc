#include "tplxapi/model/transaction_container_unconfigured.h"

#include <string>

#include "tplxapi/trace.h"

namespace {

EError NotConfigured(const char* operation) {
    if (TraceOn(kTraceFailures)) {
        std::string function = std::string("CTplxTargetUnconfiguredTransaction::") + operation;
        TraceError("N/A", EErrorTplxControllerNotConfigured, function.c_str());
    }
    return EErrorTplxControllerNotConfigured;
}

}  // namespace

EError CTplxTargetUnconfiguredTransaction::Setup(uint32_t, uint16_t, uint16_t, uint16_t, uint32_t) {
    (void)result_;
    return EErrorTplxControllerNotConfigured;
}
EError CTplxTargetUnconfiguredTransaction::Begin() {
    return EErrorTplxControllerNotConfigured;
}
EError CTplxTargetUnconfiguredTransaction::Read2(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return NotConfigured("Read");
}
EError CTplxTargetUnconfiguredTransaction::Read3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return NotConfigured("Read");
}
EError CTplxTargetUnconfiguredTransaction::Read(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return NotConfigured("Read");
}
EError CTplxTargetUnconfiguredTransaction::Write2(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return NotConfigured("Write");
}
EError CTplxTargetUnconfiguredTransaction::Write3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return NotConfigured("Write");
}
EError CTplxTargetUnconfiguredTransaction::Write(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return NotConfigured("Write");
}
EError CTplxTargetUnconfiguredTransaction::WriteBusAddress(uint16_t) {
    return NotConfigured("WriteBusAddress");
}
EError CTplxTargetUnconfiguredTransaction::Execute() {
    return NotConfigured("Execute");
}
EError CTplxTargetUnconfiguredTransaction::WaitOn(bool) {
    return NotConfigured("WaitOn");
}
EError CTplxTargetUnconfiguredTransaction::SetWaitOnTimeout(uint32_t) {
    return NotConfigured("SetWaitOnTimeout");
}
EError CTplxTargetUnconfiguredTransaction::SetDelay(uint32_t) {
    return NotConfigured("SetDelay");
}
