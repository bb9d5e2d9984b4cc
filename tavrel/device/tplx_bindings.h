#pragma once

// The exports the program binds from a device library, in binding order.
// REQUIRED(name): the binding fails without it. OPTIONAL(name): may be missing.
// WITH_OPTIONAL(name): required only when the OPTIONAL name before it was found.
// Plain names only, so the test tree's stand-in libraries can use the list too.
#define TAVREL_TPLX_BINDINGS(REQUIRED, OPTIONAL, WITH_OPTIONAL) \
    REQUIRED(Tplx_Destroy)                                       \
    REQUIRED(Tplx_Initialize)                                    \
    REQUIRED(Tplx_CreateBySerialNumber)                          \
    REQUIRED(Tplx_CreateByTplxType)                              \
    REQUIRED(Tplx_IsConnected)                                   \
    REQUIRED(Tplx_Connect)                                       \
    REQUIRED(Tplx_Disconnect)                                    \
    REQUIRED(Tplx_ReadRegister8Data)                             \
    REQUIRED(Tplx_WriteRegister8Data)                            \
    REQUIRED(Tplx_ConfigI2CRegEx2)                               \
    REQUIRED(Tplx_ConfigSpiRmi)                                  \
    REQUIRED(Tplx_ConfigRmiNative)                               \
    REQUIRED(Tplx_GetLastErrorMsgString)                         \
    REQUIRED(Tplx_PowerOnVoltage)                                \
    REQUIRED(Tplx_PowerOnEx)                                     \
    REQUIRED(Tplx_PowerOff)                                      \
    REQUIRED(Tplx_SetLineCallback)                               \
    REQUIRED(Tplx_ReadDeviceVoltage)                             \
    REQUIRED(Tplx_ReadDeviceCurrent)                             \
    REQUIRED(Tplx_ReadDeviceLedCurrent)                          \
    REQUIRED(Tplx_SetStreamOption)                               \
    REQUIRED(Tplx_SetStreamIntOption)                            \
    REQUIRED(Tplx_RmiTransactionNewEx)                           \
    REQUIRED(Tplx_RmiTransactionDelete)                          \
    REQUIRED(Tplx_RmiTransactionWrite)                           \
    REQUIRED(Tplx_RmiTransactionWrite2)                          \
    REQUIRED(Tplx_RmiTransactionRead)                            \
    REQUIRED(Tplx_RmiTransactionRead2)                           \
    REQUIRED(Tplx_RmiTransactionExecute)                         \
    REQUIRED(Tplx_GetControllerInfo)                             \
    REQUIRED(Tplx_SetTargetOptionAsUInteger32)                   \
    REQUIRED(Tplx_GetDllVersion)                                 \
    REQUIRED(Tplx_GetDriverInfo)                                 \
    REQUIRED(Tplx_StartProgramController)                        \
    REQUIRED(Tplx_CancelProgramController)                       \
    REQUIRED(Tplx_GetProgramControllerError)                     \
    REQUIRED(Tplx_SetControllerOptionAsString)                   \
    REQUIRED(TplxController_RegisterListener)                    \
    REQUIRED(TplxController_UnregisterListener)                  \
    REQUIRED(Tplx_PulseResetPin)                                 \
    REQUIRED(Tplx_Identify)                                      \
    OPTIONAL(Tplx_GetTargetOptionAsString)                       \
    OPTIONAL(Tplx_GpioConfigure)                                 \
    WITH_OPTIONAL(Tplx_GpioWrite)                                \
    REQUIRED(TplxController_ListCreate)                          \
    REQUIRED(TplxController_ListDestroy)                         \
    REQUIRED(Tplx_Deconfig)                                      \
    OPTIONAL(Tplx_GetModuleLocation)
