// The transport's register access, bus configuration, block-transfer choice and
// power switching over the bound device library.
#include <cstdarg>

#include "platform/threads/clock.h"
#include "rovindel/engine/format.h"
#include "rovindel/transport/rmi_funcs.h"
#include "rovindel/transport/settings.h"
#include "rovindel/transport/rmi_registers.h"

namespace rovindel {

namespace {

constexpr uint32_t kRegisterTries = 10;
constexpr uint32_t kPs2PostPowerOnDelayMs = 750;
constexpr uint32_t kTddiGpio = 0x8000;
constexpr uint32_t kTddiGpioConfig = 0x9000;
constexpr uint32_t kTddiStepMs = 25;
constexpr uint16_t kBridgeHbx03 = 17, kBridgeHbx04 = 18;
constexpr uint32_t kBulkBytes = 52;

// Results worth another try: the bus did not acknowledge or lost arbitration,
// and 104.
bool Retried(EError result) {
    return result == 505 || result == 104 || result == 506;
}

// A handle can be missing in two ways: null, or the library's own invalid value.
bool IsOpenHandle(TplxHandle handle) {
    return handle != nullptr && handle != TPLX_INVALID_HANDLE;
}

// The register address as the module takes it.
uint16_t BusRegister(int32_t protocol, uint16_t address, bool read) {
    // SPI and USB carry the direction in bit 15: register 0x0114 goes out as 0x8114 for a read and
    // as 0x0114 for a write. The next group sends just the low byte, 0x14, so the page has to be
    // chosen beforehand through the page-select register. Other protocols get the full 16 bits.
    switch (protocol) {
        case kProtocolSpi:
        case kProtocolUsb:
            return read ? static_cast<uint16_t>(address | 0x8000) : static_cast<uint16_t>(address & 0x7FFF);
        case kProtocolI2c:
        case kProtocolHidOverUsb:
        case kProtocolTouchpadDriver:
            return static_cast<uint16_t>(address & 0xFF);
        default:
            return address;
    }
}

}  // namespace

// Records the error and then throws, so it does not return. PowerOn relies on that when it goes on
// to call function pointers it has just tested for null. format may be null for a code without a
// text.
void RMIFuncs::Fail(uint32_t code, const char* format, ...) {
    if (format != nullptr) {
        va_list arguments;
        va_start(arguments, format);
        RecordErrorV(errors, code, 1, format, arguments);
        va_end(arguments);
    } else {
        RecordError(errors, code, 1, nullptr);
    }
    // The cast matters: a handler for ERovindelError, as in AutoScanSPIMode, would not catch a
    // thrown uint32_t.
    throw static_cast<ERovindelError>(code);
}

// Returns the library's result without recording it, so that callers can judge it themselves: the
// polling loop lives with some failures and the address scan expects them.
EError RMIFuncs::ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length) {
    const int32_t protocol = settings.active.protocol;
    const TplxFunctions& f = tplx();
    if (!IsOpenHandle(handle)) return EErrorInvalidHandle;
    // PS/2 carries the low address byte; the page goes through the page-select register.
    if (protocol == kProtocolPs2) return Ps2ReadRegister(static_cast<uint8_t>(address & 0xFF), buffer, length);
    if (f.ReadRegister8Data == nullptr) return EErrorNotImplemented;
    const uint16_t bus = static_cast<uint16_t>(settings.active.address & 0xFF);
    const uint16_t reg = BusRegister(protocol, address, true);
    EError result = ESuccess;
    // Up to ten tries without a pause, ending at the first result that Retried does not name. A
    // lasting 505 is returned after the tenth.
    for (uint32_t attempt = 0; attempt < kRegisterTries; ++attempt) {
        // Clears what a failed try may have left in the first byte. The length test keeps a read
        // of zero bytes from touching the buffer.
        if (attempt > 0 && length > 0) buffer[0] = 0;
        uint32_t count = 0;
        result = f.ReadRegister8Data(handle, static_cast<uint16_t>(settings.active.target), bus, reg, buffer, length,
                                     &count, settings.callTimeoutMs);
        if (!Retried(result)) break;
    }
    return result;
}

