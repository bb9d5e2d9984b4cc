/*
 * Fills the transport settings: blank override records, the defaults of a protocol and the number
 * of blocks in one bulk transaction. The constructor goes through the same protocol switch as a
 * later change. That switch clears the override addresses, so the protocol has to be set before
 * them. The block counts are worked out once from the status-test flag, so that flag has to be set
 * before the byte budget.
 */
#include "rovindel/transport/settings.h"

#include <algorithm>

namespace rovindel {

namespace {

bool UsesSpiMode(int32_t protocol) {
    return protocol == kProtocolSpi || protocol == kProtocolUsb;
}

// An override record with nothing given.
CommunicationDetails EmptyOverride(int32_t protocol) {
    CommunicationDetails record;
    record.busSelect = 0xFFFF;
    record.protocol = protocol;
    record.attention = kNotGiven;
    record.pullUps = kNotGiven;
    // SPI mode 0 is a real mode, so 0 can mean "not given" just for the other protocols.
    record.address = UsesSpiMode(protocol) ? kNotGiven : 0;
    record.slaveSelect = kNotGiven;
    return record;
}

}  // namespace

TransportSettings::TransportSettings() {
    ui = bootloader = lockdown = EmptyOverride(kProtocolI2c);
    // Pull-ups are on unless a record or the user turns them off.
    active.pullUps = 1;
    // This carries over the bus select, attention and pull-ups of the override records, so they
    // must be blanked first.
    SetPhysicalProtocol(*this, kProtocolI2c);
}

bool IsDefinedProtocol(int32_t protocol) {
    switch (protocol) {
        case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 11:
            return true;
        default:
            return false;
    }
}

// A protocol outside these branches keeps the address and speed set before.
void ApplyProtocolDefaults(TransportSettings& settings, int32_t protocol) {
    if (UsesBusAddress(protocol)) {
        settings.active.address = 0x2C;
        settings.speed = 400;
    } else if (UsesSpiMode(protocol)) {
        settings.active.address = 3;
        settings.active.slaveSelect = 1;
        settings.speed = 500;
        settings.spiByteDelay = 100;
    } else if (protocol == kProtocolPs2) {
        settings.ps2Turbo = false;
    }
}

void SetPhysicalProtocol(TransportSettings& settings, int32_t protocol) {
    // Target, bus select, attention and pull-ups survive the switch; address and slave select do
    // not, as their meaning depends on the protocol.
    for (CommunicationDetails* record : {&settings.ui, &settings.bootloader, &settings.lockdown}) {
        int32_t target = record->target;
        int32_t busSelect = record->busSelect;
        int32_t attention = record->attention;
        int32_t pullUps = record->pullUps;
        *record = EmptyOverride(protocol);
        record->target = target;
        record->busSelect = busSelect;
        record->attention = attention;
        record->pullUps = pullUps;
    }
    settings.active.protocol = protocol;
    switch (protocol) {
        case kProtocolSpi: case kProtocolUsb: case kProtocolNative: case kProtocolHidOverI2c:
            settings.addressSize = 2;
            break;
        default:
            settings.addressSize = 1;
            break;
    }
    ApplyProtocolDefaults(settings, protocol);
}

void SetBulkBytes(TransportSettings& settings, uint32_t bytes) {
    settings.bulk = true;
    settings.bulkBytes = bytes;
    // With 64 bytes the room is 62, which gives 62 / 5 = 12 firmware and 62 / 6 = 10 configuration
    // blocks, or 8 and 7 with the status test. Budgets below 2 give 0 instead of wrapping round.
    uint32_t room = bytes > 2 ? bytes - 2 : 0;
    uint32_t firmwareCost = settings.testFlashCommandStatus ? 7 : 5;
    uint32_t configCost = settings.testFlashCommandStatus ? 8 : 6;
    settings.firmwareBlocksPerTransaction = std::max<uint32_t>(1, room / firmwareCost);
    settings.configBlocksPerTransaction = std::max<uint32_t>(1, room / configCost);
}

// Leaves bulkBytes at its earlier value; configuration blocks go one at a time.
void SetBulkBlocks(TransportSettings& settings, uint32_t blocks) {
    settings.bulk = true;
    settings.firmwareBlocksPerTransaction = std::max<uint32_t>(1, blocks);
    settings.configBlocksPerTransaction = 1;
}

}  // namespace rovindel
