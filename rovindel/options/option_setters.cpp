// The four option setters of the reflash object. Each identifier belongs to
// one setter (or to both numeric ones); the unsigned and signed setters hand
// an identifier they do not take to each other once.
#include <cstdio>
#include <cstring>

#include "rovindel/interface/rovindel_object.h"

namespace rovindel {

namespace {

// Both ends are included: 0 to 3 admits 0 and 3.
bool InRange(int value, int low, int high) {
    return value >= low && value <= high;
}

// A pull-up option value (0 on, 1 off, -1 not given) as a record holds it.
int32_t PullUpsEnabled(int32_t value) {
    // Passed through so that MergeCommunicationDetails still sees an option that was not given;
    // without this line -1 would come out as 0, pull-ups off.
    if (value == kNotGiven) return kNotGiven;
    return value == 0 ? 1 : 0;
}

}  // namespace

uint32_t CRovindel::SetProtocol(int32_t protocol) {
    // The first protocol accepted stays, and later calls succeed without touching the settings.
    // That lets I2C_ADDRESS_BOOTLOADER follow I2C_ADDRESS_UI: running SetPhysicalProtocol again
    // would reset the address just stored.
    if (protocolFixed_) return ROVINDEL_SUCCESS;
    // Tests protocol_, the last value given as PHYSICAL_PROTOCOL, and not the argument, so an
    // implied protocol is refused too while that value is unknown. protocolFixed_ stays false in
    // that case, and a defined PHYSICAL_PROTOCOL can still follow.
    if (!IsDefinedProtocol(protocol_)) {
        // Reported, not only recorded: a bus option set after an unknown
        // protocol would otherwise seem to have worked.
        return Refuse(ROVINDEL_ERR_UNDEFINED_PROTOCOL);
    }
    SetPhysicalProtocol(flash_->settings, protocol);
    flash_->chosenProtocol = protocol;
    protocolFixed_ = true;
    return ROVINDEL_SUCCESS;
}

// handedOver is true when SetInt did not know the identifier and passed it on; a first call from
// outside the pair has it false.
uint32_t CRovindel::SetUint(unsigned id, unsigned value, bool handedOver) {
    TransportSettings& s = flash_->settings;
    switch (id) {
        case VOLTAGE_VDD: s.vdd = value; break;
        case VOLTAGE_VIO: s.vio = value; break;
        case VOLTAGE_VLED: s.vled = value; break;
        case VOLTAGE_VTX: s.vtx = value; break;
        case SPI_BYTEDELAY: s.spiByteDelay = value; break;
        case PREPOWERON_DELAY: s.prePowerOnDelayMs = value; break;
        case POSTPOWERON_DELAY:
            s.postPowerOnDelayMs = value;
            // Notes that a delay was given, whatever its value: with an explicit 0,
            // ApplyCommunicationDetails does not put the 750 ms PS/2 default in its place.
            s.postPowerOnDelayGiven = true;
            break;
        case ERASE_TIMEOUT: eraseTimeoutMs_ = value; break;
        case BL_REFLASH_ATTN_TIMEOUT: s.bootloaderAttentionTimeoutMs = value; break;
        case RESET_ATTN_TIMEOUT: s.resetAttentionTimeoutMs = value; break;
        case RESET_DELAY: s.resetDelayMs = value; break;
        case ERASE_DELAY: s.eraseDelayMs = value; break;
        default:
            // An identifier that neither numeric setter takes goes from the first to the second
            // with handedOver true and is refused there. Without the flag the two would call each
            // other without end.
            if (handedOver) return Refuse(ROVINDEL_ERR_OPTION_UNSUPPORTED);
            // The cast keeps the bits, so 0xFFFFFFFF arrives in SetInt as -1.
            return SetInt(id, static_cast<int>(value), true);
    }
    return ROVINDEL_SUCCESS;
}

uint32_t CRovindel::SetInt(unsigned id, int value, bool handedOver) {
    TransportSettings& s = flash_->settings;
    // Options that imply a protocol fix it first, so the value stored after
    // survives the protocol's reset of the record addresses.
    auto implying = [&](int32_t protocol, auto store) -> uint32_t {
        // The store runs only once the protocol is accepted, so a refused option leaves the record
        // unchanged. It also runs when the protocol was fixed earlier, since SetProtocol reports
        // success then.
        uint32_t result = SetProtocol(protocol);
        if (result != ROVINDEL_SUCCESS) return result;
        store();
        return ROVINDEL_SUCCESS;
    };
    switch (id) {
        case PHYSICAL_PROTOCOL:
            // Stored before the call because SetProtocol tests protocol_; in the other order the
            // previous value would decide.
            protocol_ = value;
            return SetProtocol(value);
        case VOLTAGE_VDD: s.vdd = static_cast<uint32_t>(value); break;
        case VOLTAGE_VIO: s.vio = static_cast<uint32_t>(value); break;
        case VOLTAGE_VLED: s.vled = static_cast<uint32_t>(value); break;
        case VOLTAGE_VTX: s.vtx = static_cast<uint32_t>(value); break;
        case VOLTAGE_BSR:
            // A bus-select register value, or 0xFFFF for every MCU.
            if (!InRange(value, 0, 0xFF) && value != 0xFFFF) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
            s.ui.busSelect = s.bootloader.busSelect = value;
            s.mcuIndex = value;
            break;
        case TARGET:
            s.ui.target = s.bootloader.target = value;
            s.target = value;
            break;
        case ROVINDEL_OPTIONS_ATTENTION_UI: s.ui.attention = value; break;
        case ROVINDEL_OPTIONS_ATTENTION_BOOTLOADER: s.bootloader.attention = value; break;
        case ROVINDEL_OPTIONS_ATTENTION_LOCKDOWN: s.lockdown.attention = value; break;
        // The options say 0 for pull-ups on; the records hold nonzero for on.
        case PULLUP_UI: s.ui.pullUps = PullUpsEnabled(value); break;
        case PULLUP_BOOTLOADER: s.bootloader.pullUps = PullUpsEnabled(value); break;
        case PULLUP_LOCKDOWN: s.lockdown.pullUps = PullUpsEnabled(value); break;
        case I2C_ADDRESS_UI: return implying(kProtocolI2c, [&] { s.ui.address = value; });
        case I2C_ADDRESS_BOOTLOADER: return implying(kProtocolI2c, [&] { s.bootloader.address = value; });
        case I2C_ADDRESS_LOCKDOWN: return implying(kProtocolI2c, [&] { s.lockdown.address = value; });
        // The speed is one value for the whole transport, while addresses are kept per record.
        case I2C_SPEED: return implying(kProtocolI2c, [&] { s.speed = value; });
        // SPI has no device address, so the record's address field holds the SPI mode, which
        // ApplyCommunicationDetails hands to ConfigSpiRmi.
        case SPI_MODE_UI: return implying(kProtocolSpi, [&] { s.ui.address = value; });
        case SPI_MODE_BOOTLOADER: return implying(kProtocolSpi, [&] { s.bootloader.address = value; });
        case SPI_MODE_LOCKDOWN: return implying(kProtocolSpi, [&] { s.lockdown.address = value; });
        case SPI_SSB_UI: return implying(kProtocolSpi, [&] { s.ui.slaveSelect = value; });
        case SPI_SSB_BOOTLOADER: return implying(kProtocolSpi, [&] { s.bootloader.slaveSelect = value; });
        case SPI_BITRATE: return implying(kProtocolSpi, [&] { s.speed = value; });
        case SMBUS_ADDRESS_UI: return implying(kProtocolSmbus, [&] { s.ui.address = value; });
        case SMBUS_ADDRESS_BOOTLOADER: return implying(kProtocolSmbus, [&] { s.bootloader.address = value; });
        case SMBUS_SPEED: return implying(kProtocolSmbus, [&] { s.speed = value; });
        case HIDI2C_ADDRESS_UI: return implying(kProtocolHidOverI2c, [&] { s.ui.address = value; });
        case HIDI2C_ADDRESS_BOOTLOADER:
            return implying(kProtocolHidOverI2c, [&] { s.bootloader.address = value; });
        case SERIAL_NUMBER: {
            // Room enough for a 32-bit int: -2147483648 takes 11 characters and the terminator.
            char text[32];
            std::snprintf(text, sizeof text, "%d", value);
            flash_->serialNumber = text;
            break;
        }
        case ROVINDEL_OPTIONS_BULK_BLOCK:
            // No block per transaction would leave nothing to transfer and no
            // progress interval.
            if (value <= 0) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
            // The test above also protects this cast: -1 would become 4294967295 blocks.
            SetBulkBlocks(s, static_cast<uint32_t>(value));
            break;
        case ROVINDEL_OPTIONS_BULK_BYTES:
            // Fewer than 7 bytes holds no firmware block.
            if (value < 7) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
            SetBulkBytes(s, static_cast<uint32_t>(value));
            break;
        case ROVINDEL_OPTIONS_LOCALE:
            if (!InRange(value, 0, 3)) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
            flash_->image().SetLocale(value);
            break;
        case ROVINDEL_OPTIONS_POWER_SEQUENCE: s.powerSequence = value; break;
        case ROVINDEL_OPTIONS_CONFIG_SELECTOR:
            // The selector picks one of four configuration areas.
            if (!InRange(value, 0, 3)) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
            s.configSelector = value;
            break;
        case ROVINDEL_OPTIONS_SKIP_BLOCK: s.skipBlock = value; break;
        default:
            if (handedOver) return Refuse(ROVINDEL_ERR_OPTION_UNSUPPORTED);
            return SetUint(id, static_cast<unsigned>(value), true);
    }
    return ROVINDEL_SUCCESS;
}

// Has no partner setter to pass an identifier to, so an unknown one is refused at once.
uint32_t CRovindel::SetBool(unsigned id, bool value) {
    TransportSettings& s = flash_->settings;
    switch (id) {
        case REPRORT_PROGRESS: s.reportProgress = value; break;
        case PS2_TURBO: {
            // Naming the option fixes PS/2 even when value is false, provided no protocol was
            // fixed before. On a refusal ps2Turbo keeps its old value.
            uint32_t result = SetProtocol(kProtocolPs2);
            if (result != ROVINDEL_SUCCESS) return result;
            s.ps2Turbo = value;
            break;
        }
        case POWEROFF_ONEXIT: powerOffOnExit_ = value; break;
        case PREEMPTUIENTRY:
            // Can only switch on: false leaves an earlier true in place.
            if (value) s.preemptUiEntry = true;
            break;
        case CALCULATE_CRC: calculateCrc_ = value; break;
        case FLASH_BLL:
            // As with PREEMPTUIENTRY, false does not take back an earlier true.
            if (value) s.flashBootloaderLoader = true;
            break;
        case OMIT_LOCKDOWN: s.omitLockdown = value; break;
        case ROVINDEL_OPTIONS_DISPLAY_CONFIG:
            // The value is not looked at: naming the option selects the display configuration.
            s.configSelector = 3;
            s.displayConfigSelected = true;
            break;
        case ROVINDEL_OPTIONS_IMG_UI_CONFIG_ARRAY: s.imageUiConfigArray = value; break;
        case ROVINDEL_OPTIONS_IMG_UI_CONFIG_ARRAY2: s.imageUiConfigArray2 = value; break;
        case ROVINDEL_OPTIONS_TEST_FLASHCOMMAND_STATUS: s.testFlashCommandStatus = value; break;
        case ROVINDEL_OPTIONS_HID_BACK_FINGER_MODE: s.hidBackFingerMode = value; break;
        case ROVINDEL_OPTIONS_INSYSTEM: s.inSystem = value; break;
        case ROVINDEL_OPTIONS_LUME_CONNECTION: flash_->remoteClient = value; break;
        case ROVINDEL_OPTIONS_EXIT_AFTER_RESET:
            // The choice is held in the object and in the transport settings, so a change to one
            // has to be made in the other.
            keepModeOption_ = value;
            s.keepMode = value;
            break;
        case ROVINDEL_OPTIONS_SKIP_STATUS_CHECK: s.skipStatusCheck = value; break;
        default:
            return Refuse(ROVINDEL_ERR_OPTION_UNSUPPORTED);
    }
    return ROVINDEL_SUCCESS;
}

uint32_t CRovindel::SetPointer(int id, void* value) {
    switch (id) {
        case TPLX_HANDLE:
            // The handle is stored as given, null included.
            flash_->callerHandle = static_cast<TplxHandle>(value);
            return ROVINDEL_SUCCESS;
        case ROVINDEL_OPTIONS_STOP_FLAG:
            // The address is kept and not the flag's value, so a later change by the caller is
            // seen when it is read through this pointer. The variable has to outlive that use.
            flash_->stopFlag = static_cast<const volatile sig_atomic_t*>(value);
            return ROVINDEL_SUCCESS;
        case NETWORK_ADDRESS:
        case PORT: {
            // A std::string must not be built from a null pointer, so null is refused before text
            // is made.
            if (value == nullptr) return Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
            // The characters are copied up to the terminating zero, so the caller may free or
            // reuse its buffer after the call.
            std::string text(static_cast<const char*>(value));
            (id == NETWORK_ADDRESS ? flash_->networkAddress : flash_->port) = text;
            return ROVINDEL_SUCCESS;
        }
        default:
            return Refuse(ROVINDEL_ERR_OPTION_UNSUPPORTED);
    }
}

}  // namespace rovindel
