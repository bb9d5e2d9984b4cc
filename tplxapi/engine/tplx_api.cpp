/*
 * Puts the public handle in front of the engine, largely by forwarding calls to the CAPI object
 * that the handle creates and deletes. The constructors enter the handle in the table behind
 * TplxHandles(), new transactions are entered there as owned by their handle, and the destructor
 * retires the handle before the engine goes. Work of its own is done for options, where the id
 * picks the handler, and for register access, where word buffers become bytes plus a flag. The
 * free functions at the end need no handle: they read the file versions of the running module and
 * of drivers in a folder beneath its own.
 */
#include "tplxapi/engine/tplx_api.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/library/file_version.h"
#include "platform/library/module_path.h"
#include "tplx/tplx_asic_debug.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/engine/handle_uses.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/model/hid/transaction.h"
#include "tplxapi/engine/rmi_transaction.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/streams/interface.h"

namespace {

// SetTargetOption handles ids 0, 6 and 7 itself and hands 1 to 5 to the HID transaction, so a new
// id handled here has to stay out of that range.
constexpr int kTargetOptionBusAddress = 0;
constexpr int kTargetOptionBackdoorEnter = 6;
constexpr int kTargetOptionBackdoorExit = 7;
// The highest id that the text form accepts; ids 3 to 7 can be set by number only.
constexpr int kTargetOptionLastTextId = 2;
constexpr const char kDriverFileName[] = "Hbx02Usb.sys";

// The text form of a target option: hexadecimal, anything else 0.
uint32_t ParseHexValue(const char* text) {
    if (!text) return 0;
    // strtoull reports overflow through errno but does not clear it on success, so an ERANGE left
    // by an earlier call would turn a good value into 0.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 16);
    // end == text means that no digit was read. "2C" and "0x2C" both give 44, and so does "2C;",
    // since parsing stops at the first character that does not fit. "1FFFFFFFF" fits 64 bits but
    // not 32 and gives 0; "-1" wraps to the largest 64-bit value and gives 0 as well.
    if (end == text || errno == ERANGE || value > 0xFFFFFFFFull) return 0;
    return static_cast<uint32_t>(value);
}

// Marks a version as unknown. revision is left alone, so a caller that wants it marked too has to
// set it, as GetDriverVersion does.
void SetAllOnes(TVersion& version) {
    version.major = version.minor = version.build = 0xFFFFFFFF;
}

void TakeFileVersion(const std::string& path, TVersion& version) {
    // Set before the read, so that a file that cannot be read leaves the marker in major, minor
    // and build instead of old contents. A successful read overwrites all four fields.
    SetAllOnes(version);
    const platform::FileVersionResult result = platform::ReadFileVersion(path);
    if (!result.ok()) return;
    version.major = result.version.parts[0];
    version.minor = result.version.parts[1];
    version.build = result.version.parts[2];
    version.revision = result.version.parts[3];
}

}  // namespace

// ---- construction ---------------------------------------------------------------

CTplxApi::CTplxApi() : engine_(new CAPI()) {
    // Comes after engine_ is set, so the table does not get a handle without an engine. If
    // building the engine throws, no entry is left behind.
    TplxHandles().Register(this);
}

// Passes ownsStream as false: the stream stays the caller's, who must keep it alive for as long as
// this handle uses it.
CTplxApi::CTplxApi(CTplxStreamInterface* stream) : CTplxApi(stream, false) {}

CTplxApi::CTplxApi(CTplxStreamInterface* stream, bool ownsStream) : engine_(new CAPI(stream, ownsStream)) {
    TplxHandles().Register(this);
}

CTplxApi::CTplxApi(ETplxConnectionType type) {
    CTplxStreamInterface* stream = StreamCreateByTplxType(type);
    // When no stream can be made for the type, the engine is built without one, so engine_ is
    // still not null and the forwarding methods have an object to call. A stream made here has no
    // other holder, hence the true for ownership.
    engine_ = stream ? new CAPI(stream, true) : new CAPI();
    TplxHandles().Register(this);
}

CTplxApi::~CTplxApi() {
    // Calls of other threads inside this handle end promptly; none is inside
    // once the engine goes.
    TplxHandles().Retire(this, [this] { engine_->Close(); });
    // Must follow Retire: the lambda passed there uses engine_, and so does a call of another
    // thread that is still on its way out.
    delete engine_;
    engine_ = nullptr;
}

