// Attention, the waits built on it, the power cycle at the start of a command,
// the check that the module answers (with the I2C address and SPI mode scans
// and the HID set-up) and the reset with the waits after it.
#include <algorithm>

#include "platform/threads/clock.h"
#include "rovindel/transport/rmi_funcs.h"
#include "rovindel/transport/rmi_registers.h"

namespace rovindel {

namespace {

constexpr uint32_t kProbeSettleMs = 100;
constexpr uint32_t kPollingStatusMs = 10;
constexpr uint32_t kResetWindowMs = 2000;
constexpr uint32_t kResetPulseMs = 1000;
constexpr uint32_t kBusSelectCheckSettleMs = 1000;
constexpr uint32_t kHidRetryMs = 100;
constexpr uint32_t kHidModeTries = 5;
constexpr uint32_t kHidModeRetryMs = 1000;
// With two rescans, ConfirmCommunication probes at most three times.
constexpr int kMaxAddressRescans = 2;
// Target options of the device libraries.
constexpr int kOptionSmbusAddress = 0;
constexpr int kOptionHidInitialize = 1;
constexpr int kOptionHidMode = 2;

// Bus results a polling read lives with: the module is busy or away for a moment.
bool ToleratedWhilePolling(EError result) {
    switch (result) {
        case 500: case 505: case 506: case 206: case 4: case 6: case 7:
            return true;
        default:
            return false;
    }
}

uint64_t Since(uint64_t start) {
    return platform::TickCount64() - start;
}

}  // namespace

// The device library calls this on its own thread, so it touches nothing but the attention state,
// whose level and mode are atomic.
void RMIFuncs::OnLine(const char*, bool level) {
    attention.OnLine(level);
}

void RMIFuncs::RestoreHidMode() {
    SetHidRmiMode(0);
}

// Reads the interrupt status and then waits for the line to be released. Without that wait the
// manual-reset asserted event could still be set, and the next WaitAsserted would take the old
// pulse for a new one.
uint8_t RMIFuncs::ReadDeviceIntStatus() {
    uint8_t status = 0;
    EError result = ReadRegister(registers.interruptStatus, &status, 1);
    // 505 is a missing acknowledgement: the module is looked for again, perhaps at another
    // address, and read once more. ConfirmCommunication probes through ReadRegister and not
    // through this method, so the two cannot call each other in a loop.
    if (result == 505) {
        ConfirmCommunication();
        result = ReadRegister(registers.interruptStatus, &status, 1);
    }
    RecordTplxError(errors, result, "Function : %s\nReadRegister\n\tRmiAdress:%d \n\tlength:%d\n",
                    "RMIFuncs::ReadDeviceIntStatus", registers.interruptStatus, 1);
    if (settings.active.attention == 0) {
        platform::Sleep(kPollingStatusMs);
    } else if (attention.WaitDeasserted(settings.attentionDeassertTimeoutMs) != 0) {
        OutputMessage(callbacks, " - [Warning] ATTN not de-asserted after clearing interrupt status\n");
        ClearAttention();
    }
    return status;
}

// The variant for polling: it hands the read result to the caller and does not search for the
// module on 505. Without attention, the tolerated results are not recorded, because a module that
// is busy for a moment would otherwise leave an error at each poll.
uint8_t RMIFuncs::ReadDeviceIntStatus1(EError* result) {
    uint8_t status = 0;
    *result = ReadRegister(registers.interruptStatus, &status, 1);
    if (settings.active.attention == 0) {
        if (*result != ESuccess && !ToleratedWhilePolling(*result)) {
            RecordTplxError(errors, *result, "Function : %s\nReadRegister\n\tRmiAdress:%d \n\tlength:%d\n",
                            "RMIFuncs::ReadDeviceIntStatus1", registers.interruptStatus, 1);
        }
        // Sets the pace of the loop in WaitForAttention, which has no sleep of its own.
        platform::Sleep(kPollingStatusMs);
        return status;
    }
    RecordTplxError(errors, *result, "Function : %s\nReadRegister\n\tRmiAdress:%d \n\tlength:%d\n",
                    "RMIFuncs::ReadDeviceIntStatus1", registers.interruptStatus, 1);
    if (attention.WaitDeasserted(settings.attentionDeassertTimeoutMs) != 0) {
        OutputMessage(callbacks, " - [Warning] ATTN not de-asserted after clearing interrupt status\n");
        ClearAttention();
    }
    return status;
}

// Waits for the module's attention, by the line or by polling its interrupt status. A timeout on
// the line does not end the wait: the transport goes over to polling and the full ms starts again,
// so a call can last more than twice ms. False is returned only after polling has run out as well.
bool RMIFuncs::WaitForAttention(uint32_t ms) {
    const int32_t protocol = settings.active.protocol;
    if (settings.active.attention != 0) {
        if (IsAttentionAsserted() || attention.WaitAsserted(ms) == 0) {
            ReadDeviceIntStatus();
            return true;
        }
        OutputMessage(callbacks, " - [Warning] Switch to polling mode. Please check the attention setting\n");
        // Lasts beyond this wait: later calls poll at once until a record turns attention on
        // again. The bus is configured anew so that the library drops the line too, and the HID
        // protocols are initialised again after that.
        settings.active.attention = 0;
        ApplyCommunicationDetails();
        // Bulk needs attention, by the same rule as in DecideBulkTransfer.
        settings.bulk = false;
        if (protocol == kProtocolHidOverI2c || protocol == kProtocolHidOverUsb) {
            HidInitialize(settings.resetAttentionTimeoutMs);
        }
    }
    // Polling: bounded in whole seconds.
    const uint64_t start = platform::TickCount64();
    // The division drops the fraction on both sides: 1500 ms polls until 2000 have passed, and 500
    // ms until 1000 have.
    while (Since(start) / 1000 <= ms / 1000) {
        EError result = ESuccess;
        const uint8_t status = ReadDeviceIntStatus1(&result);
        // Bit 0 counts only in a status that was really read. SPI has no acknowledgement, so 0xFF,
        // which has bit 0 set too, may be no more than an idle line and is not accepted.
        if (result == ESuccess && (status & 0x01) != 0 && !(protocol == kProtocolSpi && status == 0xFF)) {
            return true;
        }
        if (result == 505) ConfirmCommunication();
    }
    return false;
}

// Opens the HID link through a target option. In-system it keeps trying until timeoutMs has
// passed, because a module that was just reset may be away for a while, and it records the failure
// at the end.
EError RMIFuncs::HidInitialize(uint32_t timeoutMs) {
    const TplxFunctions& f = tplx();
    const uint16_t target = static_cast<uint16_t>(settings.active.target);
    if (f.SetTargetOptionAsUInteger32 == nullptr) return EErrorNotImplemented;
    // Outside in-system use a single call passes the address, and its result goes back unrecorded,
    // so an address scan can try many without leaving an error for each. timeoutMs plays no part
    // on this path.
    if (!settings.inSystem) {
        return f.SetTargetOptionAsUInteger32(handle, target, kOptionHidInitialize,
                                             static_cast<uint32_t>(settings.active.address & 0xFF),
                                             settings.callTimeoutMs);
    }
    const uint32_t mode = settings.active.protocol == kProtocolHidOverI2c ? 1 : 2;
    const uint64_t start = platform::TickCount64();
    EError result = ESuccess;
    // At least one try is made, even with a timeout of 0. The limit is tested between tries, so
    // the last try may end after it.
    while (true) {
        result = f.SetTargetOptionAsUInteger32(handle, target, kOptionHidInitialize, mode, settings.callTimeoutMs);
        if (result == ESuccess) {
            // The reopen may have found the module at another path: its lock first.
            FollowModule();
            platform::Sleep(kHidRetryMs);
            return ESuccess;
        }
        if (Since(start) >= timeoutMs) break;
        platform::SleepUnscaled(kHidRetryMs);
    }
    if (result == EErrorHostNotFound) {
        // The library looked for the module it is bound to and did not find it:
        // the reset or power-up happened, the module is what went missing.
        RecordTplxError(errors, result,
                        "The module was not found after its reset (looked for %d ms): it did not come back where "
                        "it was, and one whose serial string does not tell it apart (none, or one another module "
                        "carries) is not looked for at another path. Nothing more is sent to it.\n",
                        static_cast<int>(timeoutMs));
    }
    RecordTplxError(errors, result, "HidInitialize failed (timeout %d ms)!\n", static_cast<int>(timeoutMs));
    return result;
}

// Up to five tries, one second apart. A failure of the last one is recorded and not returned, so
// callers have no result to test. The closing 100 ms let the module settle in the new mode.
void RMIFuncs::SetHidRmiMode(uint32_t mode) {
    const TplxFunctions& f = tplx();
    if (f.SetTargetOptionAsUInteger32 == nullptr) return;
    EError result = ESuccess;
    for (uint32_t attempt = 1; attempt <= kHidModeTries; ++attempt) {
        result = f.SetTargetOptionAsUInteger32(handle, static_cast<uint16_t>(settings.active.target), kOptionHidMode,
                                               mode, settings.callTimeoutMs);
        if (result == ESuccess) break;
        if (attempt == kHidModeTries) RecordTplxError(errors, result, "HID set RMI mode failed");
        OutputMessage(callbacks, "Set RMI mode %d...retry (%d)\n", static_cast<int>(mode), static_cast<int>(attempt));
        platform::Sleep(kHidModeRetryMs);
    }
    platform::Sleep(kProbeSettleMs);
}

void RMIFuncs::ConfigureForPowerUp() {
    ApplyCommunicationRecord(settings.ui, true);
}

// Brings the module to a known state at the start of a command: power off and on, the HID mode
// when in-system, the bus set-up, then the check that it answers. The check has to follow the
// set-up, since its probes go over the configured bus.
void RMIFuncs::PowerCycleAndConfigure() {
    const int32_t protocol = settings.active.protocol;
    // USB skips the power cycle and goes straight to the configuration.
    if (protocol != kProtocolUsb) {
        PowerOff();
        platform::Sleep(settings.prePowerOnDelayMs);
        PowerOn();
        if (settings.inSystem) SetHidRmiMode(protocol == kProtocolHidOverI2c ? 1 : 2);
    }
    ConfigureForPowerUp();
    ConfirmCommunication();
    // The configuration may have switched to another record (the image's
    // bootloader link): the link started is the one now configured.
    if (settings.active.protocol == kProtocolPs2) StartCommunications_PS2();
}

// Checks that the module answers, with a probe that suits the protocol, and searches for it if it
// does not. The address or SPI mode found stays in settings.active. On the address-based buses a
// module that cannot be found ends in an exception, so code after the call may count on an answer
// there.
void RMIFuncs::ConfirmCommunication() {
    const int32_t protocol = settings.active.protocol;
    if (settings.inSystem) {
        // The check ends here whatever the result; a search that ran out of time was recorded by
        // HidInitialize. The scans further down are not used in-system.
        HidInitialize(settings.resetAttentionTimeoutMs);
        return;
    }
    if (protocol == kProtocolI2c || protocol == kProtocolSmbus || protocol == kProtocolHidOverI2c ||
        protocol == kProtocolTouchpadDriver) {
        platform::Sleep(kProbeSettleMs);
        // SMBus is probed by handing its address to the library, HID over I2C by initialising the
        // link, and the other two by reading the page-select register.
        auto probe = [&]() -> EError {
            const TplxFunctions& f = tplx();
            if (protocol == kProtocolSmbus) {
                // Comes on top of the 100 ms above, so the first SMBus probe starts after 200 ms.
                platform::Sleep(kProbeSettleMs);
                if (f.SetTargetOptionAsUInteger32 == nullptr) return EErrorNotImplemented;
                return f.SetTargetOptionAsUInteger32(handle, static_cast<uint16_t>(settings.active.target),
                                                     kOptionSmbusAddress,
                                                     static_cast<uint32_t>(settings.active.address & 0xFF),
                                                     settings.callTimeoutMs);
            }
            if (protocol == kProtocolHidOverI2c) return HidInitialize(settings.resetAttentionTimeoutMs);
            uint8_t page = 0;
            return ReadRegister(kPageSelectRegister, &page, 1);
        };
        // Only 505 starts a scan; another failure is not about the address and goes straight to
        // the error. After a scan that found something the probe runs again, which SMBus needs:
        // the scan just reads a register and does not hand the new address to the library.
        EError result = probe();
        // A module that answers at none of the rescanned addresses ends the check:
        // a flaky bus must not keep the scan going for ever.
        for (int rescans = 0; result == 505 && rescans < kMaxAddressRescans && AutoScanI2CAddress(); ++rescans) {
            result = probe();
        }
        if (result == ESuccess) return;
        RecordError(errors, ROVINDEL_ERR_CONFIG_TARGET, 1, "Auto detect I2C address fail\n");
        WriteErrorText(errors, ROVINDEL_ERR_CONFIG_TARGET,
                       "Function : %s\nConfigI2CReg fail\n\ttarget:%d \n\tpullups:%d \n\tspeed:%d \n\tattention:%d "
                       "\n\ttimeout:%d\n",
                       "RMIFuncs::ConfirmCommunication", settings.active.target, settings.active.pullUps,
                       settings.speed, settings.active.attention, static_cast<int>(settings.callTimeoutMs));
        throw ROVINDEL_ERR_CONFIG_TARGET;
    }
    if (protocol == kProtocolSpi) {
        // Turns an exception into false, so that a failed read of the table counts as a mode that
        // does not fit and the mode scan gets its turn.
        auto pdtAnswers = [this]() {
            try {
                WritePageSelect(0);
                ReadPageDescriptionTable(false);
                return f01.found();
            } catch (ERovindelError) {
                return false;
            }
        };
        if (!pdtAnswers() && !AutoScanSPIMode()) {
            OutputMessage(callbacks, "AutoScanSPIMode Fail\n");
            CheckRequiredPdt();
        }
        return;
    }
    platform::Sleep(kProbeSettleMs);
}

// Each trial address is written to settings.active.address, because ReadRegister and HidInitialize
// take it from there. The one that answers stays; if none does, the original is put back.
bool RMIFuncs::AutoScanI2CAddress() {
    const int32_t original = settings.active.address;
    auto answers = [this](uint8_t address) {
        settings.active.address = address;
        if (settings.active.protocol == kProtocolHidOverI2c) return HidInitialize(1000) == ESuccess;
        uint8_t page = 0;
        return ReadRegister(kPageSelectRegister, &page, 1) == ESuccess;
    };
    // Candidates come first because the sweep is slow: 0x08 to 0x77 makes 112 addresses, and
    // ReadRegister tries an unacknowledged one ten times, up to 1120 calls.
    for (uint8_t address : i2cCandidates) {
        if (answers(address)) return true;
    }
    // The sweep leaves out the reserved addresses (general call, start byte, bus
    // extensions): a probe writes a register address, which a general call would
    // hand to every device on the bus.
    for (uint8_t address = 0x08; address < 0x78; ++address) {
        if (answers(address)) {
            OutputMessage(callbacks, "Find I2C Address 0x%02X by Auto-Scan\n", address);
            return true;
        }
    }
    settings.active.address = original;
    return false;
}

// Tries SPI modes 1, 2 and 3 by configuring the bus for each and reading the page description
// table. A mode that does not fit shows as an exception or as a table without f01, and both lead
// on to the next mode.
bool RMIFuncs::AutoScanSPIMode() {
    for (int32_t mode : {1, 2, 3}) {
        settings.active.address = mode;
        try {
            ApplyCommunicationDetails();
            WritePageSelect(0);
            ReadPageDescriptionTable(false);
        } catch (ERovindelError) {
            continue;
        }
        if (f01.found()) {
            OutputMessage(callbacks, "Find SPI mode : 0x%X\n", static_cast<unsigned>(mode));
            return true;
        }
    }
    return false;
}

void RMIFuncs::ResetDevice() {
    const int32_t protocol = settings.active.protocol;
    // USB without a slave is reset by writing 0x0E to the flash command register; in the other
    // cases 0x01 goes to the device command register.
    const bool viaFlash = protocol == kProtocolUsb && !slave;
    const uint16_t address = viaFlash ? registers.flashCommand : registers.deviceCommand;
    const uint8_t value = viaFlash ? 0x0E : 0x01;
    // Judged further down and not at once, because what the result means depends on the protocol
    // and on in-system use.
    const EError result = WriteRegister(address, &value, 1);
    if (protocol == kProtocolTouchpadDriver) {
        platform::Sleep(kTouchpadSettleMs);
        if (tplx().SetTargetOptionAsUInteger32 != nullptr) {
            tplx().SetTargetOptionAsUInteger32(handle, static_cast<uint16_t>(settings.active.target),
                                               kOptionTouchpadBackend, 1, settings.callTimeoutMs);
        }
    }
    // PS/2 needs two more steps after the write: the reset acknowledgement is collected, then the
    // RMI backdoor is entered again. The method returns here, so the in-system rule at the end
    // does not apply to PS/2.
    if (protocol == kProtocolPs2) {
        // A device that resets at once may not acknowledge the last bytes of the write.
        if (result != EErrorReadTimeout && result != EErrorResponsePacket) {
            RecordTplxError(errors, result,
                            "Function : %s\nWriteRegister uResetAddress(0x%X), \n\tdata:0x%X \n\tlength:%d\n",
                            "RMIFuncs::ResetDevice", address, value, 1);
        }
        RecordTplxError(errors, Ps2ResetAcknowledgement(), "Function : %s\nPS/2 reset acknowledgement fail\n",
                        "RMIFuncs::ResetDevice");
        RecordTplxError(errors, PS2EnterRMIBackdoor(), "Function : %s\nPS2EnterRMIBackdoor fail\n",
                        "RMIFuncs::ResetDevice");
        return;
    }
    // In-system the module may drop off the bus while it resets: the write's answer means nothing.
    if (!settings.inSystem) {
        RecordTplxError(errors, result, "Function : %s\nWriteRegister uResetAddress(0x%X), \n\tdata:0x%X \n\tlength:%d\n",
                        "RMIFuncs::ResetDevice", address, value, 1);
    }
}

// Waits until a module that was reset or powered on is up again, judged by its attention pulses.
// pulses ends as 2 when the module reported itself or pulsed twice, as 1 when one pulse without a
// cause was all that came, and as 0 when the line stayed quiet.
void RMIFuncs::WaitAfterReset() {
    const uint64_t start = platform::TickCount64();
    platform::Sleep(5);
    // With no line to watch, a fixed wait of 1005 ms in all has to do.
    if (settings.active.attention == 0) {
        platform::Sleep(1000);
        return;
    }
    // A USB module may leave the bus at its reset and come back at another
    // path: the device is opened where the module is now before it is read.
    if (settings.inSystem) HidInitialize(settings.resetAttentionTimeoutMs);
    // start was taken before HidInitialize, so the time spent on reopening counts against the 2000
    // ms. The comparison keeps the unsigned difference from wrapping: after 1300 ms 700 are left,
    // after 2100 none.
    auto left = [start]() {
        const uint64_t spent = Since(start);
        return spent >= kResetWindowMs ? 0u : static_cast<uint32_t>(kResetWindowMs - spent);
    };
    int pulses = 0;
    if (IsAttentionAsserted()) {
        pulses = 1;
    } else {
        while (pulses == 0 && left() > 0) {
            // Waits in slices of at most 1000 ms, so a quiet line takes at least two rounds unless
            // the reopening has already used up part of the window.
            if (attention.WaitAsserted(std::min(kResetPulseMs, left())) == 0) pulses = 1;
        }
    }
    if (pulses == 1) {
        // A module holds attention until its interrupt status is read: read it, as
        // every attention wait does. A cause in it is the module's report that it
        // came up; a pulse without one (its bootloader's) is followed by another.
        const uint8_t status = ReadDeviceIntStatus();
        // A nonzero status settles it. Otherwise the second pulse gets what is left of the window;
        // if none comes, pulses stays 1 and 100 ms are added below.
        if (status != 0 || (left() > 0 && attention.WaitAsserted(left()) == 0)) pulses = 2;
    }
    // A missing pulse is an error for PS/2. The other protocols go over to polling, and
    // DecideBulkTransfer then turns bulk off because attention is 0.
    if (pulses == 0) {
        if (settings.active.protocol == kProtocolPs2) Fail(ROVINDEL_ERR_RESET_TIMEOUT);
        OutputMessage(callbacks, "[Warning] Timeout waiting for attn asserted after reset command or power-on "
                                 "response.\n");
        OutputMessage(callbacks, " - Into polling mode. Please check the attention setting.\n");
        settings.active.attention = 0;
        attention.SetMode(0);
        DecideBulkTransfer();
        platform::Sleep(1000);
        return;
    }
    if (pulses < 2) platform::Sleep(100);
    if (hasBusSelectRegister && Since(start) < kBusSelectCheckSettleMs) {
        platform::Sleep(static_cast<uint32_t>(kBusSelectCheckSettleMs - Since(start)));
    }
}

// Follows the change from the original bootloader to the new one by attention pulses: the first
// pulse and its release belong to the original, the second to the new one. No pulse at all is an
// error, while a single one is accepted after a short settling time.
void RMIFuncs::WaitAfterBllReset() {
    // Settings of 3000 and 1000 ms give 4500 in all. When polling, the whole of it is slept, since
    // nothing tells that the module is ready earlier.
    const uint32_t total = settings.bootloaderAttentionTimeoutMs + settings.resetAttentionTimeoutMs + 500;
    if (settings.active.attention == 0) {
        OutputMessage(callbacks, "\tPolling mode, simply wait attn (timeout %d ms)\n", static_cast<int>(total));
        platform::Sleep(total);
        return;
    }
    const uint64_t start = platform::TickCount64();
    // One budget covers both pulses: of 4500 ms, a first pulse dealt with by 1200 leaves 3300 for
    // the second.
    auto left = [&]() {
        const uint64_t spent = Since(start);
        return spent >= total ? 0u : static_cast<uint32_t>(total - spent);
    };
    int pulses = 0;
    uint64_t leftOriginal = 0;
    // A line that is already asserted counts as the original bootloader's pulse, so the loop below
    // has only the second one to wait for.
    if (IsAttentionAsserted()) {
        OutputMessage(callbacks,
                      "-- ATTN asserted (fail) - back in original BL                            \n(Attention is "
                      "already asserted, Reflash already missed the attention on entry to BL)\n");
        if (attention.WaitDeasserted(settings.attentionDeassertTimeoutMs) != 0) {
            OutputMessage(callbacks,
                          "-- ATTN deasserted (fail)- exitting original BL                              \n(It "
                          "means fw CRC check fail, OR attention is already deasserted)\n");
        } else {
            OutputMessage(callbacks, "-- ATTN deasserted - exitting original BL\n");
        }
        leftOriginal = platform::TickCount64();
        pulses = 1;
    }
    while (pulses < 2 && left() > 0) {
        // A timeout ends the loop with what was counted so far: 0 fails below, 1 goes on after 100
        // ms.
        if (attention.WaitAsserted(left()) != 0) break;
        if (pulses == 0) {
            OutputMessage(callbacks, "-- ATTN asserted - back in original BL\n");
            if (attention.WaitDeasserted(settings.attentionDeassertTimeoutMs) != 0) {
                OutputMessage(callbacks,
                              "-- ATTN deasserted (fail) - exitting original BL                               \nFW "
                              "CRC check fail, bootloader will not jump to bootloader loader(BLL))\n");
                // With the line still held no jump to the new bootloader is expected, so the
                // remaining time is not spent and the method returns without raising an error.
                return;
            }
            OutputMessage(callbacks, "-- ATTN deasserted - exitting original BL\n");
            leftOriginal = platform::TickCount64();
            pulses = 1;
        } else {
            OutputMessage(callbacks, "-- ATTN asserted - entered new BL\n");
            // Measured from the release of the original bootloader's pulse: a release at 1200 ms
            // and a new pulse at 3700 show as 2.500.
            OutputMessage(callbacks, "-- Total time to run BLL : %6.3f second\n",
                          static_cast<double>(Since(leftOriginal)) / 1000.0);
            pulses = 2;
        }
    }
    if (pulses == 0) Fail(ROVINDEL_ERR_RESET_TIMEOUT);
    if (pulses < 2) platform::Sleep(100);
    if (hasBusSelectRegister && Since(start) < kBusSelectCheckSettleMs) {
        platform::Sleep(static_cast<uint32_t>(kBusSelectCheckSettleMs - Since(start)));
    }
}

}  // namespace rovindel
