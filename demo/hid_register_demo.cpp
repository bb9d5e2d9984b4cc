// The demo's HID step: load the HID library by its file name, bind the Tplx_
// functions by name, open the first HID touch module, identify it, power it and
// read its Page Description Table and F01 registers through the RMI-over-HID
// reports. The same calls as the bridge step, minus the bus settings.

#include <cstdio>
#include <string>

#include "kelvo/api_exports.h"
#include "platform/library.h"
#include "tplx/tplx_api.h"

namespace {

constexpr uint32_t kTimeoutMs = 2000;
constexpr uint32_t kConnectionUsb = 1;
constexpr uint16_t kPdtTop = 0x00E9;  // first entry of page 0's table; further entries lie below it
constexpr uint16_t kPdtEntrySize = 6;
constexpr char kLibraryName[] = "Orvane.Kelvo.dll";

struct KelvoFunctions {
    decltype(&Tplx_CreateByTplxType) CreateByTplxType = nullptr;
    decltype(&Tplx_GetControllerInfoHid) GetControllerInfoHid = nullptr;
    decltype(&Tplx_ConfigHidOverUsb) ConfigHidOverUsb = nullptr;
    decltype(&Tplx_PowerOn) PowerOn = nullptr;
    decltype(&Tplx_ReadRegister8Data) ReadRegister8Data = nullptr;
    decltype(&Tplx_PowerOff) PowerOff = nullptr;
    decltype(&Tplx_Destroy) Destroy = nullptr;
};

template <typename Function>
bool Bind(platform::LibraryHandle library, const char* name, Function& out) {
    out = reinterpret_cast<Function>(platform::FindSymbol(library, name));
    if (!out) std::printf("%s has no function %s\n", kLibraryName, name);
    return out != nullptr;
}

bool BindAll(platform::LibraryHandle library, KelvoFunctions& f) {
    return Bind(library, "Tplx_CreateByTplxType", f.CreateByTplxType) &&
           Bind(library, "Tplx_GetControllerInfoHid", f.GetControllerInfoHid) &&
           Bind(library, "Tplx_ConfigHidOverUsb", f.ConfigHidOverUsb) &&
           Bind(library, "Tplx_PowerOn", f.PowerOn) &&
           Bind(library, "Tplx_ReadRegister8Data", f.ReadRegister8Data) &&
           Bind(library, "Tplx_PowerOff", f.PowerOff) && Bind(library, "Tplx_Destroy", f.Destroy);
}

// The HID library keeps no error text: the code says it all.
int Fail(const char* what, EError code) {
    std::printf("%s failed: %u\n", what, static_cast<unsigned>(code));
    return code <= 255 ? static_cast<int>(code) : 255;
}

int Run(const KelvoFunctions& f, TplxHandle h) {
    uint16_t type = 0;
    uint32_t fwMajor = 0, fwMinor = 0, protoMajor = 0, protoMinor = 0, board = 0, serial = 0;
    uint32_t vendor = 0, product = 0, version = 0;
    char info[TPLX_IDENTIFY_INFO_SIZE] = "";
    EError rc = f.GetControllerInfoHid(h, &type, &fwMajor, &fwMinor, &protoMajor, &protoMinor, info, &board,
                                       &serial, &vendor, &product, &version);
    if (rc != ESuccess) return Fail("Tplx_GetControllerInfoHid", rc);
    std::printf("HID device \"%s\": vendor 0x%04X, product 0x%04X, version 0x%04X, serial number %u\n", info,
                vendor, product, version, serial);

    if ((rc = f.ConfigHidOverUsb(h, eAttentionLow, kTimeoutMs)) != ESuccess)
        return Fail("Tplx_ConfigHidOverUsb", rc);
    if ((rc = f.PowerOn(h, 0, kTimeoutMs)) != ESuccess) return Fail("Tplx_PowerOn", rc);
    std::printf("Opened over HID (RMI reports 0x09/0x0A/0x0B), attention active low\n");

    uint16_t f01Query = 0, f01Data = 0;
    bool haveF01 = false;
    std::printf("Page Description Table, page 0:\n");
    for (uint16_t entry = kPdtTop; entry >= kPdtEntrySize; entry -= kPdtEntrySize) {
        uint8_t bytes[kPdtEntrySize] = {};
        uint32_t read = 0;
        rc = f.ReadRegister8Data(h, 0, 0, entry, bytes, kPdtEntrySize, &read, kTimeoutMs);
        if (rc != ESuccess) return Fail("Tplx_ReadRegister8Data (PDT)", rc);
        const uint8_t function = bytes[5];
        if (function == 0) break;
        std::printf(
            "  F%02X  query 0x%02X  command 0x%02X  control 0x%02X  data 0x%02X  interrupts %u  version %u\n",
            function, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4] & 0x07u, (bytes[4] >> 5) & 0x03u);
        if (function == 0x01) {
            haveF01 = true;
            f01Query = bytes[0];
            f01Data = bytes[3];
        }
    }
    if (!haveF01) {
        std::printf("The module has no F01\n");
        return 1;
    }
    uint8_t query[21] = {};
    uint32_t read = 0;
    rc = f.ReadRegister8Data(h, 0, 0, f01Query, query, sizeof query, &read, kTimeoutMs);
    if (rc != ESuccess) return Fail("Tplx_ReadRegister8Data (F01 query)", rc);
    std::printf("F01 manufacturer id %u, product id \"%.10s\"\n", query[0],
                reinterpret_cast<char*>(query + 11));
    uint8_t status[2] = {};
    rc = f.ReadRegister8Data(h, 0, 0, f01Data, status, sizeof status, &read, kTimeoutMs);
    if (rc != ESuccess) return Fail("Tplx_ReadRegister8Data (F01 data)", rc);
    std::printf("F01 device status 0x%02X, interrupt status 0x%02X\n", status[0], status[1]);
    if ((rc = f.PowerOff(h, 0, kTimeoutMs)) != ESuccess) return Fail("Tplx_PowerOff", rc);
    return 0;
}

}  // namespace

int main() {
    // Kept loaded until the process ends: the library's process-wide state
    // lives as long as the process.
    platform::LoadedLibrary library = platform::LoadLibrary(kLibraryName);
    if (library.handle == nullptr) {
        std::printf("Cannot load %s: %s\n", kLibraryName, library.error.text.c_str());
        return static_cast<int>(EErrorLibraryNotFound);
    }
    KelvoFunctions f;
    if (!BindAll(library.handle, f)) return static_cast<int>(EErrorLibraryNotFound);

    TplxHandle handle = nullptr;
    EError rc = f.CreateByTplxType(kConnectionUsb, &handle);
    if (rc != ESuccess) return Fail("Tplx_CreateByTplxType (no HID touch device?)", rc);
    const int status = Run(f, handle);
    f.Destroy(handle);
    std::printf("Result: %d %s\n", status, status == 0 ? "ESuccess" : "failure");
    return status;
}