// ---- connection, identification, errors -----------------------------------------

EError CTplxApi::Connect() {
    // A plain forwarder: no argument is checked here and the engine's result comes back unchanged,
    // so checks on pointers, ranges and connection state belong in the engine. The same goes for
    // the other one-line methods that only pass their arguments on.
    return engine_->Connect();
}
void CTplxApi::Disconnect() {
    engine_->Disconnect();
}
bool CTplxApi::IsConnected() {
    return engine_->IsConnected();
}
EError CTplxApi::Identify(tIdentify* out) {
    return engine_->Identify(out);
}
EError CTplxApi::Identify(tIdentify* out, unsigned size) {
    return engine_->Identify(out, size);
}
uint32_t CTplxApi::GetStatusCode() {
    return engine_->GetStatusCode();
}
const char* CTplxApi::GetLastErrorMsgString() {
    return engine_->GetLastErrorMsgString();
}
int CTplxApi::GetLastErrorCode() {
    return static_cast<int>(engine_->GetLastErrorCode());
}
std::string CTplxApi::GetLastErrorMsg() {
    // Returned by value, so the caller's text does not change with later calls.
    // GetLastErrorMsgString hands out the engine's own pointer instead, and how long that stays
    // valid is up to the engine.
    return engine_->GetLastErrorMsg();
}

// ---- options --------------------------------------------------------------------

EError CTplxApi::GetOption(int id, void** value) {
    // With nowhere to put an answer the call succeeds and does nothing. This also keeps the ASIC
    // debug case from making a protocol that nobody could reach.
    if (!value) return ESuccess;
    switch (id) {
        case kOptionCachedIdentify:
            *value = engine_->GetCachedIdentify();
            return ESuccess;
        case kOptionStream:
            *value = engine_->Stream();
            return ESuccess;
        case kOptionPusb:
            *value = nullptr;
            // The one fixed refusal among the ids: *value is cleared and an error returned, while
            // the default case below does neither.
            return static_cast<EError>(1);
        case kOptionSmbusCommandTable:
            *value = engine_->SmbusCommands();
            return ESuccess;
        case kOptionAsicDebugSpiProtocol: {
            // The factory decides: without an ASIC debug protocol in the build it
            // refuses, and the caller hears so instead of a success with nothing.
            ITplxProtocol* made = nullptr;
            EError rc = MakeProtocol(&made, kProtocolTypeAsicDebugSpi, engine_, nullptr, 2000);
            // The caller gets the debugger's own face: a void* cannot be cast across
            // the virtual protocol base afterwards.
            if (rc == ESuccess) {
                // A static_cast cannot go down from a virtual base, so the conversion has to be
                // made at run time. The caller must cast the void* back to exactly
                // ITplxAsicDebugProtocol*. If the object lacks that interface, the pointer handed
                // out is the ITplxProtocol* instead.
                auto* debug = dynamic_cast<ITplxAsicDebugProtocol*>(made);
                *value = debug ? static_cast<void*>(debug) : static_cast<void*>(made);
            }
            // On failure *value has not been written, so the caller has to look at the result
            // before using the pointer.
            return rc;
        }
        default:
            // An unknown id reports success too but leaves *value as it was. A caller who sets it
            // to null beforehand can tell that nothing was stored.
            return ESuccess;
    }
}

// Picks the handler by id: 0 probes a bus address, 6 and 7 switch the RMI backdoor, 1 to 5 go to
// the HID transaction, and other ids are refused before anything is touched.
EError CTplxApi::SetTargetOption(uint16_t target, int id, uint32_t value, uint32_t timeoutMs) {
    switch (id) {
        case kTargetOptionBusAddress: {
            // Sets the bus address by a one-byte read through it; the SMBus
            // mappings made for the old address no longer hold.
            engine_->ForgetSmbusCommands();
            // Only the low 16 bits of value count as the address: 0x1002C probes 0x002C. The
            // mappings are dropped before the probe, so they are gone even if it fails.
            return ProbeBusAddress(engine_, target, static_cast<uint16_t>(value), timeoutMs);
        }
        case kTargetOptionBackdoorEnter:
        case kTargetOptionBackdoorExit:
            // The id alone says which way to switch: 6 makes the comparison true and enters, 7
            // makes it false and leaves. value plays no part.
            return engine_->SetRmiBackdoor(target, id == kTargetOptionBackdoorEnter, timeoutMs);
        default:
            // 1-5 belong to the HID-over-I2C transaction.
            if (id < 1 || id > 5) return EErrorInvalidParameter;
            // id lies between 1 and 5 here, so the cast to unsigned keeps its value. target and
            // timeoutMs are not used on this path: the option goes to the HID transaction of this
            // engine's container, not to a numbered target.
            return WithHidTransaction(engine_->EngineContainer(), [&](ITplxHidTargetOptions& hid) {
                return hid.SetHidOption(static_cast<uint32_t>(id), value);
            });
    }
}

