// The demo's job on the virtual bench, done as a lab program would: load the bridge
// library by its file name, bind the Tplx_ functions by name, connect to a bridge
// over TCP, identify it, configure and power the touch module on target 0, and read
// its Page Description Table and F01 device-control registers. With "usb" in place
// of the port it reaches the bridge over USB (connection type 1) instead, the bench's
// virtual USB bridge when ORVANE_VIRTUAL_HW names its socket.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/library.h"
#include "tplx/tplx_api.h"

namespace {

constexpr uint32_t kTimeoutMs = 2000;
constexpr uint32_t kConnectionUsb = 1;
constexpr uint32_t kConnectionSocket = 3;
constexpr int kOptionHost = 9;
constexpr int kOptionPort = 11;
constexpr uint16_t kModuleBusAddress = 0x2C;
constexpr uint16_t kPdtTop = 0x00E9;  // first entry of page 0's table; further entries lie below it
constexpr uint16_t kPdtEntrySize = 6;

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

template <typename Function>
bool Bind(const platform::Library& library, const char* name, Function& out) {
    out = library.FunctionNamed<Function>(name);
    if (!out) std::printf("TplxApi.dll has no function %s\n", name);
    return out != nullptr;
}

bool BindAll(const platform::Library& library, TplxFunctions& f) {
    return Bind(library, "Tplx_CreateByTplxType", f.CreateByTplxType) &&
           Bind(library, "Tplx_SetStreamOption", f.SetStreamOption) && Bind(library, "Tplx_Connect", f.Connect) &&
           Bind(library, "Tplx_GetControllerInfoEx", f.GetControllerInfoEx) &&
           Bind(library, "Tplx_ConfigI2CRegEx2", f.ConfigI2CRegEx2) &&
           Bind(library, "Tplx_PowerOnEx", f.PowerOnEx) &&
           Bind(library, "Tplx_ReadRegister8Data", f.ReadRegister8Data) &&
           Bind(library, "Tplx_PowerOff", f.PowerOff) && Bind(library, "Tplx_Disconnect", f.Disconnect) &&
           Bind(library, "Tplx_Destroy", f.Destroy) &&
           Bind(library, "Tplx_GetLastErrorMsgString", f.GetLastErrorMsgString);
}

// Prints the failure with the handle's last error text; the exit status is the code.
int Fail(const TplxFunctions& f, TplxHandle handle, const char* what, EError code) {
    char text[TPLX_ERROR_TEXT_SIZE] = "";
    if (handle) f.GetLastErrorMsgString(handle, text);
    std::printf("%s failed: %u \"%s\"\n", what, static_cast<unsigned>(code), text);
    return code <= 255 ? static_cast<int>(code) : 255;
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

    // Page 0's Page Description Table, until an empty entry.
    uint16_t f01Query = 0, f01Data = 0;
    bool haveF01 = false;
    std::printf("Page Description Table, page 0:\n");
    for (uint16_t entry = kPdtTop; entry >= kPdtEntrySize; entry -= kPdtEntrySize) {
        uint8_t bytes[kPdtEntrySize] = {};
        uint32_t read = 0;
        rc = f.ReadRegister8Data(h, 0, kModuleBusAddress, entry, bytes, kPdtEntrySize, &read, kTimeoutMs);
        if (rc != ESuccess) return Fail(f, h, "Tplx_ReadRegister8Data (PDT)", rc);
        // query, command, control and data bases, interrupt count and version, function number
        const uint8_t function = bytes[5];
        if (function == 0) break;
        std::printf("  F%02X  query 0x%02X  command 0x%02X  control 0x%02X  data 0x%02X  interrupts %u  version %u\n",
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
    rc = f.ReadRegister8Data(h, 0, kModuleBusAddress, f01Query, query, sizeof query, &read, kTimeoutMs);
    if (rc != ESuccess) return Fail(f, h, "Tplx_ReadRegister8Data (F01 query)", rc);
    std::printf("F01 manufacturer id %u, product id \"%.10s\"\n", query[0], reinterpret_cast<char*>(query + 11));

    uint8_t status[2] = {};
    rc = f.ReadRegister8Data(h, 0, kModuleBusAddress, f01Data, status, sizeof status, &read, kTimeoutMs);
    if (rc != ESuccess) return Fail(f, h, "Tplx_ReadRegister8Data (F01 data)", rc);
    std::printf("F01 device status 0x%02X, interrupt status 0x%02X\n", status[0], status[1]);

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
    platform::Library library("TplxApi.dll");
    if (!library.IsLoaded()) {
        std::printf("Cannot load TplxApi.dll: %s\n", library.error().text.c_str());
        return static_cast<int>(EErrorLibraryNotFound);
    }
    TplxFunctions f;
    if (!BindAll(library, f)) return static_cast<int>(EErrorLibraryNotFound);

    const bool usb = std::string(argv[1]) == "usb";
    TplxHandle handle = nullptr;
    EError rc = f.CreateByTplxType(usb ? kConnectionUsb : kConnectionSocket, &handle);
    if (rc != ESuccess) return Fail(f, nullptr, "Tplx_CreateByTplxType", rc);
    int status = Run(f, handle, usb ? nullptr : argv[1]);
    f.Destroy(handle);
    std::printf("Result: %d %s\n", status, status == 0 ? "ESuccess" : "failure");
    return status;
}
