/*
 * Turns two PDT entries, the bootloader version and the block size into the addresses of a
 * RegisterMap, and turns command and status codes into text. Placement takes two steps because the
 * older layout puts its command register behind the block data: PlaceQueryRegisters gives the
 * address from which the block size is read, and PlaceDataRegisters then needs that size. Nothing
 * here reaches the device or keeps state.
 */
#include "rovindel/transport/f34_map.h"

namespace rovindel {

namespace {

const char* const kFlashCommandNames[16] = {
    "undefined",       "firmware crc",       "firmware write",         "erase all",
    "lock down",       "config read",        "config write",           "config erase",
    "read sensor id",  "erase BL config",    "erase Display config",   "erase guest code",
    "flash guest code", "undefined",         "undefined",              "flash enable",
};

const char* const kFlashStatusNames[2][8] = {
    {"success", "reserved", "flash programming not enabled", "invalid block number", "block not erased",
     "erase key incorrect", "unknown erase/program failure", "device has been reset"},
    {"success", "reserved", "bad command", "invalid block number", "block not erased", "erase key incorrect",
     "unknown erase/program failure", "device has been reset"},
};

// The sum is formed in a wider type, so a base of 0xFE plus 3 gives 0x101 instead of wrapping to
// 0x01.
uint16_t At(uint8_t base, uint32_t offset) {
    return static_cast<uint16_t>(base + offset);
}

}  // namespace

int32_t BootloaderVersion(uint8_t second) {
    return second >= '0' && second <= '9' ? second - '0' : -1;
}

void PlaceQueryRegisters(RegisterMap& map, const PdtEntry& f01, const PdtEntry& f34, int32_t version) {
    const bool v6 = version == 6;
    map.bootId = f34.query;
    map.flashProperties = At(f34.query, v6 ? 1 : 2);
    map.blockSize = At(f34.query, v6 ? 2 : 3);
    map.query4 = At(f34.query, 4);
    map.guestCodeCount = At(f34.query, 5);
    map.productProperties = At(f01.query, 1);
    map.customerFamily = At(f01.query, 2);
    map.firmwareRevision = At(f01.query, 3);
    map.productId = At(f01.query, 11);
    map.buildId = At(f01.query, 18);
}

void PlaceDataRegisters(RegisterMap& map, const PdtEntry& f01, const PdtEntry& f34, int32_t version,
                        uint16_t blockSize) {
    const bool v6 = version == 6;
    map.blockNumber = f34.data;
    map.blockData = At(f34.data, v6 ? 1 : 2);
    // With f34.data 0x10 and 16-byte blocks, the older map puts the command at 0x22, version 6 at
    // 0x12.
    map.flashCommand = static_cast<uint16_t>(v6 ? f34.data + 2u : f34.data + 2u + blockSize);
    // In the older map one register takes the command and gives back the status.
    map.flashStatus = static_cast<uint16_t>(v6 ? f34.data + 3u : map.flashCommand);
    map.deviceStatus = f01.data;
    map.interruptStatus = At(f01.data, 1);
    map.deviceCommand = f01.command;
}

uint8_t FlashStatusCode(uint8_t status, int32_t version) {
    // Shift binds tighter than the mask: 0xB5 gives 0x0B, then 3. Version 6 takes 0x35 from the
    // same byte.
    return version == 6 ? static_cast<uint8_t>(status & 0x3F) : static_cast<uint8_t>(status >> 4 & 0x07);
}

const char* FlashCommandName(uint32_t command) {
    return command < 16 ? kFlashCommandNames[command] : "undefined";
}

const char* FlashStatusName(uint32_t code, bool inBootloader) {
    return code < 8 ? kFlashStatusNames[inBootloader ? 1 : 0][code] : "unknown status";
}

}  // namespace rovindel