// Works like ReadRegister, with the write form of the register address. Each retry sends the data
// again from its first byte, so a register may see the same write more than once.
EError RMIFuncs::WriteRegister(uint16_t address, const uint8_t* data, uint32_t length) {
    const int32_t protocol = settings.active.protocol;
    const TplxFunctions& f = tplx();
    if (!IsOpenHandle(handle)) return EErrorInvalidHandle;
    if (protocol == kProtocolPs2) return Ps2WriteRegister(static_cast<uint8_t>(address & 0xFF), data, length);
    if (f.WriteRegister8Data == nullptr) return EErrorNotImplemented;
    const uint16_t bus = static_cast<uint16_t>(settings.active.address & 0xFF);
    const uint16_t reg = BusRegister(protocol, address, false);
    EError result = ESuccess;
    for (uint32_t attempt = 0; attempt < kRegisterTries; ++attempt) {
        uint32_t count = 0;
        // The library's parameter is not const, hence the cast.
        result = f.WriteRegister8Data(handle, static_cast<uint16_t>(settings.active.target), bus, reg,
                                      const_cast<uint8_t*>(data), length, &count, settings.callTimeoutMs);
        if (!Retried(result)) break;
    }
    return result;
}

uint8_t RMIFuncs::ReadPageSelect() {
    uint8_t page = 0;
    EError result = ReadRegister(kPageSelectRegister, &page, 1);
    RecordTplxError(errors, result, "Function : %s\nReadRegister\n\tRmiAdress:%d \n\tlength:%d\n",
                    "RMIFuncs::ReadPageSelect", kPageSelectRegister, 1);
    return page;
}

void RMIFuncs::WritePageSelect(uint8_t page) {
    EError result = WriteRegister(kPageSelectRegister, &page, 1);
    RecordTplxError(errors, result, "Function : %s\nWriteRegister\n\tRmiAdress:%d \n\tdata:0x%X \n\tlength:%d\n",
                    "RMIFuncs::WritePageSelect", kPageSelectRegister, page, 1);
}

// Lays the given fields of override over active and tells whether a value really changed, which
// lets ApplyCommunicationRecord skip a needless set-up. Protocol and target are not merged, and
// address and slave select are looked at only for protocols that use them.
bool RMIFuncs::MergeCommunicationDetails(CommunicationDetails& active, const CommunicationDetails& override) {
    bool changed = false;
    auto take = [&changed](int32_t& field, int32_t value, bool given) {
        if (given && field != value) {
            field = value;
            changed = true;
        }
    };
    take(active.attention, override.attention, override.attention != kNotGiven);
    take(active.pullUps, override.pullUps, override.pullUps != kNotGiven);
    const int32_t protocol = active.protocol;
    if (UsesBusAddress(protocol)) {
        const int32_t address = override.address & 0xFF;
        // Only the low byte counts and 0 stands for no address: 0x120 is taken as 0x20, while
        // 0x100 leaves the active address as it was.
        take(active.address, address, address != 0);
    } else if (protocol == kProtocolSpi || protocol == kProtocolUsb) {
        // Here 0 is a real value, SPI mode 0, so kNotGiven alone is passed over.
        take(active.address, override.address, override.address != kNotGiven);
        take(active.slaveSelect, override.slaveSelect, override.slaveSelect != kNotGiven);
    }
    return changed;
}