EError CTplxApi::SetTargetOption(uint16_t target, int id, const char* value, uint32_t timeoutMs) {
    // Checked before the text is parsed. It is narrower than the numeric form's own check: "1" for
    // id 6 is refused here, although the number 1 for id 6 is accepted there.
    if (id < 0 || id > kTargetOptionLastTextId) return EErrorInvalidParameter;
    // The uint32_t from ParseHexValue selects the numeric overload, so this does not call itself.
    // Text that cannot be parsed counts as 0 and not as an error: with id 0, "2C" probes address
    // 0x2C, while a null text probes address 0.
    return SetTargetOption(target, id, ParseHexValue(value), timeoutMs);
}

EError CTplxApi::GetTargetOption(uint16_t, int id, uint32_t& value, uint32_t) {
    // Id 2 reads the HID-over-I2C transaction's RMI mode; without that
    // transaction there is nothing to read.
    if (id != 2) return EErrorInvalidParameter;
    // The target and the time-out are unnamed because the HID transaction is found through the
    // engine alone. An id refused above leaves value with its old contents.
    return WithHidTransaction(engine_->EngineContainer(), [&](ITplxHidTargetOptions& hid) {
        return hid.GetHidOption(static_cast<uint32_t>(id), &value);
    });
}

EError CTplxApi::GetTargetOption(uint16_t, int, const char*&, uint32_t) {
    // No target option can be read as text, so every id is refused and the pointer is left unset.
    return EErrorInvalidParameter;
}

EError CTplxApi::SetControllerOption(const char* name, const char* value, uint32_t timeoutMs) {
    return engine_->SetControllerOption(name, value, timeoutMs);
}
EError CTplxApi::SetControllerOption(const char* name, uint32_t value, uint32_t timeoutMs) {
    return engine_->SetControllerOption(name, value, timeoutMs);
}
EError CTplxApi::SetStreamOption(int id, uint32_t value) {
    return engine_->SetStreamOption(id, value);
}
EError CTplxApi::SetStreamOption(int id, const char* value) {
    return engine_->SetStreamOption(id, value);
}
EError CTplxApi::GetStreamOption(int id, uint32_t* value) {
    return engine_->GetStreamOption(id, value);
}
EError CTplxApi::GetStreamOption(int id, const char** value) {
    return engine_->GetStreamOption(id, value);
}

// ---- bus configuration ----------------------------------------------------------

