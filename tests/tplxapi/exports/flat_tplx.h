#pragma once

// The bridge library's flat functions as a program gets them: libTplxApi.so
// loaded from the build's bin folder and each function looked up by its name.
// A bench test's fixture derives from it and calls them by their own names.

#include <dlfcn.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/flat_library.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace tplxtest {

// The socket stream's option naming the bridge's "host:port".
constexpr int kSocketAddressOption = 13;

// A bench module as the bridge bench tests read it: one-byte register addresses,
// answering every bus address; the caller adds its registers.
inline orvane::test::VbenchModule AnyBusModule() {
    orvane::test::VbenchModule module;
    module.address_bytes = 1;
    module.bus_address = std::nullopt;
    return module;
}

// Register k of a bench module (at 0x10 * (k + 1)) holds count bytes no other
// register holds, so a read that returns another's bytes shows it.
inline uint16_t RegisterAddress(int k) {
    return static_cast<uint16_t>(0x10 * (k + 1));
}
inline std::vector<uint8_t> RegisterBytes(int k, uint32_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t j = 0; j < count; ++j) bytes.push_back(static_cast<uint8_t>(0x80 | k << 4 | j));
    return bytes;
}

struct FlatTplx {
    orvane::test::FlatLibrary lib_{"libTplxApi.so"};
#define TPLX_FLAT(name) decltype(&::name) name = lib_.Get<decltype(::name)>(#name)
    TPLX_FLAT(Tplx_AttentionListener_Initialize);
    TPLX_FLAT(Tplx_AttentionListener_Read);
    TPLX_FLAT(Tplx_CancelProgramController);
    TPLX_FLAT(Tplx_ConfigI2CRegEx);
    TPLX_FLAT(Tplx_ConfigRmiOverSMBus);
    TPLX_FLAT(Tplx_Connect);
    TPLX_FLAT(Tplx_CreateByTplxType);
    TPLX_FLAT(Tplx_Destroy);
    TPLX_FLAT(Tplx_Disconnect);
    TPLX_FLAT(Tplx_GetLastErrorMsgString);
    TPLX_FLAT(Tplx_GetProgramControllerError);
    TPLX_FLAT(Tplx_GpioConfigure);
    TPLX_FLAT(Tplx_GpioRead);
    TPLX_FLAT(Tplx_GpioWrite);
    TPLX_FLAT(Tplx_Identify);
    TPLX_FLAT(Tplx_IsConnected);
    TPLX_FLAT(Tplx_PowerOff);
    TPLX_FLAT(Tplx_PowerOn);
    TPLX_FLAT(Tplx_ReadRegister8Data);
    TPLX_FLAT(Tplx_RmiTransactionDelete);
    TPLX_FLAT(Tplx_RmiTransactionExecute);
    TPLX_FLAT(Tplx_RmiTransactionNew);
    TPLX_FLAT(Tplx_RmiTransactionNewEx);
    TPLX_FLAT(Tplx_RmiTransactionRead2);
    TPLX_FLAT(Tplx_SetLineCallback);
    TPLX_FLAT(Tplx_SetStreamOption);
    TPLX_FLAT(Tplx_StartProgramController);
    TPLX_FLAT(Tplx_WriteCommandReadResponse);
#undef TPLX_FLAT
    // The library loaded and every function found.
    bool Loaded() const {
        return lib_.loaded() &&
               Tplx_AttentionListener_Initialize &&
               Tplx_AttentionListener_Read &&
               Tplx_CancelProgramController &&
               Tplx_ConfigI2CRegEx &&
               Tplx_ConfigRmiOverSMBus &&
               Tplx_Connect &&
               Tplx_CreateByTplxType &&
               Tplx_Destroy &&
               Tplx_Disconnect &&
               Tplx_GetLastErrorMsgString &&
               Tplx_GetProgramControllerError &&
               Tplx_GpioConfigure &&
               Tplx_GpioRead &&
               Tplx_GpioWrite &&
               Tplx_Identify &&
               Tplx_IsConnected &&
               Tplx_PowerOff &&
               Tplx_PowerOn &&
               Tplx_ReadRegister8Data &&
               Tplx_RmiTransactionDelete &&
               Tplx_RmiTransactionExecute &&
               Tplx_RmiTransactionNew &&
               Tplx_RmiTransactionNewEx &&
               Tplx_RmiTransactionRead2 &&
               Tplx_SetLineCallback &&
               Tplx_SetStreamOption &&
               Tplx_StartProgramController &&
               Tplx_WriteCommandReadResponse;
    }
    // A new handle over the socket stream, aimed at the bench's bridge on this host.
    EError CreateOnSocket(int port, TplxHandle* h) const {
        const EError rc = Tplx_CreateByTplxType(eTplxConnectionSocket, h);
        if (rc != ESuccess) return rc;
        const std::string address = "127.0.0.1:" + std::to_string(port);
        return Tplx_SetStreamOption(*h, kSocketAddressOption, address.c_str());
    }
    // The handle's last error text.
    std::string ErrorText(TplxHandle h) const {
        char text[TPLX_ERROR_TEXT_SIZE] = {};
        Tplx_GetLastErrorMsgString(h, text);
        return text;
    }
    // The bench's module on I2C as the bench tests use it: 8-bit RMI addresses,
    // attention low, powered on.
    EError SetUpI2cModule(TplxHandle h) const {
        const EError rc = Tplx_ConfigI2CRegEx(h, 0, eRmiAddress8Bit, ePullupsOn, 400, eAttentionLow, 2000);
        return rc != ESuccess ? rc : Tplx_PowerOn(h, 0, 2000);
    }
};

}  // namespace tplxtest