// Hands settings.active to the device library through the configuration call of its protocol, then
// sleeps for the power-on delay. A function the library does not have counts as
// EErrorNotImplemented. Whoever changes active has to call this again, as WaitForAttention and
// AutoScanSPIMode do, or the library keeps the old set-up.
void RMIFuncs::ApplyCommunicationDetails() {
    CommunicationDetails& a = settings.active;
    const TplxFunctions& f = tplx();
    // Without a line callback nothing would move the attention events and a wait on them could run
    // to its timeout, so attention is switched off before the mode is passed on.
    if (!lineCallbackRegistered) a.attention = 0;
    attention.SetMode(a.attention);
    // The library learns only whether attention is used; which level counts as asserted is settled
    // in AttentionState.
    const EAttention mode = a.attention != 0 ? eAttentionHighLow : eAttentionNone;
    const uint16_t target = static_cast<uint16_t>(a.target);
    const uint32_t timeout = settings.callTimeoutMs;
    // The record holds nonzero for pull-ups on; the device library takes 0 for on.
    const EPullups pullUps = a.pullUps > 0 ? ePullupsOn : ePullupsOff;
    const char* kWhere = "RMIFuncs::ApplyCommunicationDetails";
    EError result = ESuccess;
    const char* trace = nullptr;
    switch (a.protocol) {
        case kProtocolI2c:
            result = f.ConfigI2CRegEx2 ? f.ConfigI2CRegEx2(handle, target, eRmiAddress8Bit, pullUps, pullUps,
                                                           static_cast<EI2CSpeed>(settings.speed), mode, timeout)
                                       : EErrorNotImplemented;
            trace = "Function : %s\nConfigI2CReg fail";
            break;
        case kProtocolSpi:
        case kProtocolUsb:
            result = f.ConfigSpiRmi ? f.ConfigSpiRmi(handle, target, static_cast<ERmiAddress>(settings.addressSize),
                                                     eModuleModeSlave, pullUps,
                                                     static_cast<ESlaveSelect>(a.slaveSelect), settings.spiByteDelay,
                                                     static_cast<uint32_t>(settings.speed),
                                                     static_cast<uint32_t>(a.address), mode, timeout)
                                    : EErrorNotImplemented;
            trace = "Function : %s\nConfigSPIReg fail";
            break;
        case kProtocolPs2:
            result = f.ConfigPs2 ? f.ConfigPs2(handle, target, false, timeout) : EErrorNotImplemented;
            trace = "Function : %s\nConfigPS2 fail";
            break;
        case kProtocolSmbus:
            result = f.ConfigRmiOverSMBus
                         ? f.ConfigRmiOverSMBus(handle, target, pullUps, static_cast<EI2CSpeed>(settings.speed), timeout)
                         : EErrorNotImplemented;
            trace = "Function : %s\nConfigI2CReg fail";
            break;
        case kProtocolNative:
            result = f.ConfigRmiNative ? f.ConfigRmiNative(handle, target, mode, timeout) : EErrorNotImplemented;
            trace = "Function : %s\nConfigI2CReg fail";
            break;
        case kProtocolHidOverI2c:
            result = f.ConfigHidOverI2C ? f.ConfigHidOverI2C(handle, target, eRmiAddress16Bit, pullUps, pullUps,
                                                             static_cast<EI2CSpeed>(settings.speed), mode, timeout)
                                        : EErrorNotImplemented;
            trace = "Function : %s\nConfigHidOverI2C fail";
            break;
        case kProtocolHidOverUsb:
            result = f.ConfigHidOverUsb ? f.ConfigHidOverUsb(handle, mode, timeout) : EErrorNotImplemented;
            trace = "Function : %s\nConfigHidOverUsb fail";
            break;
        case kProtocolTouchpadDriver:
            // There is no bus to configure here. Selecting page 0 gives the low-byte register
            // addresses of this protocol a known page.
            WritePageSelect(0);
            break;
        default:
            break;
    }
    // Each case that can change result also sets trace, so trace is not null here.
    if (result != ESuccess) RecordTplxError(errors, result, trace, kWhere);
    busConfigured = true;
    uint32_t wait = settings.postPowerOnDelayMs;
    // PS/2 without a given delay waits 750 ms; a given one is used as it is, 0 included. The sleep
    // is part of each call, not just of those after a power-on.
    if (a.protocol == kProtocolPs2 && !settings.postPowerOnDelayGiven) wait = kPs2PostPowerOnDelayMs;
    platform::Sleep(wait);
}

