// The F34 flash commands: simple commands, erase all, flash enable, entering the
// bootloader, the reset with its final check, and the bus settings of UI and
// bootloader mode.
#include <cstring>

#include "platform/threads/clock.h"
#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/transport/rmi_registers.h"

namespace rovindel {

namespace {

constexpr uint8_t kEraseAllCommand = 3;
constexpr uint8_t kConfigReadCommand = 5;
constexpr uint8_t kFlashEnableCommand = 15;
constexpr uint32_t kCommandWaitMs = 1000;
constexpr uint32_t kIdleWaitMs = 1000;
constexpr uint32_t kEnableSettleMs = 100;
// How long a late erase acknowledgement is waited for, in whole seconds, before
// the command is written again (once) or the wait fails.
constexpr uint64_t kEraseAnswerSeconds = 1;
constexpr uint32_t kEraseAnswerPollMs = 50;

void RecordFlashCommandWrite(ErrorContext* errors, EError result, uint8_t command, const char* where) {
    RecordTplxError(errors, result, "Function : %s\nWriteRegister flash command(%d) \n\tdata:0x%X \n\tlength:%d\n",
                    where, command, command, 1);
}

// Compares raw bytes, so every field takes part without being named here. CommunicationDetails
// must stay a plain record: a member that owns memory would be compared by pointer.
bool SameRecord(const CommunicationDetails& a, const CommunicationDetails& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

uint8_t ReflashFuncs::WriteCommandByte(uint8_t command, const char* where) {
    RecordFlashCommandWrite(errors, WriteRegister(registers.flashCommand, &command, 1), command, where);
    return command;
}

// Code 0 is success, and code 2 is accepted as well when it answers a configuration read. Any
// other code ends the command through Fail, which leaves by exception, so callers need no test of
// their own.
void ReflashFuncs::CheckFlashStatus(uint8_t status, uint8_t command) {
    const uint8_t code = FlashStatusCode(status, bootloaderVersion);
    if (code == 0 || (code == 2 && command == kConfigReadCommand)) return;
    Fail(ROVINDEL_ERR_COMMAND_FLASH_STATUS,
         "The %s command (0x%02X) did not succeed - flash status reports %s (error %d)\n", FlashCommandName(command),
         command, FlashStatusName(code, inBootloader), code);
}

uint8_t ReflashFuncs::FinishFlashCommand(uint8_t command, bool check) {
    // The status register is not even read here, and the 0 returned looks like success to the
    // caller.
    if (settings.skipStatusCheck) return 0;
    const uint8_t status = ReadFlashStatus();
    if (check) CheckFlashStatus(status, command);
    return status;
}

// Runs one command to its end: write, wait for attention, then read the status, which says nothing
// about this command until the device has finished it. Data the command works on, such as a block,
// must already be in the block data register.
uint8_t ReflashFuncs::WriteFlashCommand_Simple(uint8_t command, bool check) {
    WriteCommandByte(command, "ReflashFuncs::WriteFlashCommand_Simple");
    if (!WaitForAttention(kCommandWaitMs)) {
        Fail(ROVINDEL_ERR_POLLING_ATTENTION_TIMEOUT, "Timeout waiting for %s command (%d)\n", FlashCommandName(command),
             command);
    }
    return FinishFlashCommand(command, check);
}

// Does the work of WriteFlashCommand_Simple with the caller's time limit in place of
// kCommandWaitMs, and with its own handling of a late PS/2 acknowledgement. On other links, or
// with another error, the result of the write is recorded as it is.
uint8_t ReflashFuncs::WriteFlashCommand_EraseAll(uint32_t timeoutMs, bool check) {
    const char* const where = "ReflashFuncs::WriteFlashCommand_EraseAll";
    const uint8_t command = kEraseAllCommand;
    EError result = WriteRegister(registers.flashCommand, &command, 1);
    if (settings.active.protocol == kProtocolPs2 && result == EErrorReadTimeout) {
        // A PS/2 module busy erasing acknowledges late: wait for its answer,
        // write the command once more when none comes, then give up.
        bool resent = false;
        uint64_t start = platform::TickCount64();
        while (ps2Receive.Waiting() == 0) {
            // Whole seconds, rounded down: 1999 ms gives 1, which is not above the limit, so the
            // wait runs out at 2000 ms. With the one repeat, about four seconds pass before the
            // failure.
            const uint64_t elapsedSeconds = (platform::TickCount64() - start) / 1000;
            if (elapsedSeconds > kEraseAnswerSeconds) {
                if (resent) {
                    Fail(ROVINDEL_ERR_COMMAND_TIMEOUT, "Timed out waiting for %s command (%d) to complete\n",
                         FlashCommandName(kEraseAllCommand), kEraseAllCommand);
                }
                resent = true;
                const EError again = WriteRegister(registers.flashCommand, &command, 1);
                // Acknowledged now: the erase is under way.
                if (again == ESuccess) break;
                // Another read timeout is the expected late acknowledgement and is not recorded;
                // the loop goes on waiting for it.
                if (again != EErrorReadTimeout) RecordFlashCommandWrite(errors, again, command, where);
                // The repeated command gets a full waiting time of its own.
                start = platform::TickCount64();
                continue;
            }
            ps2Receive.WaitForChange(0, kEraseAnswerPollMs);
        }
        // What arrived during the wait is discarded, so that it cannot be taken for the reply to a
        // later command. The timeout then counts as success, because the module has answered.
        ps2Receive.TakeOverflow();
        ps2Receive.Flush();
        result = ESuccess;
    }
    RecordFlashCommandWrite(errors, result, command, where);
    if (settings.eraseDelayMs != 0) platform::Sleep(settings.eraseDelayMs);
    if (!WaitForAttention(timeoutMs)) {
        Fail(ROVINDEL_ERR_POLLING_ATTENTION_TIMEOUT, "Timeout waiting for %s command (%d)\n",
             FlashCommandName(kEraseAllCommand), kEraseAllCommand);
    }
    return FinishFlashCommand(kEraseAllCommand, check);
}

// Permanent configuration and UI firmware have no erase command here: for them the call returns
// without writing anything.
void ReflashFuncs::EraseArea(int32_t area, bool check) {
    uint8_t command = 0;
    switch (area) {
        case kAreaUiConfig: command = 7; break;
        case kAreaBootloaderConfig: command = 9; break;
        case kAreaDisplayConfig: command = 10; break;
        case kAreaGuestCode: command = 11; break;
        default: return;
    }
    // The bootloader id goes out directly before the erase command, just as FlashUiFirmware does
    // before erasing everything.
    WriteBootloaderId();
    WriteFlashCommand_Simple(command, check);
}

uint8_t ReflashFuncs::WriteFlashCommand_Enable(bool check) {
    WriteCommandByte(kFlashEnableCommand, "ReflashFuncs::WriteFlashCommand_Enable");
    // Must follow the command: that still travels on the present link, while the answer comes from
    // the bootloader, which may use other settings. The protocol is read afterwards, so the
    // branches below follow the bootloader's link.
    ApplyBootloaderRecord();
    const int32_t protocol = settings.active.protocol;
    if (settings.active.attention != 0) {
        if (!WaitForAttention(kCommandWaitMs)) {
            // A missed attention gets a second chance: communication is confirmed, then one more
            // wait of the same length decides.
            ConfirmCommunication();
            if (!WaitForAttention(kCommandWaitMs)) {
                Fail(ROVINDEL_ERR_POLLING_ATTENTION_TIMEOUT, "Timeout waiting for attn asserted after %s command (%d)\n",
                     FlashCommandName(kFlashEnableCommand), kFlashEnableCommand);
            }
        }
    } else if (protocol == kProtocolPs2) {
        // The module restarts into its bootloader and says so.
        platform::Sleep(kEnableSettleMs);
        RecordTplxError(errors, Ps2ResetAcknowledgement(), "Function : %s\nPS/2 reset acknowledgement fail\n",
                        "ReflashFuncs::WriteFlashCommand_Enable");
    } else if (protocol == kProtocolSpi) {
        DebugTrace("Reflash - SPI : Polling mode\n");
        // This wait only gives the module time; a timeout is not raised, and ConfirmCommunication
        // below is the real test.
        WaitForAttention(kCommandWaitMs);
    } else {
        platform::Sleep(kEnableSettleMs);
    }
    ConfirmCommunication();
    if (protocol == kProtocolPs2) {
        RecordTplxError(errors, PS2EnterRMIBackdoor(), "Function : %s\nPS2EnterRMIBackdoor fail\n",
                        "ReflashFuncs::WriteFlashCommand_Enable");
    }
    if (protocol == kProtocolTouchpadDriver) {
        platform::Sleep(kTouchpadSettleMs);
        // The entry can be missing from the loaded Tplx interface, in which case the option is
        // left alone.
        if (tplx().SetTargetOptionAsUInteger32 != nullptr) {
            tplx().SetTargetOptionAsUInteger32(handle, static_cast<uint16_t>(settings.active.target),
                                               kOptionTouchpadBackend, 1, settings.callTimeoutMs);
        }
    }
    // The bootloader can place its registers elsewhere than the UI firmware does, so the table is
    // read again before FinishFlashCommand reads the flash status.
    ReadPageDescriptionTable(check);
    return FinishFlashCommand(kFlashEnableCommand, check);
}

// Without force, a device that reports bootloader mode is not sent the enable command again. With
// force that question is skipped, which FlashUiFirmware needs after lockdown, when the device is
// already in its bootloader but has to be enabled anew.
uint32_t ReflashFuncs::EnterBootloader(bool force) {
    bool already = false;
    if (!force) {
        if (ReadDeviceStatus() & kDeviceStatusBootloader) {
            DebugTrace("Reflash - Already in bootloader mode\n");
            already = true;
        } else {
            DebugTrace("Reflash - in UI mode\n");
        }
    }
    if (!already) {
        WriteBootloaderId();
        const uint64_t start = platform::TickCount64();
        // The low four bits of the status must fall to 0 after the bootloader id before flash
        // enable may be written. A device that stays busy for over a second gives a returned
        // error, not an exception.
        while ((ReadFlashStatus() & 0x0F) != 0) {
            if (platform::TickCount64() - start > kIdleWaitMs) {
                inBootloader = false;
                RecordError(errors, ROVINDEL_ERR_IDLE_TIMEOUT_AFTER_BOOTLOADER_ID, 1, nullptr);
                return ROVINDEL_ERR_IDLE_TIMEOUT_AFTER_BOOTLOADER_ID;
            }
        }
        WriteFlashCommand_Enable(true);
    }
    // Set on both paths, also when the device was in the bootloader already: CheckFlashStatus
    // decodes by this version, and WriteLockdown refuses versions below 2.
    bootloaderVersion = BootloaderVersion(bootloaderId[1]);
    inBootloader = true;
    ReadLockdownState();
    if (settings.flashBootloaderLoader) {
        uint8_t build[3] = {};
        RecordTplxError(errors, ReadRegister(registers.buildId, build, 3),
                        "Function : %s\nReadRegister\n\tRmiAdress:%d \n\tlength:%d\n", "ReflashFuncs::EnterBootloader",
                        registers.buildId, 3);
        // Three bytes, lowest first: 0x40, 0xE2, 0x01 print as 123456.
        OutputMessage(callbacks, "Bootloader Moraine : %d\n", build[0] | build[1] << 8 | build[2] << 16);
    }
    return 0;
}

// Leaves the bootloader and finds out whether the new firmware really started. With keepMode the
// reset is sent but nothing after it is examined.
uint32_t ReflashFuncs::ResetAndCheck() {
    platform::Sleep(1);
    ResetDevice();
    if (settings.keepMode) return 0;
    if (settings.flashBootloaderLoader) {
        OutputMessage(callbacks, "-- Reflash Complete, issuing RESET command\n");
        WaitAfterBllReset();
    } else {
        if (settings.resetDelayMs != 0) platform::Sleep(settings.resetDelayMs);
        // Remembered before ApplyUiRecord, which may change the active protocol; the comparison
        // below needs both the old and the new one.
        const int32_t resetOn = settings.active.protocol;
        ApplyUiRecord();
        WaitAfterReset();
        // The reset went out on another link: the PS/2 link the module runs on now
        // is opened here, as the reset over PS/2 itself would have done.
        if (resetOn != kProtocolPs2 && settings.active.protocol == kProtocolPs2) StartCommunications_PS2();
    }
    ConfirmCommunication();
    ReadPageDescriptionTable(true);
    ReadDeviceIntStatus();
    const uint8_t deviceStatus = ReadDeviceStatus();
    if (settings.flashBootloaderLoader) {
        uint8_t build[3] = {};
        RecordTplxError(errors, ReadRegister(registers.buildId, build, 3),
                        "Function : %s\nReadRegister\n\tRmiAdress:%d \n\tlength:%d\n", "ReflashFuncs::ResetAndCheck",
                        registers.buildId, 3);
        OutputMessage(callbacks, "Bootloader Moraine : %d\n", build[0] | build[1] << 8 | build[2] << 16);
        const uint8_t flashStatus = ReadFlashStatus();
        OutputMessage(callbacks, "Status: \n\tF$34_Flash_Data3:0x%x \n\tF$01_RMI_Data0\t:0x%x\n", flashStatus,
                      deviceStatus);
        // Command 0 is not a configuration read, so a status code of 2 counts as a failure here.
        CheckFlashStatus(flashStatus, 0);
    }
    if ((deviceStatus & kDeviceStatusBootloader) == 0) return 0;
    const char* text = nullptr;
    // A device still in its bootloader after the reset has refused its flash, and the low four
    // bits say why: 5, for instance, reports a bad firmware CRC. Codes without a text are recorded
    // under the same error.
    switch (deviceStatus & 0x0F) {
        case 4: text = " - Config CRC failed\n"; break;
        case 5: text = " - Firmware CRC failed\n"; break;
        case 6: text = " - CRC still in progress\n"; break;
        case 7: text = " - Guest Code CRC failed\n"; break;
        default: break;
    }
    if (text != nullptr) {
        RecordError(errors, ROVINDEL_ERR_RESET_IN_BOOTLOADER, 1, "%s", text);
    } else {
        RecordError(errors, ROVINDEL_ERR_RESET_IN_BOOTLOADER, 1, nullptr);
    }
    return ROVINDEL_ERR_RESET_IN_BOOTLOADER;
}

// True means that the active record really changed; an absent record, one without a protocol, or
// an identical one leaves it alone.
bool ReflashFuncs::TakeImageRecord(const std::optional<CommunicationDetails>& record) {
    if (!record || record->protocol == kProtocolNone || SameRecord(*record, settings.active)) return false;
    settings.active = *record;
    return true;
}

void ReflashFuncs::ApplyUiRecord() {
    bool changed = false;
    if (imageLoaded) changed = TakeImageRecord(imageUiRecord);
    // The merge stands before the ||, so it runs even when the image record has already changed
    // something.
    if (lockedDownNow) changed = MergeCommunicationDetails(settings.ui, settings.lockdown) || changed;
    ApplyCommunicationRecord(settings.ui, changed);
}

void ReflashFuncs::ApplyBootloaderRecord() {
    bool changed = false;
    if (imageLoaded) {
        // Once this run has locked the device, the bootloader is addressed by the image's UI
        // record, if there is one; before that, by its bootloader record.
        changed = TakeImageRecord(!lockedDownNow || !imageUiRecord ? imageBootloaderRecord : imageUiRecord);
        if (imageUiRecord) {
            const uint8_t address = static_cast<uint8_t>(imageUiRecord->address & 0xFF);
            bool known = false;
            for (uint8_t candidate : i2cCandidates) known = known || candidate == address;
            // Added once, however often the bootloader is entered: an address of 0x120 is reduced
            // to 0x20 and skipped if that is already a candidate.
            if (!known) i2cCandidates.push_back(address);
        }
    }
    if (lockedDownNow) changed = MergeCommunicationDetails(settings.bootloader, settings.lockdown) || changed;
    ApplyCommunicationRecord(settings.bootloader, changed);
}

void ReflashFuncs::SelectImageRecord() {
    if (!imageLoaded) return;
    const std::optional<CommunicationDetails>& record = inBootloader ? imageBootloaderRecord : imageUiRecord;
    // Kept from before the record is replaced, so that the register is written only for a real
    // change, and only once the bus is configured.
    const int32_t busSelect = settings.active.busSelect;
    if (!TakeImageRecord(record)) return;
    if (settings.active.busSelect != busSelect && busConfigured) {
        WriteBusSelect(static_cast<uint8_t>(settings.active.busSelect));
    }
}

void ReflashFuncs::ConfigureForPowerUp() {
    if (imageLoaded && imageBootloaderRecord && imageBootloaderRecord->protocol != kProtocolNone) {
        settings.active = *imageBootloaderRecord;
    }
    // Passing true marks the record as changed, so no comparison with the previous active record
    // is needed above.
    ApplyCommunicationRecord(settings.ui, true);
}

}  // namespace rovindel