EError CTplxApi::ConfigI2CReg(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                              uint32_t timeoutMs) {
    // The three ConfigI2CReg overloads differ in how pull-ups are given: one bool, one EPullups,
    // or a second EPullups for the attention line. Each calls the engine overload of the same
    // shape, so settings that a shorter form lacks are chosen in the engine and not here.
    return engine_->ConfigI2CReg(target, pullUps, speed, attention, timeoutMs);
}
EError CTplxApi::ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups, EI2CSpeed speed,
                              EAttention attention, uint32_t timeoutMs) {
    return engine_->ConfigI2CReg(target, address, pullups, speed, attention, timeoutMs);
}
EError CTplxApi::ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups,
                              EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                              uint32_t timeoutMs) {
    return engine_->ConfigI2CReg(target, address, pullups, attentionPullups, speed, attention, timeoutMs);
}
EError CTplxApi::ConfigHidOverI2C(uint16_t target, ERmiAddress address, EPullups pullups,
                                  EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                                  uint32_t timeoutMs) {
    return engine_->ConfigHidOverI2C(target, address, pullups, attentionPullups, speed, attention, timeoutMs);
}
EError CTplxApi::ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint32_t timeoutMs) {
    // No host address is filled in at this level. The overload below passes the caller's; this one
    // leaves the matter to the engine.
    return engine_->ConfigRmiOverSMBus(target, pullups, speed, timeoutMs);
}
EError CTplxApi::ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint16_t hostAddress,
                                    uint32_t timeoutMs) {
    return engine_->ConfigRmiOverSMBus(target, pullups, speed, hostAddress, timeoutMs);
}
EError CTplxApi::ConfigRmiNative(uint16_t target, EAttention attention, uint32_t timeoutMs) {
    return engine_->ConfigRmiNative(target, attention, timeoutMs);
}
EError CTplxApi::ConfigSpiRmi(uint16_t target, ERmiAddress address, EModuleMode mode, EPullups pullups,
                              ESlaveSelect slaveSelect, uint32_t byteDelay, uint32_t bitRate,
                              uint32_t spiMode, EAttention attention, uint32_t timeoutMs) {
    // byteDelay, bitRate and spiMode are neighbours of the same type, so the compiler will not
    // notice if two of them are swapped. Keep their order equal in the declaration, here and in
    // the engine.
    return engine_->ConfigSpiRmi(target, address, mode, pullups, slaveSelect, byteDelay, bitRate, spiMode,
                                 attention, timeoutMs);
}
EError CTplxApi::ConfigPs2(uint16_t target, bool resendEnable, uint32_t timeoutMs) {
    return engine_->ConfigPs2(target, resendEnable, timeoutMs);
}
EError CTplxApi::ConfigRmiOverPs2(uint16_t target, bool resendEnable, bool turbo, uint32_t timeoutMs) {
    return engine_->ConfigRmiOverPs2(target, resendEnable, turbo, timeoutMs);
}
EError CTplxApi::ConfigMep3W(uint16_t target, bool pullUps, uint32_t timeoutMs) {
    return engine_->ConfigMep3W(target, pullUps, timeoutMs);
}
EError CTplxApi::ConfigMepI2CSlaveOnly(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                                       TMepToI2CAddr map, uint32_t timeoutMs) {
    return engine_->ConfigMepI2CSlaveOnly(target, pullUps, speed, attention, map, timeoutMs);
}
EError CTplxApi::ConfigMepI2CMasterSlave(uint16_t target, bool pullUps, uint16_t hostAddress,
                                         TMepToI2CAddr map, uint32_t timeoutMs) {
    return engine_->ConfigMepI2CMasterSlave(target, pullUps, hostAddress, map, timeoutMs);
}
EError CTplxApi::ConfigQuad(uint16_t target, bool pullUps, uint32_t timeoutMs) {
    return engine_->ConfigQuad(target, pullUps, timeoutMs);
}
EError CTplxApi::ConfigAcw(uint16_t target, uint32_t timeoutMs) {
    return engine_->ConfigAcw(target, timeoutMs);
}
EError CTplxApi::ConfigDebugServerOverI2C(uint16_t target, int port, uint32_t speed, uint32_t timeoutMs) {
    return engine_->ConfigDebugServerOverI2C(target, port, speed, timeoutMs);
}
EError CTplxApi::Deconfig(uint16_t target, uint32_t timeoutMs) {
    return engine_->Deconfig(target, timeoutMs);
}

// ---- power and measurement ------------------------------------------------------

