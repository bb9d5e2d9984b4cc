#pragma once

#include <cstdint>

#include "tplx/tplx_api.h"

// The entries of a device library the engine binds by name. Every pointer is
// null when the library lacks the name.
namespace rovindel {

// Entries only the HID library has.
using TplxConfigHidOverUsbFn = EError (*)(TplxHandle h, EAttention attention, uint32_t timeoutMs);
using TplxGetControllerInfoHidFn = EError (*)(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                                              uint32_t* protoMajor, uint32_t* protoMinor, char* info,
                                              uint32_t* boardRevision, uint32_t* serialNumber, uint32_t* vendorId,
                                              uint32_t* productId, uint32_t* version);
// The remote-client back-end's own entries; 0 is success.
using LumeClientInitFn = int (*)(void* context);
using LumeClientConnectFn = int (*)(int hid, const char* address, int port, int reserved, int mode);
using LumeClientDeleteFn = int (*)(void* context);

struct TplxFunctions {
    decltype(&Tplx_Initialize) Initialize = nullptr;
    decltype(&Tplx_CreateByTplxType) CreateByTplxType = nullptr;
    decltype(&TplxStream_CreateByTplxType) StreamCreateByTplxType = nullptr;
    decltype(&TplxStream_Destroy) StreamDestroy = nullptr;
    decltype(&Tplx_CreateFromStream) CreateFromStream = nullptr;
    decltype(&Tplx_Destroy) Destroy = nullptr;
    decltype(&Tplx_Connect) Connect = nullptr;
    decltype(&Tplx_Disconnect) Disconnect = nullptr;
    decltype(&Tplx_IsConnected) IsConnected = nullptr;
    decltype(&Tplx_CreateBySerialNumber) CreateBySerialNumber = nullptr;
    decltype(&Tplx_Uninitialize) Uninitialize = nullptr;
    decltype(&Tplx_ConfigI2CRegEx2) ConfigI2CRegEx2 = nullptr;
    decltype(&Tplx_ConfigSpiRmi) ConfigSpiRmi = nullptr;
    decltype(&Tplx_ConfigPs2) ConfigPs2 = nullptr;
    decltype(&Tplx_ConfigRmiOverPs2) ConfigRmiOverPs2 = nullptr;
    decltype(&Tplx_Deconfig) Deconfig = nullptr;
    decltype(&Tplx_PowerOnVoltage) PowerOnVoltage = nullptr;
    decltype(&Tplx_PowerOnEx) PowerOnEx = nullptr;
    decltype(&Tplx_PowerOff) PowerOff = nullptr;
    decltype(&Tplx_WriteRegister8Data) WriteRegister8Data = nullptr;
    decltype(&Tplx_ReadRegister8Data) ReadRegister8Data = nullptr;
    decltype(&Tplx_Packet_SetRxCallbackCdecl) PacketSetRxCallbackCdecl = nullptr;
    decltype(&Tplx_Packet_Tx) PacketTx = nullptr;
    decltype(&Tplx_SetLineCallback) SetLineCallback = nullptr;
    decltype(&Tplx_RmiTransactionNew) RmiTransactionNew = nullptr;
    decltype(&Tplx_RmiTransactionDelete) RmiTransactionDelete = nullptr;
    decltype(&Tplx_GetLastErrorMsgString) GetLastErrorMsgString = nullptr;
    decltype(&Tplx_GetDllVersion) GetDllVersion = nullptr;
    decltype(&Tplx_ConfigRmiOverSMBus) ConfigRmiOverSMBus = nullptr;
    decltype(&Tplx_GetControllerInfoEx) GetControllerInfoEx = nullptr;
    decltype(&Tplx_ConfigRmiNative) ConfigRmiNative = nullptr;
    decltype(&Tplx_SetStreamOption) SetStreamOption = nullptr;
    decltype(&Tplx_SetTargetOptionAsUInteger32) SetTargetOptionAsUInteger32 = nullptr;
    decltype(&Tplx_ConfigHidOverI2C) ConfigHidOverI2C = nullptr;
    TplxConfigHidOverUsbFn ConfigHidOverUsb = nullptr;
    decltype(&Tplx_GpioConfigure) GpioConfigure = nullptr;
    decltype(&Tplx_GpioRead) GpioRead = nullptr;
    decltype(&Tplx_GpioWrite) GpioWrite = nullptr;
    TplxGetControllerInfoHidFn GetControllerInfoHid = nullptr;
    LumeClientInitFn LumeInit = nullptr;
    LumeClientConnectFn LumeConnect = nullptr;
    LumeClientDeleteFn LumeDelete = nullptr;
    // Where a handle reaches its module: the module's lock is named after it.
    decltype(&Tplx_GetModuleLocation) GetModuleLocation = nullptr;
    // What the module says it is (TPLX_TARGET_OPTION_MODULE_NAME): the module's lock by name.
    decltype(&Tplx_GetTargetOptionAsString) GetTargetOptionAsString = nullptr;
};

// Looks every entry up in a loaded library, in binding order; a back-end with
// a remote connection is never driven through queued transactions.
TplxFunctions BindTplxFunctions(void* library);

}  // namespace rovindel
