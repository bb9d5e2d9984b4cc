/* The flat interface of the bridge library (libTplxApi.so), usable from C and
   C++. A client loads the library by file name and binds these functions by
   name; every function takes the controller handle first and answers an EError
   unless its declaration says otherwise.

   Handles: a null or all-ones handle is refused with 30 EErrorInvalidHandle
   (functions without a result then do nothing, those answering a bool answer
   false, those answering a pointer answer null).

   Error texts: Tplx_GetLastErrorMsgString writes at most TPLX_ERROR_TEXT_SIZE
   bytes (the text and its NUL); give it a buffer of at least that size. */
#ifndef TPLX_TPLX_API_H
#define TPLX_TPLX_API_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "tplx/tplx_bus.h"
#include "tplx/tplx_descriptor.h"
#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"
#include "tplx/tplx_rmi_transaction.h"

#ifndef TPLX_EXPORT
#define TPLX_EXPORT __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define TPLX_EXTERN_C_BEGIN extern "C" {
#define TPLX_EXTERN_C_END }
#else
#define TPLX_EXTERN_C_BEGIN
#define TPLX_EXTERN_C_END
#endif

/* The room a caller gives Tplx_GetLastErrorMsgString: longer texts are cut. */
#define TPLX_ERROR_TEXT_SIZE 256u
/* The room for Tplx_GetDriverVersion's name ("Hbx02Usb.sys" and its NUL). */
#define TPLX_DRIVER_NAME_SIZE 13u
/* The room Tplx_GetDriverInfo assumes for the driver description. */
#define TPLX_DRIVER_INFO_SIZE 256u
/* The longest driver file name Tplx_GetDriverFileVersion takes. */
#define TPLX_MAX_PATH 260u

/* The value of a handle that could not be made by Tplx_Initialize in older
   versions; never returned now, and always refused. */
#define TPLX_INVALID_HANDLE ((TplxHandle)(~(uintptr_t)0))

#ifdef __cplusplus
class CTplxApi;
class CTplxStreamInterface;
typedef CTplxApi* TplxHandle;
#else
/* Opaque to C callers. */
typedef struct CTplxApi CTplxApi;
typedef struct CTplxStreamInterface CTplxStreamInterface;
typedef struct ITplxRmiTransaction ITplxRmiTransaction;
typedef CTplxApi* TplxHandle;
typedef enum EAttention EAttention;
typedef enum EPullups EPullups;
typedef enum ERmiAddress ERmiAddress;
typedef enum EModuleMode EModuleMode;
typedef enum ESlaveSelect ESlaveSelect;
typedef enum EPulseLevel EPulseLevel;
typedef enum EPinOutput EPinOutput;
#endif

/* A file's four-part version: major, minor, build, revision. */
typedef struct TVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t revision;
} TVersion;

/* Register kinds of Tplx_ReadRegister8DataByType: 0 an ordinary register, 1 a
   register that is only read, 2 a raw read past the RMI mode (HID over I2C). */
