// What the engine learns about a module for ReadModuleInformation: its
// identity from F01's queries in UI and bootloader mode, the extended queries,
// the build number behind the private pages, and the functions of every page.
#include <cstring>

#include "rovindel/flash/private_page_key.h"
#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/transport/rmi_registers.h"

namespace rovindel {

namespace {

constexpr uint8_t kF81 = 0x81;
constexpr uint8_t kFirstPrivatePage = 0x80;
constexpr uint8_t kLastPublicPage = 0x7F;
constexpr uint8_t kHasExtendedQueries = 0x80, kHasSensorId = 0x08;
constexpr uint16_t kQuery42Offset = 21;
constexpr uint16_t kPackageIdOffset = 17, kMaskRevisionOffset = 19;
constexpr uint32_t kIdLength = 16;

// Puts the page in the high byte of a 16-bit register address: page 0x80 with offset 0xE9 gives
// 0x80E9.
uint16_t PageAddress(uint8_t page, uint8_t offset) {
    return static_cast<uint16_t>(page << 8 | offset);
}

}  // namespace

// One register read whose failure is recorded and thrown, naming the operation.
#define READ_OR_THROW(address, buffer, length, where)                                                     \
    RecordTplxError(errors, ReadRegister((address), (buffer), (length)), kReadTrace, (where), (address), \
                    static_cast<int>(length))

// Gathers everything into a local record, one entry per MCU in the range, and publishes it only at
// the end, so an error returned or thrown on the way leaves the previous moduleInformation in
// place. For each MCU the UI-mode reads come first, because GetBootloaderInfo switches the module
// to its bootloader and resets it afterwards.
uint32_t ReflashFuncs::CollectModuleInformation() {
    // Must precede GetMoraine and GetPrivateFuncs, which both send this key. Reading it on each
    // run lets a changed setting take effect at the next collection.
    privatePageKey = ReadPrivatePageKey();
    if (busConfigured) {
        WritePageSelect(0);
    } else {
        PowerCycleAndConfigure();
        const uint8_t page = ReadPageSelect();
        // A wrong page is only reported; collection goes on.
        if (page != 0) {
            OutputMessage(callbacks,
                          "Warning : Communication fail, read page select regist is not at page 0 (0x%X) after config\n",
                          page);
        }
    }
    uint8_t busSelect = 0;
    READ_OR_THROW(kBusSelectRegister, &busSelect, 1, "ReflashFuncs::CollectModuleInformation");
    // QueryDeviceInfo below then starts from MCU 0, whichever one was selected before.
    if (busSelect != 0) WriteBusSelect(0);
    uint32_t result = QueryDeviceInfo();
    if (result != 0) return result;

    const McuRange range = MakeMcuRange();
    ModuleInformation info;
    info.firstMcu = range.first;
    info.endMcu = range.end;
    info.mcuCount = range.count;
    info.mcus.resize(range.count);
    for (uint32_t index = range.first; index < range.end; ++index) {
        // Slots count from the start of the range, not from MCU 0: with first = 1, MCU 1 fills
        // slot 0.
        McuInformation& mcu = info.mcus[index - range.first];
        if (multiMcu) {
            // Repeats for this MCU the page 0, PDT and interrupt steps that QueryDeviceInfo did
            // before the loop, since the reads below take their addresses from f01, f34 and
            // registers.
            WriteBusSelect(static_cast<uint8_t>(index));
            WritePageSelect(0);
            ReadPageDescriptionTable(true);
            ReadDeviceIntStatus();
        }
        mcu.multiMcu = multiMcu;
        mcu.slave = mcuSlave;
        mcu.inBootloader = (ReadDeviceStatus() & kDeviceStatusBootloader) != 0;
        READ_OR_THROW(registers.productId, mcu.productId, 10, "ReflashFuncs::GetProductID");
        mcu.productId[10] = 0;
        READ_OR_THROW(registers.customerFamily, &mcu.family, 1, "ReflashFuncs::GetCustomerFamily");
        READ_OR_THROW(registers.firmwareRevision, &mcu.firmwareRevision, 1, "ReflashFuncs::GetFirmwareRevision");
        ReadExtendedQueries(mcu);
        uint8_t properties = 0;
        READ_OR_THROW(registers.flashProperties, &properties, 1, "ReflashFuncs::GetConfigID");
        // Without the property bit configId stays empty, which keeps "no id" apart from an id of
        // four zero bytes.
        if (properties & kPropertyConfigId) {
            std::array<uint8_t, 4> id{};
            READ_OR_THROW(f34.control, id.data(), 4, "ReflashFuncs::GetConfigID");
            mcu.configId = id;
        }
        mcu.buildNumber = GetMoraine();
        GetPublicFuncs(mcu);
        GetPrivateFuncs(mcu);
        // Both status bytes belong to the module, not to an MCU, so with several MCUs the last
        // one's values remain. They are read before GetBootloaderInfo can change the mode.
        READ_OR_THROW(registers.deviceStatus, &info.deviceStatus, 1, "ReflashFuncs::CollectModuleInformation");
        READ_OR_THROW(registers.interruptStatus, &info.interruptStatus, 1, "ReflashFuncs::CollectModuleInformation");
        result = GetBootloaderInfo(mcu.bootloader);
        if (result != 0) return result;
        // Copied only after GetBootloaderInfo, which calls ReadLockdownState with the module in
        // its bootloader.
        mcu.unlocked = unlocked;
    }
    if (hasBusSelectRegister) {
        WriteBusSelect(0);
        ResetDevice();
        WaitAfterReset();
    }
    moduleInformation = std::move(info);
    return 0;
}

// Reads the identity registers again with the module in its bootloader. A module that was already
// there is left there; one that this method switched over is reset at the end, and the result of
// that check becomes the return value.
uint32_t ReflashFuncs::GetBootloaderInfo(BootloaderInformation& record) {
    bool entered = false;
    if ((ReadDeviceStatus() & kDeviceStatusBootloader) == 0) {
        const uint32_t result = EnterBootloader(true);
        if (result != 0) {
            WriteErrorText(errors, result, "re-enable of bootloader failed\n");
            return result;
        }
        entered = true;
    }
    ReadLockdownState();
    const char* where = "ReflashFuncs::GetBootloaderInfo";
    READ_OR_THROW(registers.productId, record.productId, 10, where);
    record.productId[10] = 0;
    READ_OR_THROW(registers.customerFamily, &record.family, 1, where);
    READ_OR_THROW(registers.firmwareRevision, &record.firmwareRevision, 1, where);
    READ_OR_THROW(registers.bootId, record.bootId, 2, where);
    record.bootId[2] = 0;
    const int32_t version = BootloaderVersion(record.bootId[1]);
    // Below version 6 the second boot id byte is the whole version. From 6 on, the same register
    // is read again for 8 bytes, with the minor version taken from byte 2 and the major from byte
    // 3.
    if (version < 6) {
        record.major = static_cast<uint8_t>(version);
        record.minor = 0;
    } else {
        uint8_t query[8] = {};
        READ_OR_THROW(registers.bootId, query, 8, where);
        record.minor = static_cast<uint8_t>(BootloaderVersion(query[2]));
        record.major = static_cast<uint8_t>(BootloaderVersion(query[3]));
    }
    record.buildId = -1;
    if (version > 1) {
        READ_OR_THROW(registers.buildId, record.build, 3, where);
        // A bootloader without a build id shows the end of the product id there.
        if (unlocked || std::memcmp(record.build, record.productId + 7, 3) != 0) {
            record.buildId = record.build[2] << 16 | record.build[1] << 8 | record.build[0];
        }
    }
    return entered ? ResetAndCheck() : 0;
}

// Query 42 follows the 21 basic queries and, when query 1 says so, the sensor
// id. Query 43's first byte gives how many bytes follow it; after them come,
// each only when its presence bit is set, query 44 (byte 1 bit 2), the tool id
// and the firmware id (byte 3 bits 0 and 1), one register address each.
void ReflashFuncs::ReadExtendedQueries(McuInformation& mcu) {
    // With F01 queries at 0x40 and a sensor id, query 42 is at 0x40 + 21 + 1 = 0x56 and query 43
    // at 0x57. A length of 3 puts its bytes at 0x58 to 0x5A; with query 44 present at 0x5B, the
    // tool id is at 0x5C and the firmware id at 0x5D. Each early return leaves the remaining
    // optional fields empty.
    const uint16_t q01 = f01.query;
    uint8_t properties = 0;
    READ_OR_THROW(registers.productProperties, &properties, 1, "ReflashFuncs::HasProductProperties2");
    if ((properties & kHasExtendedQueries) == 0) return;
    const uint16_t query42 = static_cast<uint16_t>(q01 + kQuery42Offset + ((properties & kHasSensorId) != 0 ? 1 : 0));
    uint8_t q42 = 0, lengthByte = 0;
    READ_OR_THROW(query42, &q42, 1, "ReflashFuncs::GetF01Query42Base");
    if ((q42 & 0x01) == 0) return;
    const uint16_t query43 = static_cast<uint16_t>(query42 + 1);
    READ_OR_THROW(query43, &lengthByte, 1, "ReflashFuncs::GetQueries43Length");
    const uint8_t length = lengthByte & 0x0F;
    if (length == 0) return;
    uint8_t first = 0;
    READ_OR_THROW(static_cast<uint16_t>(query43 + 1), &first, 1, "ReflashFuncs::HasVantree4Queris");
    if (first & 0x01) {
        uint8_t package[4] = {};
        READ_OR_THROW(static_cast<uint16_t>(q01 + kPackageIdOffset), package, 4, "ReflashFuncs::GetPackageID");
        mcu.packageId = static_cast<uint16_t>(package[0] | package[1] << 8);
        mcu.packageRevision = static_cast<uint16_t>(package[2] | package[3] << 8);
    }
    if ((first & 0x03) == 0x03) {
        uint8_t mask[2] = {};
        READ_OR_THROW(static_cast<uint16_t>(q01 + kMaskRevisionOffset), mask, 2, "ReflashFuncs::GetMaskRevQuery");
        mcu.maskRevision = static_cast<uint16_t>(mask[0] | mask[1] << 8);
    }
    // The presence bits of both ids are in the third byte after query 43, which exists only from
    // length 3 on.
    if (length <= 2) return;
    uint8_t third = 0;
    READ_OR_THROW(static_cast<uint16_t>(query43 + 3), &third, 1, "ReflashFuncs::HasVantree4ToolID");
    uint16_t next = static_cast<uint16_t>(query43 + 1 + length + ((first & 0x04) != 0 ? 1 : 0));
    if (third & 0x01) {
        // The array has 17 zeroed bytes and the read fills 16, so the id stays zero-terminated.
        std::array<uint8_t, 17> id{};
        READ_OR_THROW(next, id.data(), kIdLength, "ReflashFuncs::GetVantree4ToolID");
        mcu.toolId = id;
        // Moves on by one address, not 16, because the whole id is read from a single register
        // address. Without a tool id the firmware id takes this place.
        ++next;
    }
    if (third & 0x02) {
        std::array<uint8_t, 17> id{};
        READ_OR_THROW(next, id.data(), kIdLength, "ReflashFuncs::GetFirmwareID");
        mcu.firmwareId = id;
    }
}

// Both bytes go to the same address in separate writes, in array order; one two-byte write would
// address the following register as well.
void ReflashFuncs::WritePrivatePageKey() {
    for (uint8_t byte : privatePageKey) {
        RecordTplxError(errors, WriteRegister(f01.data, &byte, 1),
                        "Function : %s\nWriteRegister\n\tRmiAdress:%d \n\tdata:0x%X \n\tlength:%d\n",
                        "ReflashFuncs::GetMoraine", f01.data, byte, 1);
    }
}

// The function numbers of one page's PDT, from 0xE9 downward until an empty entry.
std::vector<PdtEntry> ReflashFuncs::ScanPage(uint8_t page) {
    std::vector<PdtEntry> entries;
    for (uint16_t offset = kPdtFirstEntry; offset > kPdtLowest; offset -= kPdtEntrySize) {
        uint8_t entry[kPdtEntrySize] = {};
        const uint16_t address = PageAddress(page, static_cast<uint8_t>(offset));
        READ_OR_THROW(address, entry, kPdtEntrySize, "RMIFuncs::ReadPageDescriptionTable");
        // A function number of 0 marks the end of the table, so entries below it are not read.
        if (entry[5] == 0) break;
        entries.push_back(PdtEntry{entry[0], entry[1], entry[2], entry[3], entry[4], entry[5]});
    }
    return entries;
}

// Searches the private pages upward for the first F81 entry and takes the build number from the
// three bytes after its query base, low byte first: 0x56, 0x34, 0x12 give 0x123456. The answer is
// 0 in bootloader mode and also when no page lists F81. Page 0 is selected again after the search,
// as later register reads expect.
uint32_t ReflashFuncs::GetMoraine() {
    if (inBootloader) return 0;
    WritePrivatePageKey();
    uint32_t build = 0;
    // The counter is wider than a byte because a uint8_t could never exceed 0xFF and the loop
    // would not end.
    for (unsigned page = kFirstPrivatePage; page <= 0xFF; ++page) {
        WritePageSelect(static_cast<uint8_t>(page));
        bool found = false;
        for (const PdtEntry& entry : ScanPage(static_cast<uint8_t>(page))) {
            if (entry.number != kF81) continue;
            uint8_t bytes[3] = {};
            READ_OR_THROW(PageAddress(static_cast<uint8_t>(page), static_cast<uint8_t>(entry.query + 1)), bytes, 3,
                          "ReflashFuncs::GetMoraine");
            build = bytes[0] | bytes[1] << 8 | bytes[2] << 16;
            found = true;
            break;
        }
        if (found) break;
    }
    WritePageSelect(0);
    return build;
}

bool ReflashFuncs::PageAnswers(uint8_t page) {
    WritePageSelect(page);
    const uint8_t readBack = ReadPageSelect();
    switch (settings.active.protocol) {
        case kProtocolSpi:
        case kProtocolUsb:
            // On these buses only the top bit, private or public half, has to agree: page 0x05
            // reading back 0x00 passes, page 0x85 reading back 0x05 does not. The buses below need
            // the exact page number.
            return (readBack & 0x80) == (page & 0x80);
        case kProtocolI2c:
        case kProtocolPs2:
        case kProtocolHidOverUsb:
            return readBack == page;
        default:
            return true;
    }
}

// Lists functions in page order, then table order; a number found on several pages appears once
// for each. In bootloader mode only page 0 is scanned.
void ReflashFuncs::GetPublicFuncs(McuInformation& mcu) {
    mcu.publicFunctions.clear();
    WritePageSelect(0);
    for (const PdtEntry& entry : ScanPage(0)) mcu.publicFunctions.push_back(entry.number);
    if (inBootloader) return;
    for (unsigned page = 1; page <= kLastPublicPage; ++page) {
        // A page that fails the check is skipped rather than ending the scan, so gaps between
        // pages do no harm.
        if (!PageAnswers(static_cast<uint8_t>(page))) continue;
        for (const PdtEntry& entry : ScanPage(static_cast<uint8_t>(page))) mcu.publicFunctions.push_back(entry.number);
    }
    WritePageSelect(0);
}

// Same scan as GetPublicFuncs for pages 0x80 to 0xFF, which need the key first. In bootloader mode
// the list stays empty.
void ReflashFuncs::GetPrivateFuncs(McuInformation& mcu) {
    mcu.privateFunctions.clear();
    WritePrivatePageKey();
    if (inBootloader) return;
    for (unsigned page = kFirstPrivatePage; page <= 0xFF; ++page) {
        if (!PageAnswers(static_cast<uint8_t>(page))) continue;
        for (const PdtEntry& entry : ScanPage(static_cast<uint8_t>(page))) mcu.privateFunctions.push_back(entry.number);
    }
    WritePageSelect(0);
}

#undef READ_OR_THROW

}  // namespace rovindel