EError CTplxApi::PowerOn(uint16_t target, uint32_t timeoutMs) {
    return engine_->PowerOn(target, timeoutMs);
}
EError CTplxApi::PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t timeoutMs) {
    // The fifth argument is the time-out here but vddtx in the next overload. Both are uint32_t,
    // so only the number of arguments tells the two forms apart.
    return engine_->PowerOn(target, vdd, vpu, vled, timeoutMs);
}
EError CTplxApi::PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx,
                         uint32_t timeoutMs) {
    return engine_->PowerOn(target, vdd, vpu, vled, vddtx, timeoutMs);
}
EError CTplxApi::PowerOff(uint16_t target, uint32_t timeoutMs) {
    return engine_->PowerOff(target, timeoutMs);
}
EError CTplxApi::ReadDeviceVoltage(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs) {
    return engine_->ReadDeviceVoltage(target, min, max, avg, timeoutMs);
}
EError CTplxApi::ReadDeviceCurrent(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs) {
    return engine_->ReadDeviceCurrent(target, min, max, avg, timeoutMs);
}
EError CTplxApi::ReadDeviceLedCurrent(uint16_t target, float* min, float* max, float* avg,
                                      uint32_t timeoutMs) {
    return engine_->ReadDeviceLedCurrent(target, min, max, avg, timeoutMs);
}
EError CTplxApi::ReadDeviceAttnPeriod(uint16_t target, bool flag, float* min, float* max, float* avg,
                                      uint32_t timeoutMs) {
    return engine_->ReadDeviceAttnPeriod(target, flag, min, max, avg, timeoutMs);
}
EError CTplxApi::MeasureAttentionPeriod(uint16_t target, uint16_t registerAddress, EAttention attention,
                                        float* min, float* max, float* avg, uint32_t timeoutMs) {
    return engine_->MeasureAttentionPeriod(target, registerAddress, attention, min, max, avg, timeoutMs);
}
EError CTplxApi::PulseResetPin(uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output,
                               uint32_t timeoutMs) {
    return engine_->PulseResetPin(target, time, level, output, timeoutMs);
}
EError CTplxApi::Calibrate(uint32_t timeoutMs) {
    return engine_->Calibrate(timeoutMs);
}
EError CTplxApi::ResetController(uint32_t timeoutMs) {
    return engine_->ResetController(timeoutMs);
}

// ---- registers ------------------------------------------------------------------

EError CTplxApi::WriteRegister(uint16_t target, uint8_t bus, uint16_t registerAddress, uint16_t* data,
                               uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    // The engine takes byte pointers, so the word buffer is reinterpreted in place: nothing is
    // copied or swapped, and the words stay in host byte order. The cast hides the element type,
    // so the last argument has to carry it: the uint16_t overloads pass false and the uint8_t
    // overloads pass true. count is handed over unscaled in both cases, so a count of 4 reaches
    // the engine as 4.
    return engine_->WriteRegister(target, bus, registerAddress, reinterpret_cast<uint8_t*>(data), count,
                                  written, timeoutMs, false);
}
EError CTplxApi::WriteRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint8_t* data,
                               uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    return engine_->WriteRegister(target, bus, registerAddress, data, count, written, timeoutMs, true);
}
EError CTplxApi::WriteRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint16_t* data,
                               uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    return engine_->WriteRegister(target, bus, registerAddress, reinterpret_cast<uint8_t*>(data), count,
                                  written, timeoutMs, false);
}
EError CTplxApi::WriteRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                               uint8_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    // mode stands before the register address in the public signature but goes last to the engine,
    // after the element flag. The overloads without a mode leave that argument out, so what then
    // applies is decided by the engine.
    return engine_->WriteRegister(target, bus, registerAddress, data, count, written, timeoutMs, true, mode);
}
EError CTplxApi::WriteRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                               uint16_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    return engine_->WriteRegister(target, bus, registerAddress, reinterpret_cast<uint8_t*>(data), count,
                                  written, timeoutMs, false, mode);
}
EError CTplxApi::WriteRegister(uint16_t target, uint16_t bus, ERegisterType type, ERmiAddress mode,
                               uint16_t registerAddress, uint8_t* data, uint32_t count, uint32_t* written,
                               uint32_t timeoutMs) {
    // A register type leads to a separate engine call that takes type and mode up front and has no
    // element flag. It is offered for byte buffers only, so a word buffer would need a new
    // overload and a way to tell the engine.
    return engine_->WriteRegisterByType(target, bus, type, mode, registerAddress, data, count, written,
                                        timeoutMs);
}
EError CTplxApi::ReadRegister(uint16_t target, uint32_t bus, uint16_t registerAddress, uint32_t count,
                              uint32_t* read, uint16_t* data, uint32_t timeoutMs) {
    // The signature differs from the other reads: count and read come before data, and bus is 32
    // bits wide. The arguments are put into the engine's order here, and only the low 8 bits of
    // bus are kept, so 0x0120 becomes 0x20.
    return engine_->ReadRegister(target, static_cast<uint16_t>(bus & 0xFF), registerAddress,
                                 reinterpret_cast<uint8_t*>(data), count, read, timeoutMs, false);
}
EError CTplxApi::ReadRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint8_t* data,
                              uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    // Here bus is passed whole, without the 8-bit mask of the overload above. The element flag
    // follows the same rule as for writes: true for bytes, false for words.
    return engine_->ReadRegister(target, bus, registerAddress, data, count, read, timeoutMs, true);
}
EError CTplxApi::ReadRegister(uint16_t target, uint16_t bus, uint16_t registerAddress, uint16_t* data,
                              uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    return engine_->ReadRegister(target, bus, registerAddress, reinterpret_cast<uint8_t*>(data), count, read,
                                 timeoutMs, false);
}
EError CTplxApi::ReadRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                              uint8_t* data, uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    return engine_->ReadRegister(target, bus, registerAddress, data, count, read, timeoutMs, true, mode);
}
EError CTplxApi::ReadRegister(uint16_t target, uint16_t bus, ERmiAddress mode, uint16_t registerAddress,
                              uint16_t* data, uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    return engine_->ReadRegister(target, bus, registerAddress, reinterpret_cast<uint8_t*>(data), count, read,
                                 timeoutMs, false, mode);
}
EError CTplxApi::ReadRegister(uint16_t target, uint16_t bus, ERegisterType type, ERmiAddress mode,
                              uint16_t registerAddress, uint8_t* data, uint32_t count, uint32_t* read,
                              uint32_t timeoutMs) {
    // Like WriteRegisterByType, this takes bytes only and passes no element flag.
    return engine_->ReadRegisterByType(target, bus, type, mode, registerAddress, data, count, read,
                                       timeoutMs);
}

