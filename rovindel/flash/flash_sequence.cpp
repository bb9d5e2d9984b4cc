// The per-MCU loop of the image commands and the firmware flashing sequence:
// image loading, the size checks made before anything is erased, lockdown,
// erase, the firmware blocks (one at a time, one per transaction, or several
// per transaction), the configuration and display configuration areas and the
// guest code.
#include <algorithm>
#include <cstring>

#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/image/encrypted_file.h"

namespace rovindel {

namespace {

constexpr uint8_t kFirmwareWrite = 2, kConfigWrite = 6;
constexpr uint32_t kBlockWaitMs = 1000;
constexpr int32_t kAllMcus = 0xFFFF;
constexpr int32_t kNoBlock = -1;
// Image areas as the image object numbers them.
constexpr const char* kTransactionWhere = "ReflashFuncs::WriteFlashBlockData";

// On these links a register address is cut to its low byte when a block is queued.
bool IsProtocolWithByteRegisters(int32_t protocol) {
    return protocol == kProtocolI2c || protocol == kProtocolHidOverUsb || protocol == kProtocolTouchpadDriver;
}

// Here bit 15 of the address tells a read from a write, which leaves 15 bits for the register.
bool IsSpiStyle(int32_t protocol) {
    return protocol == kProtocolSpi || protocol == kProtocolUsb;
}

// A link as the command line names it.
const char* LinkName(int32_t protocol) {
    switch (protocol) {
        case kProtocolI2c: return "I2C";
        case kProtocolSpi: return "SPI";
        case kProtocolPs2: return "PS/2";
        case kProtocolUsb: return "USB";
        case kProtocolAsic: return "ASIC programming";
        case kProtocolSmbus: return "SMBus";
        case kProtocolNative: return "native RMI";
        case kProtocolHidOverI2c: return "HID over I2C";
        case kProtocolHidOverUsb: return "HID over USB";
        default: return "unknown";
    }
}

}  // namespace

McuRange ReflashFuncs::MakeMcuRange() const {
    McuRange range;
    // Index 0 and kAllMcus keep the default range; an index of 3 would give first 3 and end 4.
    // PerformLoop refuses such an index before it asks for the range.
    if (settings.mcuIndex != kAllMcus && settings.mcuIndex > 0) {
        range.first = static_cast<uint32_t>(settings.mcuIndex);
        range.end = range.first + 1;
    }
    return range;
}

void ReflashFuncs::ReportProgress(unsigned command, unsigned current, unsigned total) const {
    callbacks.ReportProgress(command, current, total, settings.reportProgress, settings.progressInterval);
}

// Loads the image and takes over its link records, which later steps apply when they enter or
// leave the bootloader. Nothing is written to the module here, so a refused image costs nothing
// but the load.
uint32_t ReflashFuncs::LoadImageForMcu(uint32_t) {
    const uint32_t loaded = image().LoadImage();
    const std::string notice = image().LoadNotice();
    // Delivered before the result is judged, so the notice also appears when the load failed.
    if (!notice.empty()) OutputMessage(callbacks, "%s", notice.c_str());
    // An image without protocol descriptors is still usable; the link settings then stay as the
    // options chose them.
    if (loaded != 0 && loaded != ROVINDEL_ERR_NO_PROTOCOL_DESCRIPTORS) return loaded;
    imageDetails = image().Details();
    imageUiRecord = imageDetails.uiRecord;
    imageBootloaderRecord = imageDetails.bootloaderRecord;
    if (imageBootloaderRecord) {
        if (imageBootloaderRecord->target != settings.active.target ||
            imageBootloaderRecord->reserved != settings.active.reserved) {
            // Target and reserved are taken over at once, without waiting for the whole record to
            // become active.
            settings.active.target = imageBootloaderRecord->target;
            settings.active.reserved = imageBootloaderRecord->reserved;
        }
    }
    if (imageUiRecord && imageBootloaderRecord && imageUiRecord->attentionPin != imageBootloaderRecord->attentionPin) {
        OutputMessage(callbacks, "[Warning] attention pin of UI : 0x%02X, attention pin of Bootloader : 0x%02X\n",
                      static_cast<unsigned>(imageUiRecord->attentionPin),
                      static_cast<unsigned>(imageBootloaderRecord->attentionPin));
    }
    // Has to come before the protocols are overwritten below, which would make every image appear
    // to fit the chosen link.
    if (!ImageFitsChosenLink()) return ROVINDEL_ERR_UNRECOGNIZED_PROTOCOL_DESCRIPTOR;
    const int32_t protocol = settings.active.protocol;
    if (protocol == kProtocolNative || protocol == kProtocolHidOverUsb) {
        // The records are moved to the link in use; otherwise TakeImageRecord would later switch
        // the engine to the protocol named in the image.
        if (imageUiRecord) imageUiRecord->protocol = protocol;
        if (imageBootloaderRecord) imageBootloaderRecord->protocol = protocol;
    }
    // Set last, because SelectImageRecord, ApplyUiRecord and ApplyBootloaderRecord use the image
    // records on the strength of this flag.
    imageLoaded = true;
    return 0;
}

// Refuses an image when neither of its records matches the link chosen by the user. One match is
// enough: with SPI chosen, an I2C record for the UI and an SPI record for the bootloader pass.
bool ReflashFuncs::ImageFitsChosenLink() {
    // Native RMI has no link of its own in an image: any image goes.
    if (chosenProtocol == kProtocolNone || chosenProtocol == kProtocolNative) return true;
    auto fits = [this](const std::optional<CommunicationDetails>& record) {
        if (!record || record->protocol == kProtocolNone) return false;
        // A HID device on USB may carry an image written for its HID-over-I2C face.
        if (chosenProtocol == kProtocolHidOverUsb) {
            return record->protocol == kProtocolHidOverUsb || record->protocol == kProtocolHidOverI2c;
        }
        return record->protocol == chosenProtocol;
    };
    // Without any record there is nothing to contradict the choice. It also guarantees that the
    // message below finds at least one record to name.
    if (!imageUiRecord && !imageBootloaderRecord) return true;
    if (fits(imageUiRecord) || fits(imageBootloaderRecord)) return true;
    const int32_t named = imageUiRecord ? imageUiRecord->protocol : imageBootloaderRecord->protocol;
    RecordError(errors, ROVINDEL_ERR_UNRECOGNIZED_PROTOCOL_DESCRIPTOR, 1,
                "The image is for the %s link, but the %s link was chosen; nothing was written to the module\n",
                LinkName(named), LinkName(chosenProtocol));
    return false;
}

void ReflashFuncs::PrintImageInformation() {
    const ImageDetails& d = imageDetails;
    OutputMessage(callbacks, "Image information:\n");
    OutputMessage(callbacks, "  Image Version:     %d\n", d.imageVersion);
    OutputMessage(callbacks, "  Bootloader Version:%d\n", d.bootloaderVersion);
    // The number in brackets joins the first two bytes, lowest first: 34-12 in hex gives 0x1234,
    // printed as 4660.
    OutputMessage(callbacks, "  Package ID:        %02X-%02X-%02X-%02X (%d)\n", d.packageId[0], d.packageId[1],
                  d.packageId[2], d.packageId[3], d.packageId[0] | d.packageId[1] << 8);
    OutputMessage(callbacks, "  Firmware ID:       %d\n", static_cast<int>(d.firmwareId));
    OutputMessage(callbacks, "  Vantree firmware:       %s\n", d.vantreeFirmware.c_str());
}

// Frames a command with what it needs: image, link settings, power cycle, device query, and, if
// kind asks for it, bootloader entry and reset around the step. A result other than 0 stops the
// work at that point; from inside the loop it still passes the bus-select lines at the end,
// whereas a failed load or query returns before the loop.
uint32_t ReflashFuncs::PerformLoop(const std::function<uint32_t(uint32_t mcu)>& step, LoopKind kind) {
    // One MCU per engine: a chosen MCU past the first has no engine to run on.
    if (settings.mcuIndex != kAllMcus && settings.mcuIndex != 0) {
        RecordError(errors, ROVINDEL_ERR_INVALID_BSR, 1, "Invalid -bsr value for %s\n", "this module (one MCU)");
        return ROVINDEL_ERR_INVALID_BSR;
    }
    const McuRange range = MakeMcuRange();
    uint32_t result = kind.image ? LoadImageForMcu(0) : 0;
    if (result != 0) return result;
    // Without an image of its own the command still follows an image loaded
    // before, unless the caller brought the controller handle.
    const bool imageRecords = kind.image || callerHandle == nullptr;
    if (imageRecords) SelectImageRecord();
    PowerCycleAndConfigure();
    // The steps rely on the block size and area list read here, so no step may run if the query
    // fails.
    result = QueryDeviceInfo();
    if (result != 0) return result;
    for (uint32_t mcu = range.first; mcu < range.end && result == 0; ++mcu) {
        if (kind.image) PrintImageInformation();
        if (mcu != range.first && imageRecords) SelectImageRecord();
        // The last point at which a stop request leaves the module in its normal mode; after this,
        // stops are taken between blocks.
        if (kind.enterAndReset) result = StopBeforeBootloader();
        if (kind.enterAndReset && result == 0) result = EnterBootloader(false);
        if (result == 0) result = step(mcu);
        // Skipped after a failed step, so the module is not restarted on flash that may be half
        // written.
        if (result == 0 && kind.enterAndReset) result = ResetAndCheck();
    }
    if (hasBusSelectRegister) {
        // The bus goes back to selection 0, and the reset follows it, whether or not the loop
        // succeeded.
        WriteBusSelect(0);
        ResetDevice();
        WaitAfterReset();
    }
    return result;
}

// The sizes must be equal, not merely fit: 384 blocks of 16 bytes accept an image of exactly 6144
// bytes. A device without a firmware area counts as 0 bytes.
uint32_t ReflashFuncs::CheckImageFirmwareSize() {
    const std::optional<FlashArea> firmware = FindFlashArea(kAreaUiFirmware);
    const uint32_t deviceFirmware = firmware ? firmware->Bytes() : 0;
    const ImageAreaView imageFirmware = image().GetArea(kImageAreaUiFirmware);
    if (imageFirmware.data == nullptr || imageFirmware.size != deviceFirmware) {
        RecordError(errors, ROVINDEL_ERR_IMAGE_SIZE, 1,
                    "Firmware size read from image  : %d, read from device : %d.\nMake sure you are using the correct "
                    "image file.\n",
                    static_cast<int>(imageFirmware.size), static_cast<int>(deviceFirmware));
        return ROVINDEL_ERR_IMAGE_SIZE;
    }
    return 0;
}

// Flashes in a fixed order: size checks, firmware, selected configuration, display configuration,
// guest code. The firmware phase erases everything, so the configuration has to be written again
// afterwards even if it has not changed.
uint32_t ReflashFuncs::FlashFirmwareStep(uint32_t mcu, uint32_t eraseTimeoutMs) {
    // Every size is checked before the erase: a failed check leaves the module as it was.
    if (const uint32_t sized = CheckImageFirmwareSize(); sized != 0) return sized;
    const FlashArea* current = CurrentArea();
    const ImageAreaView imageConfig = image().GetArea(kImageAreaUiConfig);
    // With no area selected the size is 0, and an image that does carry a configuration is
    // refused.
    const uint32_t deviceConfig = current ? current->Bytes() : 0;
    if (imageConfig.data == nullptr || imageConfig.size != deviceConfig) {
        RecordError(errors, ROVINDEL_ERR_CONFIG_SIZE, 1,
                    "Configuration size (%ld bytes) does not match device (%ld bytes)\n",
                    static_cast<long>(imageConfig.size), static_cast<long>(deviceConfig));
        return ROVINDEL_ERR_CONFIG_SIZE;
    }
    if (const std::optional<FlashArea> display = FindFlashArea(kAreaDisplayConfig)) {
        const ImageAreaView imageDisplay = image().GetArea(kImageAreaDisplayConfig);
        // An image without a display configuration passes; WriteDisplayConfig then leaves that
        // area out with a warning.
        if (imageDisplay.data != nullptr && imageDisplay.size != display->Bytes()) {
            RecordError(errors, ROVINDEL_ERR_CONFIG_SIZE, 1,
                        "Configuration size (%ld bytes) does not match device (%ld bytes)\n",
                        static_cast<long>(imageDisplay.size), static_cast<long>(display->Bytes()));
            return ROVINDEL_ERR_CONFIG_SIZE;
        }
    }

    uint32_t result = FlashUiFirmware(eraseTimeoutMs);
    if (result != 0) {
        WriteErrorText(errors, result, "Reflash of device %d UI failed\n", static_cast<int>(mcu));
        return result;
    }
    if (settings.flashBootloaderLoader) OutputMessage(callbacks, "-- Writing to the Configuration Space\n");
    // WriteConfigArea writes from the area's own buffer and checks its length, so the image bytes
    // are placed there first.
    TakeAreaData(imageConfig.data, imageConfig.size);
    // No erase of its own: erase all has already cleared this area.
    WriteConfigArea(false);
    result = WriteDisplayConfig();
    if (settings.active.protocol == kProtocolHidOverUsb) UpdateBootloaderConfig();
    GuestCodeUpdate();  // its result is recorded; the flash stands without it
    return result;
}

// Locks the device first if that is wanted, then erases and writes the firmware. The lockdown
// comes before the erase, so a failure there leaves the old firmware in place.
uint32_t ReflashFuncs::FlashUiFirmware(uint32_t eraseTimeoutMs) {
    if (unlocked && !settings.omitLockdown) {
        const ImageAreaView lockdown = image().GetArea(kImageAreaLockdown);
        uint32_t result = WriteLockdown(lockdown.data, lockdown.size);
        if (result != 0) return result;
        callbacks.Deliver("Device was unlocked, now it has been locked\n");
        // Forced, because the device still reports bootloader mode and would otherwise be left as
        // it is. Since WriteLockdown has set lockedDownNow, this entry also merges the lockdown
        // settings into the bootloader link.
        result = EnterBootloader(true);
        if (result != 0) {
            WriteErrorText(errors, result, "re-enable of bootloader following lockdown failed\n");
            return result;
        }
    } else if (unlocked) {
        callbacks.Deliver("Device was unlocked, but omit lockdown proccess\n");
    } else if (!settings.omitLockdown) {
        OutputMessage(callbacks, "Device is already locked, may be locked previously\n");
    }
    WriteBootloaderId();
    // From here until the last block is written the module has no complete firmware, so anything
    // that can be checked belongs before this line.
    WriteFlashCommand_EraseAll(eraseTimeoutMs, true);
    const std::optional<FlashArea> firmware = FindFlashArea(kAreaUiFirmware);
    WriteBlocks(kFirmwareWrite, image().GetArea(kImageAreaUiFirmware).data, firmware ? firmware->blockCount : 0);
    return 0;
}

// Writes consecutive blocks from block 0. The number is set once because the device counts on by
// itself after each block, so the order of the blocks must not change. Without a transaction
// object each block is written, waited for and checked separately.
void ReflashFuncs::WriteBlocks(uint8_t command, const uint8_t* data, uint32_t count) {
    if (data == nullptr) Fail(ROVINDEL_ERR_GENERIC, "Block data is NULL!");
    const uint32_t size = blockSize;
    WriteFlashBlockNum(0);
    if (transaction == nullptr) {
        for (uint32_t i = 0; i < count; ++i) {
            // Asked before the block is started, so i is the number of complete blocks.
            StopBetweenBlocks(command, i, count);
            WriteFlashBlockData(data + size_t{i} * size, size);
            WriteFlashCommand_Simple(command, true);
            ReportProgress(command, i + 1, count);
        }
    } else {
        WriteBlocksInTransactions(command, data, count, settings.firmwareBlocksPerTransaction);
    }
    // A last look at the status after all blocks. For bulk transactions run without
    // testFlashCommandStatus it is the only status check, unless skipStatusCheck turns that off
    // too.
    FinishFlashCommand(command, true);
}

void ReflashFuncs::WriteBlocksInTransactions(uint8_t command, const uint8_t* data, uint32_t count,
                                             uint32_t bulkBlocks) {
    // At least 1, since a group of 0 blocks would never advance the loop. With bulk on, 20 blocks
    // at 8 per transaction go out as 8, 8 and 4; with bulk off, one at a time.
    const uint32_t per = settings.bulk ? std::max<uint32_t>(bulkBlocks, 1) : 1;
    for (uint32_t i = 0; i < count;) {
        const uint32_t n = std::min(per, count - i);
        StopBetweenBlocks(command, i, count);
        WriteBlockTransaction(i, data + size_t{i} * blockSize, blockSize, command, n);
        i += n;
        ReportProgress(command, i, count);
    }
}

// Queues the writes for count blocks and runs them with one Execute. In bulk mode the waits and
// status reads are queued too, and the statuses are examined after the whole group has run;
// otherwise the single block is waited for and checked here afterwards.
void ReflashFuncs::WriteBlockTransaction(uint32_t first, const uint8_t* data, uint32_t size, uint8_t command,
                                         uint32_t count) {
    ITplxRmiTransaction* t = transaction;
    if (t == nullptr) Fail(ROVINDEL_ERR_NO_TRANSACTION);
    const int32_t protocol = settings.active.protocol;
    auto writeRegister = [protocol](uint16_t address) -> uint16_t {
        if (IsProtocolWithByteRegisters(protocol)) return static_cast<uint16_t>(address & 0xFF);
        if (IsSpiStyle(protocol)) return static_cast<uint16_t>(address & 0x7FFF);
        return address;
    };
    auto readRegister = [protocol](uint16_t address) -> uint16_t {
        if (IsProtocolWithByteRegisters(protocol)) return static_cast<uint16_t>(address & 0xFF);
        // Register 0x0123 is read as 0x8123 on these links and as 0x23 on the byte-register ones;
        // the writes above use 0x0123 and 0x23.
        if (IsSpiStyle(protocol)) return static_cast<uint16_t>(address | 0x8000);
        return address;
    };
    auto queued = [this](EError result, bool write) {
        RecordTplxError(errors, result, write ? "Function : %s\npTransaction->Write\n" : "Function : %s\npTransaction->Read\n",
                        kTransactionWhere);
    };
    const bool bulk = settings.bulk;
    const bool attentionUsed = settings.active.attention != 0;
    const bool readStatus = settings.testFlashCommandStatus;
    // Reads land here when the transaction runs: they live until Execute returns.
    std::vector<uint8_t> statuses(count, 0), interrupts(count, 0);
    std::vector<bool> skipped(count, false);
    uint8_t commandByte = command;

    RecordTplxError(errors, t->Begin(), "Function : %s\npTransaction->Begin()\n", kTransactionWhere);
    for (uint32_t j = 0; j < count; ++j) {
        const uint32_t block = first + j;
        if (settings.skipBlock != kNoBlock && block == static_cast<uint32_t>(settings.skipBlock)) {
            OutputMessage(callbacks, "skip flasing block %d\n", static_cast<int>(block));
            if (!bulk) return;
            statuses[j] = 0x80;
            skipped[j] = true;
            continue;
        }
        // The device did not count the skipped block, so the one after it needs its number
        // written; otherwise its data would land in the skipped place.
        const bool afterSkip = settings.skipBlock != kNoBlock && block == static_cast<uint32_t>(settings.skipBlock) + 1;
        if (afterSkip || command == kConfigWrite) {
            // Configuration blocks carry the area in the top three bits of the high byte, which
            // limits the block number to 13 bits. Block 0x123 of the display configuration is sent
            // as 0x23, 0x61 (0x01 | 0x60).
            const uint8_t selector = command == kConfigWrite ? static_cast<uint8_t>(GetConfigAreaSelector() & 0xFF) : 0;
            uint8_t number[2] = {static_cast<uint8_t>(block & 0xFF),
                                 static_cast<uint8_t>(((block >> 8) & 0x1F) | selector)};
            queued(t->Write2(number, 2, writeRegister(registers.blockNumber), 0xFFFF), true);
        }
        queued(t->Write2(const_cast<uint8_t*>(data + size_t{j} * size), size, writeRegister(registers.blockData),
                         0xFFFF),
               true);
        // The command starts the programming, so it has to be queued after the block data it is to
        // use.
        queued(t->Write2(&commandByte, 1, writeRegister(registers.flashCommand), 0xFFFF), true);
        if (bulk) {
            if (attentionUsed) queued(t->WaitOn(settings.active.attention == 2), true);
            // Reading the interrupt status clears it, so that attention can signal the end of the
            // next block afresh.
            queued(t->Read2(&interrupts[j], 1, readRegister(registers.interruptStatus), 0xFFFF), false);
            if (readStatus) queued(t->Read2(&statuses[j], 1, readRegister(registers.flashStatus), 0xFFFF), false);
        }
    }
    const EError executed = t->Execute();
    // This error gets a message of its own first, because the remedy is a smaller block count
    // rather than anything on the module.
    if (executed == EErrorTplxTooManyParameters) {
        RecordTplxError(errors, executed,
                        "The Tplx controller (Hbx) does not support the bulk block count provided %d\n",
                        static_cast<int>(count));
    }
    RecordTplxError(errors, executed, "Function : %s\npTransaction->Execute()\n", "ReflashFuncs::WriteBlockTransaction");
    if (bulk) {
        if (readStatus) {
            for (uint32_t j = 0; j < count; ++j) {
                // A skipped block sent no command, so its entry holds no answer from the device.
                if (!skipped[j]) CheckFlashStatus(statuses[j], command);
            }
        }
        return;
    }
    if (!WaitForAttention(kBlockWaitMs)) {
        Fail(ROVINDEL_ERR_POLLING_ATTENTION_TIMEOUT, "Timeout waiting for %s command (%d)\n", FlashCommandName(command),
             command);
    }
    if (readStatus) CheckFlashStatus(ReadFlashStatus(), command);
}

// Writes the area chosen by SelectFlashArea. Its buffer must have been filled beforehand and be
// exactly as long as the area, or nothing is erased or written.
void ReflashFuncs::WriteConfigArea(bool erase) {
    FlashArea* area = CurrentArea();
    if (area == nullptr) Fail(ROVINDEL_ERR_CONFIG_SIZE, "The device has no configuration area of the kind selected\n");
    const uint32_t bytes = area->Bytes();
    const uint32_t size = area->blockSize;
    const bool bootloaderArea = area->type == kAreaBootloaderConfig;
    // The bootloader configuration is edited in a buffer of its own; the other areas use the data
    // held in the area list.
    const std::vector<uint8_t>& buffer = bootloaderArea ? bootloaderConfig.data : area->data;
    // Nothing is written from outside the area's own buffer.
    if (buffer.size() != bytes) {
        Fail(ROVINDEL_ERR_CONFIG_SIZE, "Configuration size (%ld bytes) does not match device (%ld bytes)\n",
             static_cast<long>(buffer.size()), static_cast<long>(bytes));
    }
    // The bootloader configuration: only the blocks that hold its new entries.
    uint32_t first = 0, end = area->blockCount;
    if (bootloaderArea) {
        const BootloaderConfigBuffer& b = bootloaderConfig;
        if (size == 0 || b.appendLength == 0 || b.appendStart + b.appendLength > bytes) return;
        // With 16-byte blocks, 10 new bytes from offset 40 end at offset 49: first is 40 / 16 = 2
        // and end is 49 / 16 + 1 = 4, so blocks 2 and 3 are written.
        first = b.appendStart / size;
        end = (b.appendStart + b.appendLength - 1) / size + 1;
    }
    // Asked before the erase, so that a stop requested by now does not leave the area empty.
    StopBetweenBlocks(kConfigWrite, 0, end - first);
    if (erase) EraseArea(area->type);
    const uint8_t* data = buffer.data();
    // The transaction path starts at block 0, so the bootloader configuration, which may start
    // further on, takes the loop below.
    if (transaction != nullptr && !bootloaderArea) {
        WriteBlocksInTransactions(kConfigWrite, data, end, settings.configBlocksPerTransaction);
        return;
    }
    for (uint32_t i = first; i < end; ++i) {
        StopBetweenBlocks(kConfigWrite, i - first, end - first);
        // The number is written for each block, as the first one need not be block 0.
        WriteFlashBlockNum(static_cast<uint16_t>(i));
        WriteFlashBlockData(data + size_t{i} * size, size);
        WriteFlashCommand_Simple(kConfigWrite, true);
        ReportProgress(kConfigWrite, i - first + 1, end - first);
    }
}

// Returns the error instead of throwing it, so PerformLoop still comes to its closing bus-select
// lines.
uint32_t ReflashFuncs::StopBeforeBootloader() {
    if (stopFlag == nullptr || *stopFlag == 0) return 0;
    RecordError(errors, ROVINDEL_ERR_STOPPED_BEFORE_BOOTLOADER, 1, nullptr);
    return ROVINDEL_ERR_STOPPED_BEFORE_BOOTLOADER;
}

// Throws through Fail, which carries the stop out of nested write loops that have no result to
// return.
void ReflashFuncs::StopBetweenBlocks(uint8_t command, uint32_t done, uint32_t count) {
    if (stopFlag == nullptr || *stopFlag == 0) return;
    // A block is never cut in two: the flash holds whole blocks up to here.
    Fail(ROVINDEL_ERR_STOPPED_BETWEEN_BLOCKS,
         "Stopped after %u of %u blocks of the %s command: the module stays in its bootloader\n",
         done, count, FlashCommandName(command));
}

uint32_t ReflashFuncs::WriteDisplayConfig() {
    if (!FindFlashArea(kAreaDisplayConfig)) return 0;
    const ImageAreaView display = image().GetArea(kImageAreaDisplayConfig);
    if (display.data == nullptr) {
        // An image without a display configuration leaves the device's as it is.
        OutputMessage(callbacks, "[Warning] The image has no display configuration; it is not updated\n");
        return 0;
    }
    // The selection is shared state that also decides the selector bits sent with each block, so
    // it is saved before being switched to the display area.
    const int32_t selected = settings.configSelector;
    SelectFlashArea(kAreaDisplayConfig);
    TakeAreaData(display.data, display.size);
    // Erases the area itself, so the method does not depend on an earlier erase all.
    // WriteConfigArea refuses data of the wrong length before that erase.
    WriteConfigArea(true);
    // Later commands keep the area their options chose.
    SelectFlashArea(selected);
    return 0;
}

}  // namespace rovindel
