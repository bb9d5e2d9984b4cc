// The demo's job on the virtual bench, done as a lab program would: load the bridge
// library by its file name, bind the Tplx_ functions by name, connect to a bridge
// over TCP, identify it, configure and power the touch module on target 0, and read
// its Page Description Table and F01 device-control registers. With "usb" in place
// of the port it reaches the bridge over USB (connection type 1) instead, the bench's
// virtual USB bridge when ORVANE_VIRTUAL_HW names its socket.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo_common.h"
#include "platform/library/loader.h"
#include "tplx/tplx_api.h"

namespace {

using demo::Bind;
using demo::kConnectionUsb;
using demo::kTimeoutMs;

constexpr char kLibraryName[] = "TplxApi.dll";
constexpr uint32_t kConnectionSocket = 3;
constexpr int kOptionHost = 9;
constexpr int kOptionPort = 11;
constexpr uint16_t kModuleBusAddress = 0x2C;

// The flat functions this program uses, bound by name.
struct TplxFunctions {
    decltype(&Tplx_CreateByTplxType) CreateByTplxType = nullptr;
    decltype(&Tplx_SetStreamOption) SetStreamOption = nullptr;
    decltype(&Tplx_Connect) Connect = nullptr;
    decltype(&Tplx_GetControllerInfoEx) GetControllerInfoEx = nullptr;
    decltype(&Tplx_ConfigI2CRegEx2) ConfigI2CRegEx2 = nullptr;
    decltype(&Tplx_PowerOnEx) PowerOnEx = nullptr;
    decltype(&Tplx_ReadRegister8Data) ReadRegister8Data = nullptr;
    decltype(&Tplx_PowerOff) PowerOff = nullptr;
    decltype(&Tplx_Disconnect) Disconnect = nullptr;
    decltype(&Tplx_Destroy) Destroy = nullptr;
    decltype(&Tplx_GetLastErrorMsgString) GetLastErrorMsgString = nullptr;
};

bool BindAll(platform::LibraryHandle library, TplxFunctions& f) {
    auto bind = [library](const char* name, auto& out) { return Bind(library, kLibraryName, name, out); };
    return bind("Tplx_CreateByTplxType", f.CreateByTplxType) &&
           bind("Tplx_SetStreamOption", f.SetStreamOption) && bind("Tplx_Connect", f.Connect) &&
           bind("Tplx_GetControllerInfoEx", f.GetControllerInfoEx) &&
           bind("Tplx_ConfigI2CRegEx2", f.ConfigI2CRegEx2) && bind("Tplx_PowerOnEx", f.PowerOnEx) &&
           bind("Tplx_ReadRegister8Data", f.ReadRegister8Data) && bind("Tplx_PowerOff", f.PowerOff) &&
           bind("Tplx_Disconnect", f.Disconnect) && bind("Tplx_Destroy", f.Destroy) &&
           bind("Tplx_GetLastErrorMsgString", f.GetLastErrorMsgString);
}

// Prints the failure with the handle's last error text; the exit status is the code.
int Fail(const TplxFunctions& f, TplxHandle handle, const char* what, EError code) {
    char text[TPLX_ERROR_TEXT_SIZE] = "";
    if (handle) f.GetLastErrorMsgString(handle, text);
    std::printf("%s failed: %u \"%s\"\n", what, static_cast<unsigned>(code), text);
    return demo::ExitStatus(code);
}

int Run(const TplxFunctions& f, TplxHandle h, const char* port) {
    EError rc = ESuccess;
    if (port) {
        rc = f.SetStreamOption(h, kOptionHost, "127.0.0.1");
        if (rc == ESuccess) rc = f.SetStreamOption(h, kOptionPort, port);
        if (rc != ESuccess) return Fail(f, h, "Tplx_SetStreamOption", rc);
    }
    if ((rc = f.Connect(h)) != ESuccess) return Fail(f, h, "Tplx_Connect", rc);

    uint16_t type = 0;
    uint32_t fwMajor = 0, fwMinor = 0, fwBuild = 0, protoMajor = 0, protoMinor = 0, board = 0, serial = 0;
    char info[TPLX_IDENTIFY_INFO_SIZE] = "";
    rc = f.GetControllerInfoEx(h, &type, &fwMajor, &fwMinor, &fwBuild, &protoMajor, &protoMinor, info, &board,
                               &serial);
    if (rc != ESuccess) return Fail(f, h, "Tplx_GetControllerInfoEx", rc);
    std::printf("Bridge type %u, firmware %u.%u.%u, command protocol %u.%u, serial number %u, board revision %u\n",
                type, fwMajor, fwMinor, fwBuild, protoMajor, protoMinor, serial, board);
    std::printf("Info: %s\n", info);

    rc = f.ConfigI2CRegEx2(h, 0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, kTimeoutMs);
    if (rc != ESuccess) return Fail(f, h, "Tplx_ConfigI2CRegEx2", rc);
    if ((rc = f.PowerOnEx(h, 0, 3300, 1800, 0, 0, kTimeoutMs)) != ESuccess) return Fail(f, h, "Tplx_PowerOnEx", rc);
    std::printf("Target 0: RMI over I2C at 400 kHz, powered with VDD 3.3 V and VPU 1.8 V\n");

    auto fail = [&f, h](const char* what, EError code) { return Fail(f, h, what, code); };
    const int status = demo::PrintPdtAndF01(f.ReadRegister8Data, h, kModuleBusAddress, fail);
    if (status != 0) return status;

    if ((rc = f.PowerOff(h, 0, kTimeoutMs)) != ESuccess) return Fail(f, h, "Tplx_PowerOff", rc);
    f.Disconnect(h);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT|usb\n", argv[0]);
        return 2;
    }
    platform::Library library(kLibraryName);
    if (!library.IsLoaded()) {
        std::printf("Cannot load %s: %s\n", kLibraryName, library.error().text.c_str());
        return static_cast<int>(EErrorLibraryNotFound);
    }
    TplxFunctions f;
    if (!BindAll(library.handle(), f)) return static_cast<int>(EErrorLibraryNotFound);

    const bool usb = std::string(argv[1]) == "usb";
    TplxHandle handle = nullptr;
    EError rc = f.CreateByTplxType(usb ? kConnectionUsb : kConnectionSocket, &handle);
    if (rc != ESuccess && usb) {
        // The library makes no USB stream when no bridge with the configured ids is present.
        std::printf("No USB bridge found (ids from the setting BridgeUsbIds, default 1209:*)\n");
        return static_cast<int>(rc);
    }
    if (rc != ESuccess) return Fail(f, nullptr, "Tplx_CreateByTplxType", rc);
    int status = Run(f, handle, usb ? nullptr : argv[1]);
    f.Destroy(handle);
    std::printf("Result: %d %s\n", status, status == 0 ? "ESuccess" : "failure");
    return status;
}
