// The page-0 Page Description Table scan, the bootloader's identity, the F01 and
// F34 registers it places, and the F34 block and status registers.
#include "platform/threads/clock.h"
#include "rovindel/transport/rmi_funcs.h"
#include "rovindel/transport/rmi_registers.h"

namespace rovindel {

namespace {

constexpr uint8_t kF01 = 0x01, kF34 = 0x34, kF25 = 0x25;
constexpr uint16_t kBusSelectFlagsRegister = 0xEF;
constexpr uint32_t kBusSelectSettleMs = 100;
constexpr const char* kScan = "RMIFuncs::ReadPageDescriptionTable";

}  // namespace

// found() tests the function number, so an entry still in its default state after the scan counts
// as missing. F01 is tested first.
void RMIFuncs::CheckRequiredPdt() {
    if (!f01.found()) Fail(ROVINDEL_ERR_NO_BOOTLOADER_F01);
    if (!f34.found()) Fail(ROVINDEL_ERR_NO_BOOTLOADER_F34);
}

// Each step feeds the next: the scan gives the base addresses, the boot ID gives the version, the
// version places the query registers, and the block size read through them places the data
// registers. Moving a step up would make it use addresses from an earlier scan, or zeros.
void RMIFuncs::ReadPageDescriptionTable(bool check) {
    // Cleared first, so that a function absent from this scan doesn't keep the entry of an earlier
    // one.
    f01 = PdtEntry{};
    f34 = PdtEntry{};
    hasFunction25 = false;
    // Entries are read from the top address downwards, and kPdtLowest itself is excluded. A
    // function number of 0 ends the table early. If a function appears twice, the entry at the
    // lower address wins, since it is read later.
    for (uint16_t address = kPdtFirstEntry; address > kPdtLowest; address -= kPdtEntrySize) {
        // Zeroed for each entry, so a read that leaves the buffer untouched looks like the end of
        // the table.
        uint8_t entry[kPdtEntrySize] = {};
        RecordTplxError(errors, ReadRegister(address, entry, kPdtEntrySize), kReadTrace, kScan, address,
                        kPdtEntrySize);
        const PdtEntry read{entry[0], entry[1], entry[2], entry[3], entry[4], entry[5]};
        if (read.number == 0) break;
        if (read.number == kF01) f01 = read;
        if (read.number == kF34) f34 = read;
        if (read.number == kF25) hasFunction25 = true;
    }
    // Without the check the scan goes on with a missing function's base addresses at 0, and the
    // registers below are placed from there.
    if (check) CheckRequiredPdt();

    uint8_t id[2] = {};
    RecordTplxError(errors, ReadRegister(f34.query, id, 2), "Function : %s\nF34 Reflash Query Boot ID(0x%X) \n\tlength:%d\n",
                    kScan, f34.query, 2);
    // The digit has to be known before any other query register is read: the block size sits at
    // offset 2 in version 6 and at offset 3 otherwise.
    bootloaderVersion = BootloaderVersion(id[1]);
    PlaceQueryRegisters(registers, f01, f34, bootloaderVersion);
    // PlaceDataRegisters sets this too, but it runs only once the block size is known, and the
    // status read on the next line needs the address now.
    registers.deviceStatus = f01.data;
    // Called for its effect on inBootloader, which selects the bus address field at the end.
    ReadDeviceStatus();
    uint8_t size[2] = {};
    RecordTplxError(errors, ReadRegister(registers.blockSize, size, 2),
                    "Function : %s\nReadRegister\n\tRmiAdress:F34 Reflash Query Firmware Block Size(0x%X) \n\tdata:0x%X "
                    "\n\tlength:%d\n",
                    kScan, registers.blockSize, size[0] | size[1] << 8, 2);
    // Low byte first: 0x40, 0x01 gives 0x0140, or 320 bytes.
    blockSize = static_cast<uint16_t>(size[0] | size[1] << 8);
    PlaceDataRegisters(registers, f01, f34, bootloaderVersion, blockSize);

    // Function 25 settles all three flags without further reads. Otherwise they are worked out
    // from the device and the settings, but only when slave is false; with slave set they keep
    // their earlier values.
    if (hasFunction25) {
        multiMcu = true;
        mcuSlave = true;
        hasBusSelectRegister = false;
    } else if (!slave) {
        multiMcu = ReadIsLTS();
        if (multiMcu) {
            const int32_t busSelect = settings.active.busSelect;
            // Both -1 and 0 count as no slave selected; any other bus select value sets the flag.
            mcuSlave = busSelect != -1 && busSelect != 0;
            hasBusSelectRegister = ReadHasBSR();
        } else {
            hasBusSelectRegister = false;
        }
    }

    // Kept in a member because WriteBootloaderId later sends these two bytes back.
    RecordTplxError(errors, ReadRegister(f34.query, bootloaderId, 2),
                    "Function : %s\nF34 Reflash Query Boot ID(0x%X) \n\tlength:%d\n", kScan, f34.query, 2);
    pdtRead = true;

    if (f01.found()) {
        const int32_t protocol = settings.active.protocol;
        // -1 marks a protocol without an address to remember; both address fields then stay as
        // they were.
        int32_t value = -1;
        if (protocol == kProtocolI2c || protocol == kProtocolSmbus || protocol == kProtocolHidOverI2c) {
            // Only the low byte is kept for these protocols, so 0x12C is stored as 0x2C, while SPI
            // keeps the whole value.
            value = settings.active.address & 0xFF;
        } else if (protocol == kProtocolSpi) {
            value = settings.active.address;
        }
        // The conditional picks the field to assign, so the bootloader and the UI firmware can
        // each have their own address remembered.
        if (value != -1) (inBootloader ? bootloaderBusAddress : uiBusAddress) = value;
    }
}

// Refreshes inBootloader on every call. The status starts at 0, so a read that delivers nothing
// leaves the flag false.
uint8_t RMIFuncs::ReadDeviceStatus() {
    uint8_t status = 0;
    RecordTplxError(errors, ReadRegister(registers.deviceStatus, &status, 1), kReadTrace, "RMIFuncs::ReadDeviceStatus",
                    registers.deviceStatus, 1);
    inBootloader = (status & kDeviceStatusBootloader) != 0;
    return status;
}

void RMIFuncs::ReadLockdownState() {
    // The status is read afresh instead of relying on inBootloader from an earlier call. Outside
    // the bootloader, unlocked keeps its last value.
    if ((ReadDeviceStatus() & kDeviceStatusBootloader) == 0) return;
    uint8_t properties = 0;
    RecordTplxError(errors, ReadRegister(registers.flashProperties, &properties, 1), kReadTrace,
                    "RMIFuncs::ReadLockdownState", registers.flashProperties, 1);
    unlocked = (properties & kPropertyUnlocked) != 0;
}

// Uses an address from PlaceQueryRegisters, so that must have run first; ReadHasBSR reads a fixed
// register instead.
bool RMIFuncs::ReadIsLTS() {
    uint8_t properties = 0;
    RecordTplxError(errors, ReadRegister(registers.productProperties, &properties, 1), kReadTrace,
                    "RMIFuncs::ReadIsLTS", registers.productProperties, 1);
    return (properties & 0x04) != 0;
}

bool RMIFuncs::ReadHasBSR() {
    uint8_t flags = 0;
    RecordTplxError(errors, ReadRegister(kBusSelectFlagsRegister, &flags, 1), kReadTrace, "RMIFuncs::ReadHasBSR",
                    kBusSelectFlagsRegister, 1);
    return (flags & 0x20) != 0;
}

void RMIFuncs::WriteFlashBlockNum(uint16_t block) {
    // The block number has 13 bits; the area selector is merged into the high byte. Block 0x0123
    // with selector 0x20 is sent as 0x23, 0x21, and bits 13 to 15 of the block are dropped.
    const uint8_t high = static_cast<uint8_t>(((block >> 8) & 0x1F) | (GetConfigAreaSelector() & 0xFF));
    const uint8_t bytes[2] = {static_cast<uint8_t>(block & 0xFF), high};
    RecordTplxError(errors, WriteRegister(registers.blockNumber, bytes, 2),
                    "Function : %s\nWriteRegister\n\tRmiAdress:%d \n\tdata:0x%X \n\tlength:%d\n",
                    "RMIFuncs::WriteFlashBlockNum", registers.blockNumber, bytes[0] | high << 8, 2);
}

void RMIFuncs::WriteFlashBlockData(const uint8_t* data, uint32_t length) {
    RecordTplxError(errors, WriteRegister(registers.blockData, data, length),
                    "Function : %s\nWriteRegister\n\tRmiAdress:%d \n\tlength:%d\n", "ReflashFuncs::WriteFlashBlockData",
                    registers.blockData, static_cast<int>(length));
}

void RMIFuncs::ReadFlashBlockData(uint8_t* buffer, uint32_t length) {
    RecordTplxError(errors, ReadRegister(registers.blockData, buffer, length), kReadTrace,
                    "RMIFuncs::ReadFlashBlockData", registers.blockData, static_cast<int>(length));
}

// Returns the raw byte; FlashStatusCode extracts the code, whose position depends on the
// bootloader version.
uint8_t RMIFuncs::ReadFlashStatus() {
    uint8_t status = 0;
    RecordTplxError(errors, ReadRegister(registers.flashStatus, &status, 1),
                    "Function : %s\nReadRegister\n\tRmiAdress:F34 Reflash Ctrl Reg (0x%X) \n\tdata:0x%X \n\tlength:%d "
                    "errorCount:%d\n",
                    "RMIFuncs::ReadFlashStatus", registers.flashStatus, status, 1, 1);
    return status;
}

void RMIFuncs::WriteBootloaderId() {
    // Sends what the last ReadPageDescriptionTable stored, so the scan has to come first.
    WriteFlashBlockData(bootloaderId, 2);
}

void RMIFuncs::WriteBusSelect(uint8_t value) {
    OutputMessage(callbacks, "Write Bus Select %d\n", value);
    RecordTplxError(errors, WriteRegister(kBusSelectRegister, &value, 1),
                    "Function : %s\nWriteRegister\n\tRmiAdress:%d \n\tdata:0x%X \n\tlength:%d\n",
                    "RMIFuncs::WriteBusSelect", kBusSelectRegister, value, 1);
    // Blocks the calling thread for 100 ms, so that the next access comes after the bus has
    // settled.
    platform::Sleep(kBusSelectSettleMs);
}

}  // namespace rovindel
