#pragma once

#include <cstdint>

#include "rovindel/engine/communication_details.h"

// What the transport is configured with: the link records and every setting
// the options reach. Defaults are those a host gets without setting anything.
namespace rovindel {

// Protocols whose module sits at a bus address (I2C, SMBus, HID over I2C).
inline bool UsesBusAddress(int32_t protocol) {
    return protocol == kProtocolI2c || protocol == kProtocolSmbus || protocol == kProtocolHidOverI2c;
}

struct TransportSettings {
    // Protocol 1 with its defaults and nothing given in the override records.
    TransportSettings();

    // The active record (what the bus is configured with) and the override
    // records filled from options for UI mode, bootloader mode and lockdown.
    CommunicationDetails active;
    CommunicationDetails ui;
    CommunicationDetails bootloader;
    CommunicationDetails lockdown;

    int32_t target = 0;           // option 6; no operation reads it
    int32_t mcuIndex = 0xFFFF;    // option 4: the chosen MCU, 0xFFFF all
    int32_t addressSize = 1;      // register address width handed to the SPI configuration
    uint32_t vdd = 3300, vio = 3300, vled = 3300, vtx = 0;  // mV
    int32_t powerSequence = 0;    // 0 normal, 1 TDDI
    uint32_t prePowerOnDelayMs = 200;
    uint32_t postPowerOnDelayMs = 500;
    bool postPowerOnDelayGiven = false;
    uint32_t bootloaderAttentionTimeoutMs = 1000;
    uint32_t resetAttentionTimeoutMs = 1000;
    uint32_t callTimeoutMs = 2000;
    uint32_t attentionDeassertTimeoutMs = 1000;
    uint32_t resetDelayMs = 0;
    uint32_t eraseDelayMs = 0;
    int32_t speed = 400;          // kHz: I2C/SMBus speed or SPI bit rate
    uint32_t spiByteDelay = 100;  // us
    bool ps2Turbo = false;

    bool inSystem = false;        // option 56
    bool hidBackFingerMode = true;  // option 55
    bool keepMode = false;        // option 59, and the read-only commands
    bool testFlashCommandStatus = false;  // option 53
    bool skipStatusCheck = false;  // option 61
    bool reportProgress = true;   // option 5
    bool preemptUiEntry = false;  // option 26: stored only
    bool flashBootloaderLoader = false;  // option 31
    bool omitLockdown = true;     // option 32
    bool imageUiConfigArray = false, imageUiConfigArray2 = false;  // options 48, 49: stored only
    int32_t configSelector = 0;   // option 54 (0 UI, 1 permanent, 2 bootloader, 3 display)
    bool displayConfigSelected = false;  // option 45
    int32_t skipBlock = -1;       // option 57

    // Block transfers.
    bool bulk = false;
    uint32_t bulkBytes = 0;
    uint32_t firmwareBlocksPerTransaction = 1;
    uint32_t configBlocksPerTransaction = 1;
    uint32_t progressInterval = 1;
};

// Protocol codes the engine takes for option 0.
bool IsDefinedProtocol(int32_t protocol);

// Sets the protocol of the three override records (their addresses back to
// not given) and of the active record, with the protocol's defaults.
void SetPhysicalProtocol(TransportSettings& settings, int32_t protocol);
void ApplyProtocolDefaults(TransportSettings& settings, int32_t protocol);

// Block transfers by byte budget or by block count. Counts never fall below 1:
// a count of 0 would make every progress interval 0.
void SetBulkBytes(TransportSettings& settings, uint32_t bytes);
void SetBulkBlocks(TransportSettings& settings, uint32_t blocks);

}  // namespace rovindel
