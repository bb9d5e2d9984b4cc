// The properties read from F01 registers.
#include <string>
#include <vector>

#include "quorin/property/device/f01_query_layout.h"
#include "quorin/property/device/function_lookup.h"
#include "quorin/property/device/properties.h"
#include "quorin/property/value_text.h"
#include "quorin/rmi4/function_map.h"

namespace quorin {

namespace {

// The first three offsets are added to the F01 query base in the function map. The last one is
// counted from the product id address that the layout worked out.
constexpr uint16_t kProductIdOffset = 11;
constexpr uint16_t kPackageIdOffset = 17;
constexpr uint16_t kBuildIdOffset = 18;
constexpr uint16_t kAsicTypeAfterProductId = 8;
// A text property's length comes from the configuration: bounded before it
// sizes a transfer.
constexpr int32_t kLongestText = 256;

// Reads `length` characters and keeps those before the first zero byte.
Result ReadText(StringProperty& property, commonlib::Device* device, uint16_t address) {
    // The check comes before the buffer is allocated and before the length is narrowed to 16 bits:
    // 0, -1 and 257 are refused, 1 to 256 pass.
    if (property.length <= 0 || property.length > kLongestText) return Failed(property, commonlib::results::kInvalidArgument);
    // One byte more than the transfer can fill. It stays zero, so the conversion to text ends
    // inside the buffer even when the device fills each requested character: a length of 10 gives
    // 11 bytes.
    std::vector<uint8_t> buffer(static_cast<size_t>(property.length) + 1, 0);
    const Result read = ReadRegisters(device, address, buffer.data(), static_cast<uint16_t>(property.length));
    if (!read.ok()) return Failed(property, read);
    property.value = reinterpret_cast<const char*>(buffer.data());
    return Succeeded(property, property.value);
}

// A text in an optional query register the layout places.
Result ReadOptionalText(StringProperty& property, commonlib::Device* device, const RmiFunctionMap* functionMap,
                        bool F01QueryLayout::*present, uint16_t F01QueryLayout::*address) {
    // A failure here or in the layout lookup is returned without Failed, so the property keeps its
    // former text and retrieved flag. A missing register or a failed transfer further down does
    // overwrite both.
    const Result check = CheckDeviceAndFunction(device, functionMap, kF01);
    if (!check.ok()) return check;
    const F01QueryLayout* layout = nullptr;
    const Result parsed = CurrentF01QueryLayout(device, functionMap, &layout);
    if (!parsed.ok()) return parsed;
    // The presence flag has to be tested before the address is used, because an address in the
    // layout starts out as kNoAddress (0xFFFF). The two member pointers pick which flag and
    // address pair of the layout this call is about.
    if (!(layout->*present)) return Failed(property, commonlib::results::kFirmwareNotSupported);
    return ReadText(property, device, layout->*address);
}

}  // namespace

// A code outside the list is no error: 0x8D9 gives "Q7746 B1", while 0x8D8 gives "Unknown ASIC",
// and AsicType::Read succeeds with either. The result is a string literal, so it is never null and
// needs no freeing.
const char* AsicTypeText(uint16_t code) {
    switch (code) {
        case 0x890: case 0x891: case 0x892: case 0x893: case 0x894: case 0x898: return "Q7741 series";
        case 0x8A0: case 0x8A2: return "Q7742 series";
        case 0x8B0: return "Q7743";
        case 0x8C0: case 0x8C1: case 0x8C8: case 0x8C9: return "Q7744 series";
        case 0x8D0: return "Q7746 A0";
        case 0x8D9: return "Q7746 B1";
        case 0x8DA: return "Q7746 B2";
        case 0x8DB: return "Q7746 C0";
        case 0x8E0: case 0x8E1: case 0x8E2: case 0x8E3: case 0x8E8: return "Q7747 series";
        default: return "Unknown ASIC";
    }
}

// Takes one byte at F01's data base and looks at bit 6 alone: 0xC1 gives true, 0x81 gives false.
// When the transfer fails, value keeps what it held and only the text and the flag change.
Result FlashEnabled::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f01 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF01, &f01);
    if (!check.ok()) return check;
    uint8_t status = 0;
    const Result read = ReadRegisters(device, f01->dataBase, &status, 1);
    if (!read.ok()) return Failed(*this, read);
    value = (status & 0x40) != 0;
    return Succeeded(*this, value ? "true" : "false");
}

