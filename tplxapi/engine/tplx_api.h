#pragma once

#include <cstdint>
#include <string>

#include "tplx/tplx_api.h"
#include "tplxapi/callbacks/types.h"

class CAPI;

// The bridge library's exported class: one command engine behind it. Methods
// forward to the engine's operation of the same name. The flat Tplx_ functions
// check the handle; the methods use the engine as they find it.
class TPLX_EXPORT CTplxApi {
  public:
    // Engine option ids with four characters, first character highest.
    static constexpr int kOptionAsicDebugSpiProtocol = 1;
    static constexpr int kOptionCachedIdentify = 0x74716964;     // "tqid"
    static constexpr int kOptionStream = 0x74717374;             // "tqst"
    static constexpr int kOptionSmbusCommandTable = 0x636D6474;  // "cmdt"
    static constexpr int kOptionPusb = 0x70757362;               // "pusb"

    // The engine on the first bridge present, else on the placeholder stream.
    CTplxApi();
    // The engine on a stream; the handle owns it only when told so.
    explicit CTplxApi(CTplxStreamInterface* stream);
    CTplxApi(CTplxStreamInterface* stream, bool ownsStream);
    // A stream of the connection type (owned), else the default engine.
    explicit CTplxApi(ETplxConnectionType type);
    ~CTplxApi();
    CTplxApi(const CTplxApi&) = delete;
    CTplxApi& operator=(const CTplxApi&) = delete;

    CAPI* Engine() const { return engine_; }

    // Connection and identification.
    EError Connect();
    void Disconnect();
    bool IsConnected();
    EError Identify(tIdentify* out);
    EError Identify(tIdentify* out, unsigned size);
    uint32_t GetStatusCode();

    // Errors.
    const char* GetLastErrorMsgString();
    int GetLastErrorCode();
    std::string GetLastErrorMsg();

    // Options.
    EError GetOption(int id, void** value);
    EError SetTargetOption(uint16_t target, int id, uint32_t value, uint32_t timeoutMs);
    EError SetTargetOption(uint16_t target, int id, const char* value, uint32_t timeoutMs);
    EError GetTargetOption(uint16_t target, int id, uint32_t& value, uint32_t timeoutMs);
    EError GetTargetOption(uint16_t target, int id, const char*& value, uint32_t timeoutMs);
    EError SetControllerOption(const char* name, const char* value, uint32_t timeoutMs);
    EError SetControllerOption(const char* name, uint32_t value, uint32_t timeoutMs);
    EError SetStreamOption(int id, uint32_t value);
    EError SetStreamOption(int id, const char* value);
    EError GetStreamOption(int id, uint32_t* value);
    EError GetStreamOption(int id, const char** value);

