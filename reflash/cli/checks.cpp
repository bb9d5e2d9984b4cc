/*
 * Judges a filled ParseRecord as a whole, after the last argument has been read. CheckCommandLine
 * does not stop at the first failure and only ever raises usageError, so errors found while
 * parsing stay in force. Inconsistent compares the options given with the kRefusals row of the
 * final protocol.
 */
#include "reflash/cli/checks.h"

namespace reflash {

namespace {

struct Refusals {
    int protocol;
    bool i2cGroup, spiGroup, turbo, attention, inSystem;
};

// What each final protocol does not take.
constexpr Refusals kRefusals[] = {
    {kProtocolI2c, false, true, true, false, true},
    {kProtocolSpi, true, false, true, false, true},
    {kProtocolPs2, true, true, false, true, true},
    {kProtocolUsb, true, true, true, false, true},
    {kProtocolSmbus, false, true, true, true, true},
    {kProtocolNative, true, true, true, false, true},
    {kProtocolHidOverI2c, false, true, true, false, false},
    {kProtocolHidOverUsb, true, true, true, false, false},
};

bool Inconsistent(const ParseRecord& r) {
    const bool i2cGroup = !r.addresses.empty() || r.speed.has_value();
    const bool spiGroup = !r.spiModes.empty() || !r.slaveSelects.empty() || r.bitRate || r.byteDelay;
    for (const Refusals& refused : kRefusals) {
        if (refused.protocol != r.protocol) continue;
        return (refused.i2cGroup && i2cGroup) || (refused.spiGroup && spiGroup) || (refused.turbo && r.turbo) ||
               (refused.attention && !r.attention.empty()) || (refused.inSystem && r.inSystem);
    }
    // Reached only for a protocol that has no row in kRefusals: a new protocol needs its row, or
    // each command line that selects it is refused.
    return true;
}

}  // namespace

void CheckCommandLine(ParseRecord* record, FILE* out) {
    ParseRecord& r = *record;
    if (r.command == kCommandNone && !r.wconfigFile) {
        if (r.internalDebug) std::fputs("Must have one of commands\n", out);
        r.usageError = true;
    }
    if ((r.command == kCommandReadConfig || r.command == kCommandReadInfo) && r.moraineGiven) r.usageError = true;
    if (r.command == kCommandQuerySensorId && (!r.pinMask || !r.pullupMask)) {
        std::fputs("Please input SensorID pin mask (-pinMask) AND pullup mask (-pullupMask)\n", out);
        r.usageError = true;
    }
    // Tested against the final protocol: "-i2c 32 -usb" ends on USB with an address still in the
    // list, which the USB row refuses.
    if (Inconsistent(r)) r.usageError = true;
}

}  // namespace reflash
