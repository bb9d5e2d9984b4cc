// The properties read from F34 (flash) registers, but the sensor id and THQA.
#include "quorin/property/device/function_lookup.h"
#include "quorin/property/device/properties.h"
#include "quorin/property/value_text.h"
#include "quorin/results.h"
#include "quorin/rmi4/function_map.h"

namespace quorin {

namespace {

// The two bits are compared as one field, so only 0x40 counts as unlocked: 0x4F does, while 0x60,
// 0x20 and 0x00 are locked.
constexpr uint8_t kUnlockedMask = 0x60, kUnlocked = 0x40;
// Capability bits of the flash properties (versions 0, 1) and query 0 (2 on).
constexpr uint8_t kUnlockedBit = 0x02, kConfigIdBit = 0x04;
// The config id has a different bit from version 2 on, so the mask must be chosen by the same
// version test as the register it is applied to.
constexpr uint8_t kV2ConfigIdBit = 0x08;
constexpr int32_t kV2ConfigIdLength = 32, kConfigIdLength = 4;
constexpr int32_t kLongestConfigId = 256;

}  // namespace

// With a query base of 0x20 this gives 0x22 for version 0 and 0x21 for version 1. Any later
// version would also get 0x21, so callers must sort out versions from 2 on first.
uint16_t FlashPropertiesAddress(const FunctionDescriptor& f34) {
    return static_cast<uint16_t>(f34.queryBase + (f34.version == 0 ? 2 : 1));
}

// Touches no property: the caller has to pass a bad result to Failed itself.
Result ReadFlashCapability(commonlib::Device* device, const FunctionDescriptor& f34, uint8_t& capabilities) {
    return ReadRegisters(device, f34.version >= 2 ? f34.queryBase : FlashPropertiesAddress(f34), &capabilities, 1);
}

Result Lockdown::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f34 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF34, &f34);
    if (!check.ok()) return check;
    uint8_t state = 0;
    // Both the register and the meaning of its bits depend on the version, so this choice and the
    // one that decodes state must stay in step.
    const uint16_t address = f34->version >= 2 ? f34->dataBase : FlashPropertiesAddress(*f34);
    const Result read = ReadRegisters(device, address, &state, 1);
    if (!read.ok()) return Failed(*this, read);
    value = f34->version >= 2 ? (state & kUnlockedMask) == kUnlocked : (state & kUnlockedBit) != 0;
    return Succeeded(*this, value ? "unlocked" : "locked");
}

Result ConfigID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f34 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF34, &f34);
    if (!check.ok()) return check;
    // The device's version decides the length, 32 bytes or 4, and a different configured length
    // gives way to it.
    const int32_t expected = f34->version >= 2 ? kV2ConfigIdLength : kConfigIdLength;
    bool configurationOverruled = false;
    if (length != expected) {
        // The old flag has to be saved before the next line overwrites it, as it tells whether the
        // replaced length came from the configuration.
        configurationOverruled = lengthFromConfiguration;
        lengthFromConfiguration = true;
        Resize(expected);
    }
    // Guards the casts of length to unsigned types below and limits the transfer.
    if (length <= 0 || length > kLongestConfigId) return Failed(*this, commonlib::results::kInvalidArgument);
    uint8_t capabilities = 0;
    Result result = ReadFlashCapability(device, *f34, capabilities);
    if (!result.ok()) return Failed(*this, result);
    if (!(capabilities & (f34->version >= 2 ? kV2ConfigIdBit : kConfigIdBit)))
        return Failed(*this, commonlib::results::kFirmwareNotSupported);
    result = ReadRegisters(device, f34->controlBase, bytes.data(), static_cast<uint16_t>(length));
    if (!result.ok()) return Failed(*this, result);
    std::string text = ByteRun(bytes.data(), static_cast<size_t>(length), 8);
    // If a configured length was overruled, the id has still been read in full. The text then
    // shows it with a note, while the result and the flag report a failure.
    if (!configurationOverruled) return Succeeded(*this, text);
    // The configuration fixed another length than this device's.
    valueText = text + " (" + quorin::results::kConfigValueIncorrect.message + ")";
    retrieved = false;
    return quorin::results::kConfigValueIncorrect;
}

Result BootloaderID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f34 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF34, &f34);
    if (!check.ok()) return check;
    // bytes holds at least 4 whatever the configuration fixed.
    if (f34->version >= 2) {
        const Result read = ReadRegisters(device, static_cast<uint16_t>(f34->queryBase + 1), bytes.data(), 2);
        if (!read.ok()) return Failed(*this, read);
        // The transfer fills only the first two bytes, so the others could still hold what an
        // earlier read left there.
        bytes[2] = bytes[3] = 0;
        return Succeeded(*this, ByteRun(bytes.data(), 2));
    }
    const Result read = ReadRegisters(device, f34->queryBase, bytes.data(), 4);
    if (!read.ok()) return Failed(*this, read);
    size_t shown = 4;
    // Four bytes are fetched for versions 0 and 1 alike, but version 0 keeps and shows only the
    // first two.
    if (f34->version == 0) {
        bytes[2] = bytes[3] = 0;
        shown = 2;
    }
    // The same bytes follow as characters in quotes, with a dot for each unprintable one: 0x41,
    // 0x07 end the text with ("A.").
    std::string text = ByteRun(bytes.data(), shown) + " (\"";
    // Control bytes would reach the console and the output file as they are.
    for (size_t i = 0; i < shown; ++i) text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    return Succeeded(*this, text + "\")");
}

}  // namespace quorin