// ---- transactions ---------------------------------------------------------------

// A transaction handed out is reachable by the flat calls only while this
// handle lives: a call on it counts as a call inside the handle, so Destroy
// waits for it, and it is refused once the handle is going.
ITplxRmiTransaction* CTplxApi::Reachable(ITplxRmiTransaction* made) {
    // A null transaction is passed through without being registered, so a caller sees null both
    // when the engine made nothing and when the table refused the entry. In the second case the
    // new object is deleted here, because nobody else holds it yet.
    if (made && !TplxHandles().RegisterOwned(made, this)) {
        engine_->RmiTransactionDelete(made);
        return nullptr;
    }
    return made;
}
ITplxRmiTransaction* CTplxApi::RmiTransactionNew() {
    return Reachable(engine_->RmiTransactionNew());
}
ITplxRmiTransaction* CTplxApi::RmiTransactionNew(unsigned flags, uint16_t target, uint16_t ignored,
                                                 uint16_t defaultRegister, uint32_t timeoutMs) {
    // Despite its name, ignored is handed on to the engine like the other arguments. The result
    // takes the same way through Reachable as in the form without arguments.
    return Reachable(engine_->RmiTransactionNew(flags, target, ignored, defaultRegister, timeoutMs));
}
void CTplxApi::RmiTransactionDelete(ITplxRmiTransaction* transaction) {
    // Calls of other threads on it leave first; none gets in afterwards.
    TplxHandles().RetireOwned(transaction, this);
    // Must come after RetireOwned, or the object could be freed while another thread is still
    // inside it. Use the handle that made the transaction, since both the table entry and the
    // engine belong to that handle.
    engine_->RmiTransactionDelete(transaction);
}

// ---- unsolicited data and callbacks ---------------------------------------------

