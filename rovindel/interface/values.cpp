// The value getters: single values of the module-information record by id.
#include "rovindel/interface/error_wall.h"
#include "rovindel/interface/rovindel_object.h"

namespace rovindel {

namespace {

// Shared by the four getters, so an unexpected exception is reported under this one name whichever
// getter ran.
constexpr const char* kMethod = "CRovindel::GetValue";

// The attribute counts parameters from one: format is the third and its arguments start at the
// fourth, which lets the compiler check calls against their format strings. GCC does not accept it
// in this place on a definition, hence the separate declaration.
[[noreturn]] void Throw(ErrorContext* errors, uint32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The cast matters: RunInErrorWall catches ERovindelError and returns it as it is, while a plain
// integer would fall into its second handler and be recorded again as ROVINDEL_ERR_GENERIC. The
// message is recorded before the throw because the wall adds none for an engine error, and va_end
// has to run before control leaves.
void Throw(ErrorContext* errors, uint32_t code, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    RecordErrorV(errors, code, 1, format, arguments);
    va_end(arguments);
    throw static_cast<ERovindelError>(code);
}

// HID over I2C counts here and as HID below, so such a device can answer for its bus addresses and
// for its HID ids.
bool IsI2cProtocol(int32_t protocol) {
    return protocol == kProtocolI2c || protocol == kProtocolSmbus || protocol == kProtocolHidOverI2c;
}

bool IsHidProtocol(int32_t protocol) {
    return protocol == kProtocolHidOverI2c || protocol == kProtocolHidOverUsb;
}

// An identifier of 16 bytes and a zero, element by element; 0 when absent.
unsigned char IdByte(ErrorContext* errors, const std::optional<std::array<uint8_t, 17>>& id, unsigned element,
                     const char* format) {
    // The index is checked before presence, so 17 fails even when the identifier is absent. Index
    // 16 is allowed and reads the closing byte.
    if (element > 16) Throw(errors, ROVINDEL_ERR_INVALID_PARAMETER, format, element);
    return id ? (*id)[element] : 0;
}

}  // namespace

// The record must exist before its list can be indexed, hence the order of the checks. The
// reference points into flash_->moduleInformation and goes stale when ReadModuleInformation resets
// that record, so a getter must not keep it beyond its own call.
const McuInformation& CRovindel::ValueRecord(unsigned device, const void* out) {
    if (out == nullptr) {
        Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        throw ROVINDEL_ERR_INVALID_PARAMETER;
    }
    const std::optional<ModuleInformation>& info = flash_->moduleInformation;
    if (!info) {
        Refuse(ROVINDEL_ERR_VALUE_BEFORE_MODULE_INFORMATION);
        throw ROVINDEL_ERR_VALUE_BEFORE_MODULE_INFORMATION;
    }
    // Device indexes count from the record's first MCU; nothing past its list is read.
    if (device < info->firstMcu || device - info->firstMcu >= info->mcus.size()) {
        Refuse(ROVINDEL_ERR_INVALID_PARAMETER);
        throw ROVINDEL_ERR_INVALID_PARAMETER;
    }
    // With firstMcu 1 and two MCUs, devices 1 and 2 give entries 0 and 1. Device 0 fails the first
    // test, before the subtraction could wrap, and device 3 fails the second, as 3 - 1 is 2.
    return info->mcus[device - info->firstMcu];
}

// Both branches return the same code; record decides whether the error context is changed as well.
uint32_t CRovindel::UnknownValue(bool record) {
    return record ? Refuse(ROVINDEL_ERR_INVALID_PARAMETER) : uint32_t{ROVINDEL_ERR_INVALID_PARAMETER};
}

// Returns one byte per call, so a host walks element upwards. *out is written just on success. The
// lambda names its return type because its returns mix int and uint32_t, which deduction would
// reject.
uint32_t CRovindel::GetValueAsUcharOfArray(unsigned id, unsigned device, unsigned element, unsigned char* out) {
    return RunInErrorWall(&errors_, kMethod, [&]() -> uint32_t {
        const McuInformation& mcu = ValueRecord(device, out);
        ErrorContext* errors = &errors_;
        switch (id) {
            case ROVINDEL_VALUE_PRODUCT_ID:
                if (element > 10) Throw(errors, 3, "Index %d to get product ID over than 10\n", element);
                *out = mcu.productId[element];
                return 0;
            case ROVINDEL_VALUE_BOOTLOADER_PRODUCT_ID:
                if (element > 10) Throw(errors, 3, "Index %d to get Bootloader ID over than 10\n", element);
                *out = mcu.bootloader.productId[element];
                return 0;
            case ROVINDEL_VALUE_BOOTLOADER_ID: {
                // The boot id's two bytes, the zero after them, then the first build byte.
                const unsigned char bytes[4] = {mcu.bootloader.bootId[0], mcu.bootloader.bootId[1], 0,
                                                mcu.bootloader.build[0]};
                if (element > 3) Throw(errors, 3, "Index %d to get Bootloader Version over than 3\n", element);
                *out = bytes[element];
                return 0;
            }
            case ROVINDEL_VALUE_BOOTLOADER_VERSION:
                if (element > 1) Throw(errors, 3, "Index %d to get Bootloader Revision not in range [0..2]\n", element);
                *out = element == 0 ? mcu.bootloader.major : mcu.bootloader.minor;
                return 0;
            case ROVINDEL_VALUE_PUBLIC_FUNCTIONS:
            case ROVINDEL_VALUE_PRIVATE_FUNCTIONS: {
                const bool isPublic = id == ROVINDEL_VALUE_PUBLIC_FUNCTIONS;
                const std::vector<uint8_t>& list = isPublic ? mcu.publicFunctions : mcu.privateFunctions;
                // An empty list refuses index 0 too. With five functions, 0 to 4 are valid;
                // GetValueAsUint gives the count for either list.
                if (element >= list.size()) {
                    Throw(errors, 3,
                          isPublic ? "Index %d to get Public functions over than %d\n"
                                   : "Index %d to get Private functions over than %d\n",
                          element, static_cast<int>(list.size()));
                }
                *out = list[element];
                return 0;
            }
            // A missing identifier reads as zeros and succeeds, so the host cannot tell it from an
            // identifier made of zeros.
            case ROVINDEL_VALUE_TOOL_ID:
                *out = IdByte(errors, mcu.toolId, element, "Index %d to get Vantree4 Tool ID over than 16\n");
                return 0;
            case ROVINDEL_VALUE_FIRMWARE_ID:
                *out = IdByte(errors, mcu.firmwareId, element, "Index %d to get Firmware ID over than 16\n");
                return 0;
            case ROVINDEL_VALUE_CONFIG_ID:
                // A missing config id is an error, unlike a missing tool or firmware id, and is
                // reported ahead of a bad index.
                if (!mcu.configId) Throw(errors, 83, "Firmware does not contain config ID information\n");
                if (element > 3) Throw(errors, 3, "Index %d to get Bootloader ID over than 10\n", element);
                *out = (*mcu.configId)[element];
                return 0;
            default:
                return UnknownValue(true);
        }
    });
}

uint32_t CRovindel::GetValueAsUchar(unsigned id, unsigned device, unsigned char* out) {
    return RunInErrorWall(&errors_, kMethod, [&]() -> uint32_t {
        const McuInformation& mcu = ValueRecord(device, out);
        // ValueRecord has thrown already if there is no record, so it must stay ahead of this
        // dereference.
        const ModuleInformation& info = *flash_->moduleInformation;
        // This is the engine's active protocol, not protocol_, which holds the last option value.
        const int32_t protocol = flash_->settings.active.protocol;
        ErrorContext* errors = &errors_;
        switch (id) {
            // Interrupt and device status belong to the whole record, so they are the same for any
            // valid device.
            case ROVINDEL_VALUE_INTERRUPT_STATUS: *out = info.interruptStatus; return 0;
            case ROVINDEL_VALUE_DEVICE_STATUS: *out = info.deviceStatus; return 0;
            case ROVINDEL_VALUE_FAMILY: *out = mcu.family; return 0;
            case ROVINDEL_VALUE_FIRMWARE_REVISION: *out = mcu.firmwareRevision; return 0;
            case ROVINDEL_VALUE_BOOTLOADER_FAMILY: *out = mcu.bootloader.family; return 0;
            case ROVINDEL_VALUE_BOOTLOADER_FIRMWARE_REVISION: *out = mcu.bootloader.firmwareRevision; return 0;
            case ROVINDEL_VALUE_I2C_BOOTLOADER_ADDRESS:
            case ROVINDEL_VALUE_I2C_UI_ADDRESS:
            case ROVINDEL_VALUE_SPI_BOOTLOADER_MODE:
            case ROVINDEL_VALUE_SPI_UI_MODE: {
                // Two flags reduce the four ids to one path. ROVINDEL_VALUE_SPI_UI_MODE, for
                // example, sets both to false: the protocol must be SPI and the value comes from
                // uiBusAddress.
                const bool i2c = id == ROVINDEL_VALUE_I2C_BOOTLOADER_ADDRESS || id == ROVINDEL_VALUE_I2C_UI_ADDRESS;
                const bool bootloader =
                    id == ROVINDEL_VALUE_I2C_BOOTLOADER_ADDRESS || id == ROVINDEL_VALUE_SPI_BOOTLOADER_MODE;
                if (i2c ? !IsI2cProtocol(protocol) : protocol != kProtocolSpi) {
                    Throw(errors, 71, i2c ? "Not I2C device\n" : "Not SPI device\n");
                }
                const int32_t value = bootloader ? flash_->bootloaderBusAddress : flash_->uiBusAddress;
                // One field serves as I2C address or SPI mode, depending on the protocol. A
                // negative value means none is known, and has to be stopped before the cast: -1
                // would come out as 255. Zero passes as a real value.
                if (value < 0) {
                    const char* i2cText = bootloader ? "Cannot get I2C bootloader address\n" : "Cannot get I2C UI address\n";
                    const char* spiText = bootloader ? "Cannot get SPI bootloader mode\n" : "Cannot get SPI UI mode\n";
                    const char* text = i2c ? i2cText : spiText;
                    Throw(errors, 71, "%s", text);
                }
                *out = static_cast<unsigned char>(value);
                return 0;
            }
            default:
                return UnknownValue(true);
        }
    });
}

uint32_t CRovindel::GetValueAsBool(unsigned id, unsigned device, bool* out) {
    return RunInErrorWall(&errors_, kMethod, [&]() -> uint32_t {
        const McuInformation& mcu = ValueRecord(device, out);
        switch (id) {
            case ROVINDEL_VALUE_IN_BOOTLOADER: *out = mcu.inBootloader; return 0;
            case ROVINDEL_VALUE_MULTI_MCU: *out = mcu.multiMcu; return 0;
            case ROVINDEL_VALUE_IS_SLAVE: *out = mcu.slave; return 0;
            case ROVINDEL_VALUE_UNLOCKED: *out = mcu.unlocked; return 0;
            // Worth asking before the package id, since GetValueAsUint answers 0 for an absent one
            // and raises no error.
            case ROVINDEL_VALUE_HAS_PACKAGE_ID: *out = mcu.packageId.has_value(); return 0;
            // An absent mask revision makes GetValueAsUint fail, so this flag tells the host
            // whether to ask.
            case ROVINDEL_VALUE_HAS_MASK_REVISION: *out = mcu.maskRevision.has_value(); return 0;
            default: return UnknownValue(true);
        }
    });
}

uint32_t CRovindel::GetValueAsUint(unsigned id, unsigned device, unsigned* out) {
    return RunInErrorWall(&errors_, kMethod, [&]() -> uint32_t {
        const McuInformation& mcu = ValueRecord(device, out);
        const ModuleInformation& info = *flash_->moduleInformation;
        const int32_t protocol = flash_->settings.active.protocol;
        ErrorContext* errors = &errors_;
        switch (id) {
            case ROVINDEL_VALUE_BOOTLOADER_BUILD: *out = static_cast<unsigned>(mcu.bootloader.buildId); return 0;
            case ROVINDEL_VALUE_BOOTLOADER_VERSION: *out = mcu.bootloader.major; return 0;
            case ROVINDEL_VALUE_BUILD_NUMBER: *out = mcu.buildNumber; return 0;
            case ROVINDEL_VALUE_UI_FIRMWARE_BLOCKS: {
                // The area is looked up in the engine, without the device index, and a missing one
                // counts as 0 blocks.
                const std::optional<FlashArea> firmware = flash_->FindFlashArea(kAreaUiFirmware);
                *out = firmware ? firmware->blockCount : 0;
                return 0;
            }
            // device must already name a valid MCU even here, so the range cannot be asked for
            // with an index outside it.
            case ROVINDEL_VALUE_FIRST_DEVICE: *out = info.firstMcu; return 0;
            case ROVINDEL_VALUE_END_DEVICE: *out = info.endMcu; return 0;
            case ROVINDEL_VALUE_PUBLIC_FUNCTION_COUNT: *out = static_cast<unsigned>(mcu.publicFunctions.size()); return 0;
            case ROVINDEL_VALUE_PRIVATE_FUNCTION_COUNT:
                *out = static_cast<unsigned>(mcu.privateFunctions.size());
                return 0;
            case ROVINDEL_VALUE_PROTOCOL: *out = static_cast<unsigned>(protocol); return 0;
            case ROVINDEL_VALUE_PACKAGE_ID: *out = mcu.packageId.value_or(0); return 0;
            case ROVINDEL_VALUE_PACKAGE_REVISION:
                if (!mcu.packageRevision) {
                    Throw(errors, 65, "This Moraine does not contain Package ID revision information\n");
                }
                *out = *mcu.packageRevision;
                return 0;
            case ROVINDEL_VALUE_MASK_REVISION:
                if (!mcu.maskRevision) Throw(errors, 65, "This Moraine does not contain MaskRev information\n");
                *out = *mcu.maskRevision;
                return 0;
            case ROVINDEL_VALUE_HID_PRODUCT_ID:
            case ROVINDEL_VALUE_HID_VERSION:
            case ROVINDEL_VALUE_HID_VENDOR_ID: {
                // The ids come from the engine's controller identity and not from the MCU record,
                // and are given out just for the two HID protocols.
                if (!IsHidProtocol(protocol)) Throw(errors, 71, "Not HID device\n");
                const ControllerIdentity& identity = flash_->identity;
                *out = id == ROVINDEL_VALUE_HID_PRODUCT_ID ? identity.hidProductId
                       : id == ROVINDEL_VALUE_HID_VERSION  ? identity.hidVersion
                                                           : identity.hidVendorId;
                return 0;
            }
            default:
                // Slot 8 answers an unknown id without recording it.
                return UnknownValue(false);
        }
    });
}

}  // namespace rovindel