#ifdef __cplusplus
enum ERegisterType : uint32_t {
#else
enum ERegisterType {
#endif
    eRegisterTypeStandard = 0,
    eRegisterTypeReadOnly = 1,
    eRegisterTypeRaw = 2,
};
#ifndef __cplusplus
typedef enum ERegisterType ERegisterType;
#endif

/* Callbacks run on the library's threads. The standard-call and cdecl forms
   are the same function type on this platform. */
/* Attention line change (line set, code 0, text null) or error report (line null). */
typedef void (*TplxLineCallback)(void* context, const char* line, bool level, EError code, const char* text);
/* Fresh-data interrupt. */
typedef void (*TplxFreshDataCallback)(void* context);
/* Packet-bus data, or an error report. */
typedef void (*TplxPacketRxCallback)(void* context, uint32_t count, const uint8_t* data, EError code,
                                     const char* text);
/* Bridge firmware update: kind 1 finished (code = result), kind 2 progress
   (value1 bytes sent, value2 total bytes). */
typedef void (*TplxProgramProgressCallback)(void* context, int kind, unsigned int value1, unsigned int value2,
                                            EError code);

TPLX_EXTERN_C_BEGIN

/* Handles. */
TPLX_EXPORT TplxHandle Tplx_Initialize(void);
TPLX_EXPORT EError Tplx_CreateByTplxType(uint32_t type, TplxHandle* out);
TPLX_EXPORT EError Tplx_CreateByDescriptor(TplxControllerDescriptor* descriptor, TplxHandle* out);
TPLX_EXPORT EError Tplx_CreateBySerialNumber(const char* serial, TplxHandle* out);
TPLX_EXPORT TplxHandle Tplx_CreateFromStream(CTplxStreamInterface* stream);
TPLX_EXPORT void Tplx_Destroy(TplxHandle h);
TPLX_EXPORT void Tplx_Uninitialize(TplxHandle h);

/* Connection and identification. */
TPLX_EXPORT EError Tplx_Connect(TplxHandle h);
TPLX_EXPORT void Tplx_Disconnect(TplxHandle h);
TPLX_EXPORT bool Tplx_IsConnected(TplxHandle h);
/* info receives up to TPLX_IDENTIFY_INFO_SIZE bytes with its NUL. */
TPLX_EXPORT EError Tplx_Identify(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                                 uint32_t* protoMajor, uint32_t* protoMinor, char* info);
TPLX_EXPORT EError Tplx_GetControllerInfo(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                                          uint32_t* protoMajor, uint32_t* protoMinor, char* info,
                                          uint32_t* boardRevision, uint32_t* serialNumber);
TPLX_EXPORT EError Tplx_GetControllerInfoEx(TplxHandle h, uint16_t* type, uint32_t* fwMajor,
                                            uint32_t* fwMinor, uint32_t* fwBuild, uint32_t* protoMajor,
                                            uint32_t* protoMinor, char* info, uint32_t* boardRevision,
                                            uint32_t* serialNumber);
/* Writes at most TPLX_ERROR_TEXT_SIZE bytes. */
TPLX_EXPORT void Tplx_GetLastErrorMsgString(TplxHandle h, char* text);

/* Options. */
TPLX_EXPORT EError Tplx_SetControllerOptionAsString(TplxHandle h, const char* name, const char* value,
                                                    uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_SetControllerOptionAsUInteger32(TplxHandle h, const char* name, uint32_t value,
                                                        uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_SetTargetOptionAsString(TplxHandle h, uint16_t target, int id, const char* value,
                                                uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_SetTargetOptionAsUInteger32(TplxHandle h, uint16_t target, int id, uint32_t value,
                                                    uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_GetTargetOptionAsString(TplxHandle h, uint16_t target, int id, const char** value,
                                                uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_GetTargetOptionAsUInteger32(TplxHandle h, uint16_t target, int id, uint32_t* value,
                                                    uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_SetStreamOption(TplxHandle h, int id, const char* value);
/* Where the handle reaches its module, as every process of the machine names it
   ("hid <device>", "usb <port>", "tcp <address>:<port>"), into text (at most size
   bytes with its NUL): 0; 512 with the text when the handle's last connect found
   the device claimed by another opener; 201 when the library cannot tell; 28
   when the text does not fit. Programs name the module's lock after it. */
TPLX_EXPORT EError Tplx_GetModuleLocation(TplxHandle h, char* text, uint32_t size);
/* Target option of Tplx_GetTargetOptionAsString (HID library): what the module
   says it is, "vid=1209 pid=0001 serial=ABC" when it has a serial number string
   of its own (whether or not another module carries the same one), "" when it
   has none; valid until the handle's next reopen. Unlike its location it stays
   the same when the module comes back elsewhere after a reset: programs lock
   the module by it too. Other libraries answer 201. */
#define TPLX_TARGET_OPTION_MODULE_NAME 3
TPLX_EXPORT EError Tplx_SetStreamIntOption(TplxHandle h, int id, uint32_t value);

/* Bus configuration. */
TPLX_EXPORT EError Tplx_ConfigDebugServerOverI2C(TplxHandle h, uint16_t target, int port, uint32_t speed,
                                                 uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigI2CReg(TplxHandle h, uint16_t target, bool pullUps, EI2CSpeed speed,
                                     EAttention attention, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigI2CRegEx(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                                       EI2CSpeed speed, EAttention attention, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigI2CRegEx2(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                                        EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                                        uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigHidOverI2C(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                                         EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                                         uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigRmiOverSMBus(TplxHandle h, uint16_t target, EPullups pullups, EI2CSpeed speed,
                                           uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigRmiOverSMBusHostAddress(TplxHandle h, uint16_t target, EPullups pullups,
                                                      EI2CSpeed speed, uint16_t hostAddress,
                                                      uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigRmiNative(TplxHandle h, uint16_t target, EAttention attention,
                                        uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigSpiRmi(TplxHandle h, uint16_t target, ERmiAddress address, EModuleMode mode,
                                     EPullups pullups, ESlaveSelect slaveSelect, uint32_t byteDelay,
                                     uint32_t bitRate, uint32_t spiMode, EAttention attention,
                                     uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigPs2(TplxHandle h, uint16_t target, bool resendEnable, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigRmiOverPs2(TplxHandle h, uint16_t target, bool resendEnable, bool turbo,
                                         uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigAcw(TplxHandle h, uint16_t target, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigMep3W(TplxHandle h, uint16_t target, bool pullUps, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ConfigMepI2CSlaveOnly(TplxHandle h, uint16_t target, bool pullUps, EI2CSpeed speed,
                                              EAttention attention, uint8_t map0, uint8_t map1,
                                              uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_Deconfig(TplxHandle h, uint16_t target, uint32_t timeoutMs);

/* Power and measurement (supplies in millivolts). */
TPLX_EXPORT EError Tplx_PowerOnVoltage(TplxHandle h, uint16_t target, uint32_t vdd, uint32_t vpu,
                                       uint32_t vled, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_PowerOnEx(TplxHandle h, uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled,
                                  uint32_t vddtx, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_PowerOn(TplxHandle h, uint16_t target, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_PowerOff(TplxHandle h, uint16_t target, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadDeviceVoltage(TplxHandle h, uint16_t target, float* min, float* max, float* avg,
                                          uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadDeviceCurrent(TplxHandle h, uint16_t target, float* min, float* max, float* avg,
                                          uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadDeviceLedCurrent(TplxHandle h, uint16_t target, float* min, float* max,
                                             float* avg, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadDeviceAttnPeriod(TplxHandle h, uint16_t target, bool flag, float* min, float* max,
                                             float* avg, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_MeasureAttentionPeriod(TplxHandle h, uint16_t target, uint16_t registerAddress,
                                               EAttention attention, float* min, float* max, float* avg,
                                               uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_PulseResetPin(TplxHandle h, uint16_t target, uint32_t time, EPulseLevel level,
                                      EPinOutput output, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_Calibrate(TplxHandle h, uint32_t timeoutMs);

/* Registers. */
TPLX_EXPORT EError Tplx_WriteRegister(TplxHandle h, uint16_t target, uint8_t bus, uint16_t registerAddress,
                                      uint16_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_WriteRegister8Data(TplxHandle h, uint16_t target, uint16_t bus,
                                           uint16_t registerAddress, uint8_t* data, uint32_t count,
                                           uint32_t* written, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_WriteRegister16Data(TplxHandle h, uint16_t target, uint16_t bus,
                                            uint16_t registerAddress, uint16_t* data, uint32_t count,
                                            uint32_t* written, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_WriteRegister8DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus,
                                                      ERmiAddress mode, uint16_t registerAddress,
                                                      uint8_t* data, uint32_t count, uint32_t* written,
                                                      uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_WriteRegister16DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus,
                                                       ERmiAddress mode, uint16_t registerAddress,
                                                       uint16_t* data, uint32_t count, uint32_t* written,
                                                       uint32_t timeoutMs);
/* Note the order: the count and the read count come before the buffer. */
TPLX_EXPORT EError Tplx_ReadRegister(TplxHandle h, uint16_t target, uint32_t bus, uint16_t registerAddress,
                                     uint32_t count, uint32_t* read, uint16_t* data, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadRegister8Data(TplxHandle h, uint16_t target, uint16_t bus,
                                          uint16_t registerAddress, uint8_t* data, uint32_t count,
                                          uint32_t* read, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadRegister16Data(TplxHandle h, uint16_t target, uint16_t bus,
                                           uint16_t registerAddress, uint16_t* data, uint32_t count,
                                           uint32_t* read, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadRegister8DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus,
                                                     ERmiAddress mode, uint16_t registerAddress,
                                                     uint8_t* data, uint32_t count, uint32_t* read,
                                                     uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadRegister16DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus,
                                                      ERmiAddress mode, uint16_t registerAddress,
                                                      uint16_t* data, uint32_t count, uint32_t* read,
                                                      uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_ReadRegister8DataByType(TplxHandle h, uint16_t target, uint16_t bus,
                                                ERegisterType type, ERmiAddress mode,
                                                uint16_t registerAddress, uint8_t* data, uint32_t count,
                                                uint32_t* read, uint32_t timeoutMs);

/* Queued transactions, owned by the handle. A null transaction is refused with 30. */
TPLX_EXPORT ITplxRmiTransaction* Tplx_RmiTransactionNew(TplxHandle h);
TPLX_EXPORT ITplxRmiTransaction* Tplx_RmiTransactionNewEx(TplxHandle h, uint32_t flags, uint16_t target,
                                                          uint16_t ignored, uint16_t registerAddress,
                                                          uint32_t timeoutMs);
TPLX_EXPORT void Tplx_RmiTransactionDelete(TplxHandle h, ITplxRmiTransaction* transaction);
TPLX_EXPORT EError Tplx_RmiTransactionRead2(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                            uint16_t registerAddress, uint16_t ignored);
TPLX_EXPORT EError Tplx_RmiTransactionRead(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                           uint16_t registerAddress, uint16_t ignored);
TPLX_EXPORT EError Tplx_RmiTransactionWrite2(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                             uint16_t registerAddress, uint16_t bus);
TPLX_EXPORT EError Tplx_RmiTransactionWrite(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                            uint16_t registerAddress, uint16_t bus);
TPLX_EXPORT EError Tplx_RmiTransactionWaitOn(ITplxRmiTransaction* transaction, bool high);
TPLX_EXPORT EError Tplx_RmiTransactionSetWaitOnTimeout(ITplxRmiTransaction* transaction, uint32_t ms);
TPLX_EXPORT EError Tplx_RmiTransactionExecute(ITplxRmiTransaction* transaction);

/* Callbacks and unsolicited data. */
TPLX_EXPORT EError Tplx_SetLineCallback(TplxHandle h, TplxLineCallback callback, void* context);
TPLX_EXPORT EError Tplx_SetFreshDataIntCallback(TplxHandle h, TplxFreshDataCallback callback, void* context);
TPLX_EXPORT EError Tplx_Packet_SetRxCallbackCdecl(TplxHandle h, TplxPacketRxCallback callback, void* context);
TPLX_EXPORT EError Tplx_Packet_SetRxCallbackStdcall(TplxHandle h, TplxPacketRxCallback callback,
                                                    void* context);
TPLX_EXPORT EError Tplx_Packet_Read(TplxHandle h, uint16_t target, uint8_t* data, uint32_t size,
                                    uint32_t* count, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_Packet_Write(TplxHandle h, uint16_t target, uint8_t* data, uint32_t count,
                                     uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_Packet_Tx(TplxHandle h, uint16_t target, uint8_t* data, uint32_t count,
                                  uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_Packet_Write_Encode_Parity_Error(TplxHandle h, uint16_t target, uint8_t* data,
                                                         uint32_t count, uint32_t parityFail,
                                                         uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_Ps2_Inhibit(TplxHandle h, uint16_t target, bool inhibit);
TPLX_EXPORT void Tplx_AttentionListener_Initialize(TplxHandle h);
TPLX_EXPORT EError Tplx_AttentionListener_Wait(TplxHandle h, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_AttentionListener_Read(TplxHandle h, bool* level, uint32_t timeoutMs);

/* Raw command line and its reply line (NUL-terminated within size). */
TPLX_EXPORT EError Tplx_WriteCommandReadResponse(TplxHandle h, const char* command, char* reply,
                                                 uint32_t size, uint32_t timeoutMs);

/* General-purpose pins. */
TPLX_EXPORT EError Tplx_GpioConfigure(TplxHandle h, uint16_t target, uint32_t setModeOutput,
                                      uint32_t setModeInput, uint32_t setModeIdle, uint32_t pushPull,
                                      uint32_t openDrain, uint32_t pullUp, uint32_t pullDown,
                                      uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_GpioRead(TplxHandle h, uint16_t target, uint32_t* value, uint32_t timeoutMs);
TPLX_EXPORT EError Tplx_GpioWrite(TplxHandle h, uint16_t target, uint32_t mask, uint32_t value,
                                  uint32_t timeoutMs);

/* Bridge firmware update. */
TPLX_EXPORT bool Tplx_StartProgramController(TplxHandle h, const char* file, void* context,
                                             TplxProgramProgressCallback callback);
TPLX_EXPORT bool Tplx_CancelProgramController(TplxHandle h);
TPLX_EXPORT const char* Tplx_GetProgramControllerError(TplxHandle h);

/* Versions. Parts that cannot be read are all ones. */
TPLX_EXPORT void Tplx_GetDllVersion(uint32_t* major, uint32_t* minor, uint32_t* build);
TPLX_EXPORT void Tplx_GetDllVersionEx(uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision);
/* name receives TPLX_DRIVER_NAME_SIZE bytes. */
TPLX_EXPORT void Tplx_GetDriverVersion(uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision,
                                       char* name);
/* A bare file name: no "/", no "..", at most TPLX_MAX_PATH characters. */
TPLX_EXPORT bool Tplx_GetDriverFileVersion(const char* fileName, TVersion* out);
/* name receives at most size bytes, always NUL-terminated when size is not 0. */
TPLX_EXPORT EError Tplx_GetDriverInfoEx(TplxHandle h, char* name, uint32_t size, uint32_t* major,
                                        uint32_t* minor);
TPLX_EXPORT EError Tplx_GetDriverInfo(TplxHandle h, char* name, uint32_t* major, uint32_t* minor);

TPLX_EXTERN_C_END

#endif /* TPLX_TPLX_API_H */