EError CTplxApi::SetFreshDataIntCallback(TplxFreshDataCallback callback, void* context) {
    // Neither the callback nor its context is kept in this class; both go to the engine. The
    // caller must keep the context valid for as long as the engine may still call back.
    return engine_->SetFreshDataIntCallback(callback, context);
}
EError CTplxApi::SetFreshDataIntCallbackStd(TplxFreshDataCallback callback, void* context) {
    // The Std methods take the same parameter types as the plain ones but lead to engine entry
    // points of their own, so the two cannot be merged here without changing which one is called.
    return engine_->SetFreshDataIntCallbackStd(callback, context);
}
EError CTplxApi::Line_SetCallback(TplxLineCallback callback, void* context) {
    return engine_->Line_SetCallback(callback, context);
}
EError CTplxApi::Line_SetCallbackStd(TplxLineCallback callback, void* context) {
    return engine_->Line_SetCallbackStd(callback, context);
}
EError CTplxApi::Mep_SetRxCallback(TplxMepRxLegacyCallback callback, void* context,
                                   TplxMepRxErrorCallback errorCallback) {
    // Only this form takes an error callback; the overload below has no place for one. The type of
    // the data callback also differs, so a handler written for one form does not fit the other.
    return engine_->Mep_SetRxCallback(callback, context, errorCallback);
}
EError CTplxApi::Mep_SetRxCallback(TplxMepRxCallback callback, void* context) {
    return engine_->Mep_SetRxCallback(callback, context);
}
EError CTplxApi::Mep_SetRxCallbackStd(TplxMepRxCallback callback, void* context) {
    return engine_->Mep_SetRxCallbackStd(callback, context);
}
EError CTplxApi::Quad_SetRxCallback(TplxQuadRxCallback callback, void* context) {
    return engine_->Quad_SetRxCallback(callback, context);
}
EError CTplxApi::Ps2_SetRxCallback(TplxPacketRxCallback callback, void* context) {
    return engine_->Ps2_SetRxCallback(callback, context);
}
EError CTplxApi::Ps2_SetRxCallbackStd(TplxPacketRxCallback callback, void* context) {
    return engine_->Ps2_SetRxCallbackStd(callback, context);
}
EError CTplxApi::Packet_SetRxCallback(TplxPacketRxCallback callback, void* context) {
    return engine_->Packet_SetRxCallback(callback, context);
}
EError CTplxApi::Packet_SetRxCallbackStd(TplxPacketRxCallback callback, void* context) {
    return engine_->Packet_SetRxCallbackStd(callback, context);
}
EError CTplxApi::Packet_Read(uint16_t target, uint8_t* data, uint32_t size, uint32_t* count,
                             uint32_t timeoutMs) {
    return engine_->Packet_Read(target, data, size, count, timeoutMs);
}
EError CTplxApi::AttentionListener_Initialize() {
    return engine_->AttentionListener_Initialize();
}
EError CTplxApi::AttentionListener_Read(bool& level, uint32_t timeoutMs) {
    return engine_->AttentionListener_Read(level, timeoutMs);
}
EError CTplxApi::AttentionListener_Wait(uint32_t timeoutMs) {
    return engine_->AttentionListener_Wait(timeoutMs);
}

// ---- transmission, GPIO, raw ----------------------------------------------------

EError CTplxApi::Mep_Tx(uint16_t target, const TMepPacket* packet, uint32_t timeoutMs) {
    return engine_->Mep_Tx(target, packet, timeoutMs);
}
EError CTplxApi::Ps2_Tx(uint16_t target, const uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    return engine_->Ps2_Tx(target, data, count, timeoutMs);
}
EError CTplxApi::Ps2_Inhibit(uint16_t target, bool inhibit) {
    return engine_->Ps2_Inhibit(target, inhibit);
}
EError CTplxApi::Packet_Tx(uint16_t target, const uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    return engine_->Packet_Tx(target, data, count, timeoutMs);
}
EError CTplxApi::Packet_Tx(uint16_t target, const uint8_t* data, uint32_t count, uint32_t parityMask,
                           uint32_t timeoutMs) {
    // The fourth argument is the parity mask here and the time-out in the shorter form. Both are
    // uint32_t, so a mix-up does not show as a type error.
    return engine_->Packet_Tx(target, data, count, parityMask, timeoutMs);
}
EError CTplxApi::GpioConfigure(uint16_t target, uint32_t setModeOutput, uint32_t setModeInput,
                               uint32_t setModeIdle, uint32_t pushPull, uint32_t openDrain, uint32_t pullUp,
                               uint32_t pullDown, uint32_t timeoutMs) {
    // Seven uint32_t arguments of the same type stand in a row before the time-out, so only their
    // order gives them meaning. It must match the engine's exactly.
    return engine_->GpioConfigure(target, setModeOutput, setModeInput, setModeIdle, pushPull, openDrain,
                                  pullUp, pullDown, timeoutMs);
}
EError CTplxApi::GpioRead(uint16_t target, uint32_t* value, uint32_t timeoutMs) {
    return engine_->GpioRead(target, value, timeoutMs);
}
EError CTplxApi::GpioWrite(uint16_t target, uint32_t mask, uint32_t value, uint32_t timeoutMs) {
    return engine_->GpioWrite(target, mask, value, timeoutMs);
}
EError CTplxApi::WriteCommandReadResponse(const char* command, char* reply, uint32_t size,
                                          uint32_t timeoutMs) {
    return engine_->WriteCommandReadResponse(command, reply, size, timeoutMs);
}