// Merges a record into the active settings, configures the bus and then works out what depends on
// it: bulk transfer, the progress interval and the transaction object. With force the set-up is
// done even if the merge changed nothing, which ConfigureForPowerUp needs after the power was
// cycled.
void RMIFuncs::ApplyCommunicationRecord(const CommunicationDetails& override, bool force) {
    // This copy is the way back if the merged values do not work.
    const CommunicationDetails kept = settings.active;
    const bool changed = MergeCommunicationDetails(settings.active, override);
    if (!force && !changed) return;
    ApplyCommunicationDetails();
    if (settings.active.protocol == kProtocolI2c) {
        uint8_t page = 0;
        EError result = ReadRegister(0xFF, &page, 1);
        // Falls back only when the merge changed something, since kept would otherwise be the same
        // configuration again. A 505 is not held against the record, because ConfirmCommunication
        // can still search for another address.
        if (result != ESuccess && result != 505 && changed) {
            OutputMessage(callbacks, "Communication fail, use parameter which are not overrided by command line\n");
            settings.active = kept;
            ApplyCommunicationDetails();
        }
    }
    // Has to come before the interval is worked out, which depends on settings.bulk.
    DecideBulkTransfer();
    const int32_t protocol = settings.active.protocol;
    if (protocol == kProtocolPs2) {
        settings.progressInterval = 1;
    } else {
        // The base is 10 with attention and 1 without. Bulk multiplies it: 10 with 3 blocks per
        // transaction gives 30.
        uint32_t interval = settings.active.attention != 0 ? 10 : 1;
        if (settings.bulk) interval *= settings.firmwareBlocksPerTransaction;
        settings.progressInterval = interval;
        const TplxFunctions& f = tplx();
        // Created once and then reused, while the set-up further down runs on each call so that it
        // follows the current protocol, target and timeout.
        if (f.RmiTransactionNew != nullptr && transaction == nullptr && IsOpenHandle(handle)) {
            transaction = f.RmiTransactionNew(handle);
        }
        // A new transaction is set up at once: its library defaults need not match this bus.
        if (transaction != nullptr) {
            const uint32_t flags = protocol == kProtocolI2c || protocol == kProtocolSmbus ? 6 : 4;
            transaction->Setup(flags, static_cast<uint16_t>(settings.active.target), 0xFFFF, 0xFFFF,
                               settings.callTimeoutMs);
        }
    }
}

void RMIFuncs::DecideBulkTransfer() {
    if (!settings.bulk) {
        // Bulk that is already on keeps its own size. Otherwise 52 bytes are set for the two
        // bridge ids and for protocol 1.16 and up: 1.15 does not qualify, 1.16 and 2.0 do.
        if (identity.bridgeId == kBridgeHbx03 || identity.bridgeId == kBridgeHbx04) {
            SetBulkBytes(settings, kBulkBytes);
        } else if (identity.protocolMajor > 1 || (identity.protocolMajor == 1 && identity.protocolMinor >= 16)) {
            SetBulkBytes(settings, kBulkBytes);
        }
    }
    const int32_t protocol = settings.active.protocol;
    // From here on bulk can only be switched off, even if it was chosen by an option. It needs
    // attention, I2C or HID over I2C, and a library major of at least 2 with a build above 32;
    // build 32 itself is too low.
    if (settings.active.attention == 0) settings.bulk = false;
    if (protocol != kProtocolI2c && protocol != kProtocolHidOverI2c) settings.bulk = false;
    if (!(identity.libraryMajor >= 2 && identity.libraryBuild > 32)) settings.bulk = false;
    if (settings.bulk) OutputMessage(callbacks, "Enable Bulk blocks in transaction\n");
}

