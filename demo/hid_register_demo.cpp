// The demo's HID step: load the HID library by its file name, bind the Tplx_
// functions by name, open the first HID touch module, identify it, power it and
// read its Page Description Table and F01 registers through the RMI-over-HID
// reports. The same calls as the bridge step, minus the bus settings.

#include <cstdio>
#include <string>

#include "demo_common.h"
#include "kelvo/exports/functions.h"
#include "platform/library/loader.h"
#include "tplx/tplx_api.h"

namespace {

using demo::Bind;
using demo::kConnectionUsb;
using demo::kTimeoutMs;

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

bool BindAll(platform::LibraryHandle library, KelvoFunctions& f) {
    auto bind = [library](const char* name, auto& out) { return Bind(library, kLibraryName, name, out); };
    return bind("Tplx_CreateByTplxType", f.CreateByTplxType) &&
           bind("Tplx_GetControllerInfoHid", f.GetControllerInfoHid) &&
           bind("Tplx_ConfigHidOverUsb", f.ConfigHidOverUsb) && bind("Tplx_PowerOn", f.PowerOn) &&
           bind("Tplx_ReadRegister8Data", f.ReadRegister8Data) && bind("Tplx_PowerOff", f.PowerOff) &&
           bind("Tplx_Destroy", f.Destroy);
}

// The HID library keeps no error text: the code says it all.
int Fail(const char* what, EError code) {
    std::printf("%s failed: %u\n", what, static_cast<unsigned>(code));
    return demo::ExitStatus(code);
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

    // Over HID the bus address is not used.
    const int status = demo::PrintPdtAndF01(f.ReadRegister8Data, h, 0, Fail);
    if (status != 0) return status;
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