// ---- bridge firmware update -----------------------------------------------------

bool CTplxApi::StartProgramController(const char* file, void** window) {
    // Both forms share one engine call. This one passes window and leaves the context and callback
    // null; the next passes context and callback and leaves the window null. Any result other than
    // ESuccess becomes false, so the code itself is lost and the caller has to ask
    // GetProgramControllerError for the text.
    return engine_->StartProgramController(file, nullptr, window, nullptr) == ESuccess;
}
bool CTplxApi::StartProgramController(const char* file, void* context, TplxProgramProgressCallback callback) {
    return engine_->StartProgramController(file, context, nullptr, callback) == ESuccess;
}
bool CTplxApi::CancelProgramController() {
    return engine_->CancelProgramController() == ESuccess;
}
const char* CTplxApi::GetProgramControllerError() {
    // The calling thread's copy: valid until this thread asks again.
    thread_local std::string copy;
    // There is one string per thread, not per handle, so asking a different handle on the same
    // thread replaces the text as well. Returning the engine's result directly would leave the
    // pointer without a string behind it.
    copy = engine_->GetProgramControllerError();
    return copy.c_str();
}
void CTplxApi::GetProgramControllerError(std::string& text) {
    // Writes into the caller's own string, so this text is not tied to the thread or to later
    // calls.
    text = engine_->GetProgramControllerError();
}

// ---- versions -------------------------------------------------------------------

void GetDllVersion(TVersion& version) {
    // Nothing is returned, so 0xFFFFFFFF in major, minor and build is the only sign of an
    // unreadable file; revision then keeps what the caller had in it.
    TakeFileVersion(platform::CurrentModulePath(), version);
}

// name is an output buffer without a size: it needs room for 13 bytes, the twelve characters of
// the driver file name and the terminator. A null name skips the lookup and marks all four fields
// as unknown.
void GetDriverVersion(TVersion& version, char* name) {
    if (!name) {
        SetAllOnes(version);
        version.revision = 0xFFFFFFFF;
        return;
    }
    std::memcpy(name, kDriverFileName, sizeof(kDriverFileName));
    // The name just written passes the file name check and the version pointer is not null, so
    // false here means that the driver folder could not be determined. A driver file that cannot
    // be read still gives true, with the marker set by TakeFileVersion.
    if (!GetDriverFileVersion(name, &version)) {
        SetAllOnes(version);
        version.revision = 0xFFFFFFFF;
    }
}

std::string DriverFolder() {
    const std::string folder = platform::CurrentModuleFolder();
    // An empty folder has to stay empty. Appending to it would give "/drivers", a path at the root
    // of the file system that has nothing to do with the module.
    if (folder.empty()) return {};
    // The root folder already ends in a slash and would otherwise give "//drivers"; "/opt/app"
    // gives "/opt/app/drivers".
    return folder == "/" ? "/drivers" : folder + "/drivers";
}

bool IsSafeDriverFileName(const char* fileName) {
    if (!fileName) return false;
    // Looks at no more than TPLX_MAX_PATH + 1 bytes, so an overlong name is recognised without a
    // search for its terminator. A name of exactly TPLX_MAX_PATH characters still passes.
    const size_t length = strnlen(fileName, TPLX_MAX_PATH + 1);
    if (length == 0 || length > TPLX_MAX_PATH) return false;
    const std::string_view name(fileName, length);
    // Only a plain entry of the driver folder gets through. Both kinds of slash are refused on
    // every platform, and ".." is refused anywhere in the name, so "a..b.sys" fails too.
    return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

bool GetDriverFileVersion(const char* fileName, TVersion* out) {
    // The checks come before any write, so when false is returned *out still has its old contents.
    if (!out || !IsSafeDriverFileName(fileName)) return false;
    const std::string folder = DriverFolder();
    if (folder.empty()) return false;
    TakeFileVersion(folder + "/" + fileName, *out);
    // True says that a path was built and tried, not that a version was found; the caller has to
    // look for the marker in *out.
    return true;
}