// Tries F01 first and turns to F34 only when the number there is zero. The F34 branch uses the map
// without a null check of its own, which holds because CheckDeviceAndFunction succeeds only with a
// map.
Result MoraineID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f01 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF01, &f01);
    if (!check.ok()) return check;
    uint8_t build[3] = {};
    const Result read = ReadRegisters(device, static_cast<uint16_t>(f01->queryBase + kBuildIdOffset), build, 3);
    if (!read.ok()) return Failed(*this, read);
    // Lowest byte first: 0x34, 0x12, 0x01 give 0x011234, which is 70196. Three bytes cannot reach
    // the sign bit, so plain int arithmetic is enough here.
    value = build[0] | build[1] << 8 | build[2] << 16;
    // Set before the fallback, since two of the later exits rely on this text being in place.
    valueText = Decimal(value);
    if (value != 0) return Succeeded(*this, valueText);

    // No build id in F01: a newer bootloader tells it in F34.
    const FunctionDescriptor* f34 = functionMap->Find(kF34);
    // Failed is not used here, so the text stays the number zero just stored instead of becoming
    // the error message. Only the flag and the result tell that the id is missing.
    if (!f34) {
        retrieved = false;
        return commonlib::results::kRmiFunctionNotFound;
    }
    // Versions 0 and 1 are not asked for an id in F34, so zero stands as a successful answer.
    if (f34->version < 2) return Succeeded(*this, valueText);
    uint8_t id[4] = {};
    const Result fallback = ReadRegisters(device, static_cast<uint16_t>(f34->queryBase + 2), id, 4);
    if (!fallback.ok()) return Failed(*this, fallback);
    // Each byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 would
    // not fit a signed int. An id with its top bit set ends up as a negative value.
    value = static_cast<int32_t>(static_cast<uint32_t>(id[0]) | static_cast<uint32_t>(id[1]) << 8 |
                                 static_cast<uint32_t>(id[2]) << 16 | static_cast<uint32_t>(id[3]) << 24);
    return Succeeded(*this, Decimal(value));
}

Result PackageID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f01 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF01, &f01);
    if (!check.ok()) return check;
    // The layout is needed only for the presence bit. The address itself is fixed at the query
    // base plus 17.
    const F01QueryLayout* layout = nullptr;
    const Result parsed = CurrentF01QueryLayout(device, functionMap, &layout);
    if (!parsed.ok()) return parsed;
    // Without its presence bit the register holds the product id's end.
    if (!layout->hasPackageId) return Failed(*this, commonlib::results::kFirmwareNotSupported);
    uint8_t package[2] = {};
    const Result read = ReadRegisters(device, static_cast<uint16_t>(f01->queryBase + kPackageIdOffset), package, 2);
    if (!read.ok()) return Failed(*this, read);
    // Lowest byte first: 0x02, 0x01 give 258.
    value = package[0] | package[1] << 8;
    return Succeeded(*this, Decimal(value));
}

// Needs no layout, because the text is read at a fixed offset from the query base. The number of
// characters is the property's length, 10 unless it was changed, and ReadText checks its range.
Result ProductID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f01 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF01, &f01);
    if (!check.ok()) return check;
    return ReadText(*this, device, static_cast<uint16_t>(f01->queryBase + kProductIdOffset));
}

Result AsicType::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const Result check = CheckDeviceAndFunction(device, functionMap, kF01);
    if (!check.ok()) return check;
    const F01QueryLayout* layout = nullptr;
    const Result parsed = CurrentF01QueryLayout(device, functionMap, &layout);
    if (!parsed.ok()) return parsed;
    if (!layout->hasAsicType) return Failed(*this, commonlib::results::kFirmwareNotSupported);
    uint8_t code[2] = {};
    // Two bytes are read whatever length the property has. The sum is cut to 16 bits, so
    // kNoAddress would wrap to 0x0007: the layout must hold a real product id address whenever
    // hasAsicType is set.
    const Result read =
        ReadRegisters(device, static_cast<uint16_t>(layout->productIdAddress + kAsicTypeAfterProductId), code, 2);
    if (!read.ok()) return Failed(*this, read);
    // The bytes 0x91, 0x08 form 0x0891, which becomes "Q7741 series".
    value = AsicTypeText(static_cast<uint16_t>(code[0] | code[1] << 8));
    return Succeeded(*this, value);
}

// Differs from FirmwareID only in the flag and address pair it names. The checks, the layout
// lookup and the length limit are those of ReadOptionalText and ReadText.
Result ToolID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return ReadOptionalText(*this, device, functionMap, &F01QueryLayout::hasToolId, &F01QueryLayout::toolIdAddress);
}

Result FirmwareID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    return ReadOptionalText(*this, device, functionMap, &F01QueryLayout::hasFirmwareId,
                            &F01QueryLayout::firmwareIdAddress);
}

}  // namespace quorin
