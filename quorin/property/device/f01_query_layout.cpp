#include "quorin/property/device/f01_query_layout.h"

#include "quorin/property/device/function_lookup.h"
#include "quorin/rmi4/function_map.h"

namespace quorin {

namespace {

// The register at `offset` past a base on the base's page, or none when the
// offset (grown by counts and lengths the device reported) leaves the page.
bool OnPage(uint16_t base, uint32_t offset, uint16_t* address) {
    const uint32_t low = (base & 0xFFu) + offset;
    if (low >= 0xFF) return false;  // 0xFF selects the page
    *address = static_cast<uint16_t>((base & 0xFF00u) | low);
    return true;
}

}  // namespace

Result F01QueryLayout::Parse(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f01 = nullptr;
    Result result = CheckDeviceAndFunction(device, functionMap, kF01, &f01);
    if (!result.ok()) return result;
    // Nothing of an earlier device's layout survives into this one's.
    *this = F01QueryLayout();
    const uint16_t q = f01->queryBase;
    uint16_t address = 0;
    if (!OnPage(q, 11, &productIdAddress)) return commonlib::results::kIndexOutOfBound;
    uint32_t a = 21;  // running offset from the query base

    uint8_t properties = 0;
    if (!OnPage(q, 1, &address)) return commonlib::results::kIndexOutOfBound;
    result = ReadRegisters(device, address, &properties, 1);
    if (!result.ok()) return result;
    if (properties & 0x08) ++a;
    uint8_t q42 = 0;
    if (properties & 0x80) {
        if (!OnPage(q, a, &address)) return commonlib::results::kIndexOutOfBound;
        result = ReadRegisters(device, address, &q42, 1);
        if (!result.ok()) return result;
        ++a;
    }
    // Query 43 is there only when query 42 says so; its first byte gives how
    // many bytes follow, and a bit beyond them is absent.
    uint8_t q43[4] = {};
    if (q42 & 0x01) {
        if (!OnPage(q, a, &address)) return commonlib::results::kIndexOutOfBound;
        result = ReadRegisters(device, address, q43, 1);
        if (!result.ok()) return result;
        const uint32_t length = q43[0] & 0x0Fu;
        const uint16_t flags = static_cast<uint16_t>(length < 3 ? length : 3);
        if (flags > 0) {
            if (!OnPage(q, a + flags, &address) || !OnPage(q, a + 1, &address))
                return commonlib::results::kIndexOutOfBound;
            result = ReadRegisters(device, address, q43 + 1, flags);
            if (!result.ok()) return result;
        }
        a += 1 + length;
    }
    hasPackageId = (q43[1] & 0x01) != 0;
    hasAsicType = (q43[1] & 0x08) != 0;
    if (q43[1] & 0x04) ++a;
    hasToolId = (q43[3] & 0x01) != 0;
    if (hasToolId) {
        if (!OnPage(q, a, &toolIdAddress)) return commonlib::results::kIndexOutOfBound;
        ++a;
    }
    hasFirmwareId = (q43[3] & 0x02) != 0;
    if (hasFirmwareId) {
        if (!OnPage(q, a, &firmwareIdAddress)) return commonlib::results::kIndexOutOfBound;
        ++a;
    }
    if (q42 & 0x10) ++a;
    hasVendorInfo = (q43[2] & 0x08) != 0;
    if (hasVendorInfo && !OnPage(q, a, &vendorInfoQueryAddress)) return commonlib::results::kIndexOutOfBound;

    // The interrupt enable register takes one byte per eight sources of all
    // functions; optional control registers follow it.
    uint32_t sources = 0;
    for (uint8_t number : functionMap->order) {
        if (const FunctionDescriptor* function = functionMap->Find(number)) sources += function->interruptSourceCount;
    }
    uint32_t c = 4 + (sources + 7) / 8;
    for (uint8_t bit : {0x01, 0x02, 0x04}) {
        if (q43[2] & bit) ++c;
    }
    if (q42 & 0x20) ++c;
    if (hasVendorInfo && !OnPage(f01->controlBase, c, &vendorInfoControlAddress))
        return commonlib::results::kIndexOutOfBound;

    cachedDevice = device;
    cachedMapGeneration = functionMap->generation();
    return commonlib::results::kSuccess;
}

Result CurrentF01QueryLayout(commonlib::Device* device, const RmiFunctionMap* functionMap,
                             const F01QueryLayout** layout) {
    static F01QueryLayout current;
    *layout = &current;
    if (device && functionMap && current.cachedDevice == device &&
        current.cachedMapGeneration == functionMap->generation())
        return commonlib::results::kSuccess;
    // A failed parse leaves no cached pair, so the next read parses again.
    current.cachedDevice = nullptr;
    return current.Parse(device, functionMap);
}

}  // namespace quorin