// Switches the supplies on in one of three ways: the stepped TDDI sequence when powerSequence is
// 1, PowerOnEx on bridge 18, or PowerOnVoltage. The native protocol has no supplies switched here.
void RMIFuncs::PowerOn() {
    const TplxFunctions& f = tplx();
    const int32_t protocol = settings.active.protocol;
    if (protocol == kProtocolNative) return;
    const uint16_t target = static_cast<uint16_t>(settings.active.target);
    const uint32_t timeout = settings.callTimeoutMs;
    if (settings.powerSequence == 1) {
        DebugTrace("Reflash - Power On TDDI\n");
        // All conditions are tested before the first GPIO or power call, so a refusal leaves the
        // supplies as they were.
        if (identity.bridgeId != kBridgeHbx04) {
            Fail(ROVINDEL_ERR_BRIDGE_UNSUPPORTED, "Hbx id 0x%02X does not support TDDI power sequence.\n",
                 identity.bridgeId);
        }
        if (f.GpioConfigure == nullptr) Fail(ROVINDEL_ERR_NO_GPIO, "Unable to load \"Tplx_GpioConfigure\" function\n");
        if (f.GpioRead == nullptr) Fail(ROVINDEL_ERR_NO_GPIO, "Unable to load \"Tplx_GpioRead\" function\n");
        if (f.GpioWrite == nullptr) Fail(ROVINDEL_ERR_NO_GPIO, "Unable to load \"Tplx_GpioWrite\" function\n");
        if (f.PowerOnEx == nullptr) Fail(ROVINDEL_ERR_NO_POWER_ON_EX);
        RecordTplxError(errors, f.GpioConfigure(handle, 0, kTddiGpio, 0, 0, kTddiGpioConfig, 0, 0, 0, timeout),
                        "Can't configure gpio.\n");
        // The order of these calls is the sequence itself. The GPIO is written 0 before power
        // comes on, the first PowerOnEx keeps vio at 0, the second one adds vio 25 ms later, and
        // after another 25 ms the GPIO is written 1.
        RecordTplxError(errors, f.GpioWrite(handle, 0, kTddiGpio, 0, timeout), "Can't write gpio.\n");
        RecordTplxError(errors, f.PowerOnEx(handle, target, settings.vdd, 0, settings.vled, settings.vtx, timeout),
                        "Can't power on device.\n");
        platform::Sleep(kTddiStepMs);
        RecordTplxError(errors,
                        f.PowerOnEx(handle, target, settings.vdd, settings.vio, settings.vled, settings.vtx, timeout),
                        "Can't power on device.\n");
        platform::Sleep(kTddiStepMs);
        RecordTplxError(errors, f.GpioWrite(handle, 0, kTddiGpio, kTddiGpio, timeout), "Can't write gpio.\n");
        tddiPowered = true;
        return;
    }
    EError result = ESuccess;
    // PowerOnEx is the call that takes vtx. On the other path a nonzero vtx is reported and left
    // out, and power-on goes ahead with the remaining three voltages.
    if (identity.bridgeId == kBridgeHbx04 && f.PowerOnEx != nullptr) {
        result = f.PowerOnEx(handle, target, settings.vdd, settings.vio, settings.vled, settings.vtx, timeout);
    } else {
        if (settings.vtx != 0) {
            OutputMessage(callbacks, "Hbx id 0x%X or TplxApi %d.%d.%d does not support vtx setting\n",
                          identity.bridgeId, static_cast<int>(identity.libraryMajor),
                          static_cast<int>(identity.libraryMinor), static_cast<int>(identity.libraryBuild));
        }
        result = f.PowerOnVoltage ? f.PowerOnVoltage(handle, target, settings.vdd, settings.vio, settings.vled, timeout)
                                  : EErrorNotImplemented;
    }
    // The HID library opens the device at power-on and answers a device that
    // another program holds unshared (AllowDeviceShare=0) with a general error.
    const bool heldElsewhere = libraryIndex_ == kHidLibrary && result == EErrorGeneralError;
    RecordTplxError(errors, result, "Error power on sensor.\n%s",
                    heldElsewhere ? "The device is in use by another program, or it could not be opened.\n" : "");
}

}  // namespace rovindel