    // Bus configuration.
    EError ConfigI2CReg(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                        uint32_t timeoutMs);
    EError ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups, EI2CSpeed speed,
                        EAttention attention, uint32_t timeoutMs);
    EError ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups, EPullups attentionPullups,
                        EI2CSpeed speed, EAttention attention, uint32_t timeoutMs);
    EError ConfigHidOverI2C(uint16_t target, ERmiAddress address, EPullups pullups, EPullups attentionPullups,
                            EI2CSpeed speed, EAttention attention, uint32_t timeoutMs);
    EError ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint32_t timeoutMs);
    EError ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint16_t hostAddress,
                              uint32_t timeoutMs);
    EError ConfigRmiNative(uint16_t target, EAttention attention, uint32_t timeoutMs);
    EError ConfigSpiRmi(uint16_t target, ERmiAddress address, EModuleMode mode, EPullups pullups,
                        ESlaveSelect slaveSelect, uint32_t byteDelay, uint32_t bitRate, uint32_t spiMode,
                        EAttention attention, uint32_t timeoutMs);
    EError ConfigPs2(uint16_t target, bool resendEnable, uint32_t timeoutMs);
    EError ConfigRmiOverPs2(uint16_t target, bool resendEnable, bool turbo, uint32_t timeoutMs);
    EError ConfigMep3W(uint16_t target, bool pullUps, uint32_t timeoutMs);
    EError ConfigMepI2CSlaveOnly(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                                 TMepToI2CAddr map, uint32_t timeoutMs);
    EError ConfigMepI2CMasterSlave(uint16_t target, bool pullUps, uint16_t hostAddress, TMepToI2CAddr map,
                                   uint32_t timeoutMs);
    EError ConfigQuad(uint16_t target, bool pullUps, uint32_t timeoutMs);
    EError ConfigAcw(uint16_t target, uint32_t timeoutMs);
    EError ConfigDebugServerOverI2C(uint16_t target, int port, uint32_t speed, uint32_t timeoutMs);
    EError Deconfig(uint16_t target, uint32_t timeoutMs);

    // Power and measurement.
    EError PowerOn(uint16_t target, uint32_t timeoutMs);
    EError PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t timeoutMs);
    EError PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx,
                   uint32_t timeoutMs);
    EError PowerOff(uint16_t target, uint32_t timeoutMs);
    EError ReadDeviceVoltage(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs);
    EError ReadDeviceCurrent(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs);
    EError ReadDeviceLedCurrent(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs);
    EError ReadDeviceAttnPeriod(uint16_t target, bool flag, float* min, float* max, float* avg,
                                uint32_t timeoutMs);
    EError MeasureAttentionPeriod(uint16_t target, uint16_t registerAddress, EAttention attention, float* min,
                                  float* max, float* avg, uint32_t timeoutMs);
    EError PulseResetPin(uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output,
                         uint32_t timeoutMs);
    EError Calibrate(uint32_t timeoutMs);
    EError ResetController(uint32_t timeoutMs);

    // Registers: bytes (uint8_t data) or 16-bit words (uint16_t data).
    EError WriteRegister(uint16_t target, uint8_t bus, uint16_t registerAddress, uint16_t* data,
                         uint32_t count, uint32_t* written, uint32_t timeoutMs);
    EError WriteRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint8_t* data,
                         uint32_t count, uint32_t* written, uint32_t timeoutMs);
    EError WriteRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint16_t* data,
                         uint32_t count, uint32_t* written, uint32_t timeoutMs);
    EError WriteRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                         uint8_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs);
    EError WriteRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                         uint16_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs);
    EError WriteRegister(uint16_t target, uint16_t bus, ERegisterType type, ERmiAddress mode,
                         uint16_t registerAddress, uint8_t* data, uint32_t count, uint32_t* written,
                         uint32_t timeoutMs);
    // Words with the bus address's low byte; the count comes before the buffer.
    EError ReadRegister(uint16_t target, uint32_t bus, uint16_t registerAddress, uint32_t count,
                        uint32_t* read, uint16_t* data, uint32_t timeoutMs);
    EError ReadRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint8_t* data,
                        uint32_t count, uint32_t* read, uint32_t timeoutMs);
    EError ReadRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint16_t* data,
                        uint32_t count, uint32_t* read, uint32_t timeoutMs);
    EError ReadRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                        uint8_t* data, uint32_t count, uint32_t* read, uint32_t timeoutMs);
    EError ReadRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                        uint16_t* data, uint32_t count, uint32_t* read, uint32_t timeoutMs);
    EError ReadRegister(uint16_t target, uint16_t bus, ERegisterType type, ERmiAddress mode,
                        uint16_t registerAddress, uint8_t* data, uint32_t count, uint32_t* read,
                        uint32_t timeoutMs);

    // Transactions owned by the engine.
    ITplxRmiTransaction* RmiTransactionNew();
    ITplxRmiTransaction* RmiTransactionNew(unsigned flags, uint16_t target, uint16_t ignored,
                                           uint16_t defaultRegister, uint32_t timeoutMs);
    void RmiTransactionDelete(ITplxRmiTransaction* transaction);

    // Unsolicited data and callbacks.
    EError SetFreshDataIntCallback(TplxFreshDataCallback callback, void* context);
    EError SetFreshDataIntCallbackStd(TplxFreshDataCallback callback, void* context);
    EError Line_SetCallback(TplxLineCallback callback, void* context);
    EError Line_SetCallbackStd(TplxLineCallback callback, void* context);
    EError Mep_SetRxCallback(TplxMepRxLegacyCallback callback, void* context,
                             TplxMepRxErrorCallback errorCallback);
    EError Mep_SetRxCallback(TplxMepRxCallback callback, void* context);
    EError Mep_SetRxCallbackStd(TplxMepRxCallback callback, void* context);
    EError Quad_SetRxCallback(TplxQuadRxCallback callback, void* context);
    EError Ps2_SetRxCallback(TplxPacketRxCallback callback, void* context);
    EError Ps2_SetRxCallbackStd(TplxPacketRxCallback callback, void* context);
    EError Packet_SetRxCallback(TplxPacketRxCallback callback, void* context);
    EError Packet_SetRxCallbackStd(TplxPacketRxCallback callback, void* context);
    EError Packet_Read(uint16_t target, uint8_t* data, uint32_t size, uint32_t* count, uint32_t timeoutMs);
    EError AttentionListener_Initialize();
    EError AttentionListener_Read(bool& level, uint32_t timeoutMs);
    EError AttentionListener_Wait(uint32_t timeoutMs);

    // Transmission.
    EError Mep_Tx(uint16_t target, const TMepPacket* packet, uint32_t timeoutMs);
    EError Ps2_Tx(uint16_t target, const uint8_t* data, uint32_t count, uint32_t timeoutMs);
    EError Ps2_Inhibit(uint16_t target, bool inhibit);
    EError Packet_Tx(uint16_t target, const uint8_t* data, uint32_t count, uint32_t timeoutMs);
    EError Packet_Tx(uint16_t target, const uint8_t* data, uint32_t count, uint32_t parityMask,
                     uint32_t timeoutMs);

    // GPIO.
    EError GpioConfigure(uint16_t target, uint32_t setModeOutput, uint32_t setModeInput, uint32_t setModeIdle,
                         uint32_t pushPull, uint32_t openDrain, uint32_t pullUp, uint32_t pullDown,
                         uint32_t timeoutMs);
    EError GpioRead(uint16_t target, uint32_t* value, uint32_t timeoutMs);
    EError GpioWrite(uint16_t target, uint32_t mask, uint32_t value, uint32_t timeoutMs);

    // Raw command line.
    EError WriteCommandReadResponse(const char* command, char* reply, uint32_t size, uint32_t timeoutMs);

    // Bridge firmware update. The updater is not part of this build: starting
    // answers false and the error text stays the idle one.
    static constexpr const char* kProgramIdleText = "Program controller was stopped";
    bool StartProgramController(const char* file, void** window);
    bool StartProgramController(const char* file, void* context, TplxProgramProgressCallback callback);
    bool CancelProgramController();
    const char* GetProgramControllerError();
    void GetProgramControllerError(std::string& text);

  private:
    // A made transaction registered as this handle's for the flat calls; null
    // (and the transaction deleted) when it cannot be.
    ITplxRmiTransaction* Reachable(ITplxRmiTransaction* made);

    CAPI* engine_ = nullptr;
};

// The version stamped into this library's file; parts that cannot be read are
// all ones (the revision is then left as it was).
TPLX_EXPORT void GetDllVersion(TVersion& version);
// Writes "Hbx02Usb.sys" into name (13 bytes) and answers that driver file's
// version; a null name looks nothing up and answers all ones.
TPLX_EXPORT void GetDriverVersion(TVersion& version, char* name);

// Driver files live in the "drivers" folder beside this library. The name must
// be a bare file name (no "/", "\" or "..", at most 260 characters): false
// otherwise. True with all-ones parts when the file has no version stamp.
bool GetDriverFileVersion(const char* fileName, TVersion* out);
// The folder driver files are looked up in.
std::string DriverFolder();
// A file name that cannot reach outside its folder.
bool IsSafeDriverFileName(const char* fileName);
