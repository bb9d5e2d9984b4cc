// Packet transmission lines of the MEP, PS/2, quad and ACW protocols.

#include <string>

#include "tplxapi/engine/capi.h"
#include "tplxapi/lines/commands.h"

namespace cl = command_lines;

namespace {

constexpr uint32_t kPs2InhibitTimeoutMs = 500;
constexpr const char* kNullDataText = "You cannot write null data to the sensor";
constexpr const char* kNotConfiguredText = "target not configured";
constexpr const char* kTooManyBytesText = "The packet does not fit the bridge's line buffer";

}  // namespace

// Each method here checks its pointers, has a builder write the line, and sends it only if the
// builder succeeded.
EError CAPI::Mep_Tx(uint16_t target, const TMepPacket* packet, uint32_t timeoutMs) {
    if (!packet) {
        SetLastError(EErrorNullData, kNullDataText);
        return EErrorNullData;
    }
    std::string line;
    EError rc = cl::MepTxLine(target, *packet, &line);
    if (rc != ESuccess) return RefuseLine(rc, kTooManyBytesText);
    // The bridge answers with a tx element, whose reply class has the MEP code.
    return SendLine(line, kTamarindMep, timeoutMs);
}

EError CAPI::Ps2_Tx(uint16_t target, const uint8_t* bytes, uint32_t count, uint32_t timeoutMs) {
    // The pointer is tested whatever count is, so null with a count of zero is refused too.
    if (!bytes) {
        SetLastError(EErrorNullData, kNullDataText);
        return EErrorNullData;
    }
    std::string line;
    EError rc = cl::Ps2TxLine(target, bytes, count, &line);
    if (rc != ESuccess) return RefuseLine(rc, kTooManyBytesText);
    return SendLine(line, kTamarindOk, timeoutMs);
}

// Takes no time-out from the caller: the wait is the fixed kPs2InhibitTimeoutMs.
EError CAPI::Ps2_Inhibit(uint16_t target, bool inhibit) {
    std::string line;
    EError rc = cl::Ps2InhibitLine(target, inhibit, &line);
    if (rc != ESuccess) return RefuseLine(rc, kTooManyBytesText);
    return SendLine(line, kTamarindOk, kPs2InhibitTimeoutMs);
}

EError CAPI::Packet_Tx(uint16_t target, const uint8_t* bytes, uint32_t count, uint32_t timeoutMs) {
    // Goes through the overload below with kNoParityMask, so the null and protocol checks are made
    // there, once for both forms.
    return Packet_Tx(target, bytes, count, cl::kNoParityMask, timeoutMs);
}

EError CAPI::Packet_Tx(uint16_t target, const uint8_t* bytes, uint32_t count, uint32_t parityMask,
                       uint32_t timeoutMs) {
    if (!bytes) {
        SetLastError(EErrorNullData, kNullDataText);
        return EErrorNullData;
    }
    // The protocol word is state of the object, not an argument; while it is null no packet line
    // can be built. It is looked at after the data, so a call with null data on an unconfigured
    // target reports the null data.
    const char* word = packetProtocol_;
    if (!word) {
        SetLastError(EErrorTargetNotConfigured, kNotConfiguredText);
        return EErrorTargetNotConfigured;
    }
    std::string line;
    EError rc = cl::PacketTxLine(target, word, bytes, count, parityMask, &line);
    // A builder error ends the call here, before anything goes to the bridge.
    if (rc != ESuccess) return RefuseLine(rc, kTooManyBytesText);
    return SendLine(line, kTamarindOk, timeoutMs);
}
