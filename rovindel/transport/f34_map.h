#pragma once

#include <cstdint>

// The F01 and F34 registers the engine uses, placed from the page-0 PDT, the
// bootloader version and the block size; the name tables of flash commands and
// statuses.
namespace rovindel {

// One 6-byte PDT entry as read.
struct PdtEntry {
    uint8_t query = 0, command = 0, control = 0, data = 0, interrupts = 0, number = 0;
    bool found() const { return number != 0; }
};

struct RegisterMap {
    uint16_t bootId = 0;
    uint16_t flashProperties = 0;
    uint16_t blockSize = 0;  // followed by the block counts
    uint16_t query4 = 0;
    uint16_t guestCodeCount = 0;
    uint16_t blockNumber = 0;
    uint16_t blockData = 0;
    uint16_t flashCommand = 0;
    uint16_t flashStatus = 0;
    uint16_t deviceStatus = 0;
    uint16_t interruptStatus = 0;
    uint16_t deviceCommand = 0;
    uint16_t productProperties = 0;
    uint16_t customerFamily = 0;
    uint16_t firmwareRevision = 0;
    uint16_t productId = 0;
    uint16_t buildId = 0;
};

// The version digit of the boot ID's second byte: '0'-'9' give 0-9, anything else -1.
int32_t BootloaderVersion(uint8_t second);

// The query-based addresses (part 1) and the data-based ones (part 2). Version 6
// has its own map; every other version, known or not, the older one.
void PlaceQueryRegisters(RegisterMap& map, const PdtEntry& f01, const PdtEntry& f34, int32_t version);
void PlaceDataRegisters(RegisterMap& map, const PdtEntry& f01, const PdtEntry& f34, int32_t version,
                        uint16_t blockSize);

// The status code of a flash status byte: version 6 the low six bits, others bits 4-6.
uint8_t FlashStatusCode(uint8_t status, int32_t version);

// Command names by code 0-15 ("undefined" past the table).
const char* FlashCommandName(uint32_t command);
// Status texts by code; the bootloader's table names 2 "bad command". Codes past
// the tables (version 6 has six bits) are "unknown status".
const char* FlashStatusName(uint32_t code, bool inBootloader);

// Flash-properties bits.
constexpr uint8_t kPropertyUnlocked = 0x02;
constexpr uint8_t kPropertyConfigId = 0x04;
constexpr uint8_t kPropertyPermanent = 0x08;
constexpr uint8_t kPropertyBootloaderConfig = 0x10;
constexpr uint8_t kPropertyDisplay = 0x20;
constexpr uint8_t kPropertyQuery4 = 0x80;

// Device status: bit 6 bootloader, the low four bits a status code.
constexpr uint8_t kDeviceStatusBootloader = 0x40;

}  // namespace rovindel
