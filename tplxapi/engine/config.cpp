// Bus configuration lines and the switch of the engine's transactions to the
// configured bus kind.

#include <memory>
#include <mutex>
#include <string>

#include "tplxapi/engine/capi.h"
#include "tplxapi/lines/commands.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/hid/transaction.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/streams/debugger_shared/wrapper.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/engine/request_constants.h"

namespace cl = command_lines;

namespace {

// Transaction flags set by the configurations.
constexpr uint32_t kFlagBusAddress = 0x80000000u;
// Added in ConfigI2CLine once a reply has come, because which bridge answered decides it. The
// other flags here follow from the caller's arguments or the kind of bus and are known before the
// line goes out.
constexpr uint32_t kFlagSixtyRegisterLimit = 0x20000000u;
// The three SPI flags mark departures from an active-low slave select, master mode and no
// pull-ups. A configuration with none of these departures and 16-bit addresses has flags of 0.
constexpr uint32_t kFlagSpiSlaveSelectHigh = 0x20;
constexpr uint32_t kFlagSpiSlave = 0x10;
constexpr uint32_t kFlagSpiPullups = 0x8;
constexpr uint32_t kFlagAddress8 = 0x2;

// Target handed to the shared stream when an I2C configuration starts the sharing.
// ConfigDebugServerOverI2C passes its caller's target instead.
constexpr uint16_t kDebugServerTarget = 1;

// Reported for any failure of the I2C, native, SPI and slave-only MEP line builders, whatever code
// they return.
constexpr const char* kInvalidAttentionText = "The attention mode must be 0 to 3";

// The address-width flag of an ERmiAddress, or false when it is neither width.
bool AddressFlag(ERmiAddress address, uint32_t* flag) {
    if (address == eRmiAddress8Bit) {
        *flag = kFlagAddress8;
        return true;
    }
    if (address == eRmiAddress16Bit) {
        *flag = 0;
        return true;
    }
    // *flag is left untouched here, so a caller must test the result before using it.
    return false;
}

// The engine's requests a debugger-shared stream sends its own lines with.
DebuggerEngineLink DebuggerLink(CAPI* engine) {
    DebuggerEngineLink link;
    // Both callbacks keep the bare engine pointer, so the link must not be used after the engine
    // is gone. This one drops the reply and reports just the result of a line that is answered
    // with a plain ok.
    link.sendCommand = [engine](const char* line, uint32_t timeoutMs) {
        return engine->SendCmdAndGetResponse(nullptr, kRequestFlagsNoHaltWait, line, kTamarindOk, timeoutMs);
    };
    link.rawCommand = [engine](const char* line, char* reply, uint32_t size, uint32_t timeoutMs) {
        return engine->WriteCommandReadResponse(line, reply, size, timeoutMs);
    };
    return link;
}

}  // namespace

// ---- shared steps ---------------------------------------------------------------

EError CAPI::SendLine(const std::string& line, uint32_t replyCode, uint32_t timeoutMs,
                      std::unique_ptr<MResponseTamarind>* reply) {
    // replyCode is the element the answer must carry: some configuration lines are answered with
    // kTamarindConfig, others with kTamarindOk. A wrong choice here would make a good answer look
    // like a failure.
    return SendCmdAndGetResponse(reply, 1, line.c_str(), replyCode, timeoutMs);
}

// Hands the code back so that a check can refuse in one return statement. The configuration
// methods call it before their line is sent, so the bridge keeps its present configuration.
EError CAPI::RefuseLine(EError code, const char* text) {
    SetLastErrorText(text);
    return code;
}

// Brings the engine's own transaction and those made for callers to newKind. Without an engine
// transaction it creates one; with the kind unchanged it touches none. Callers set
// transactionFlags_ first, since the flags are read from the member here and not passed in.
EError CAPI::SwitchTransactionKind(uint32_t newKind, uint16_t target, uint32_t timeoutMs) {
    const uint32_t oldKind = transactionKind_;
    if (!engineTransaction_) {
        EError rc = MakeEngineTransactionEx(&engineTransaction_, newKind, this, transactionFlags_, target,
                                            0xFFFF, 0xFFFF, timeoutMs);
        // Recorded even when the creation failed. As long as engineTransaction_ is still empty,
        // the next call comes through this branch again, whatever kind it asks for.
        transactionKind_ = newKind;
        PublishEngineHidDevice();
        if (rc != ESuccess) DebugPrint("CAPI::SwitchTransactionKind() = %u, no engine transaction\n", rc);
        return rc;
    }
    if (oldKind == newKind) return ESuccess;
    EError result =
        engineTransaction_->Retarget(oldKind, newKind, this, transactionFlags_, target, timeoutMs);
    // A caller's transaction speaks to the HID device the engine starts: one
    // of its own would start the device again, without a bus address.
    const std::shared_ptr<HidDeviceState> hidDevice = PublishEngineHidDevice();
    // Taken after PublishEngineHidDevice has returned and released its own mutex, so the two locks
    // are not nested here.
    std::lock_guard lock(userTransactionsMutex_);
    for (auto& transaction : userTransactions_) {
        if (!transaction) continue;
        EError rc = transaction->Retarget(oldKind, newKind, this, transactionFlags_, target, timeoutMs);
        // The first failure is the one reported, but the loop goes on: stopping would leave the
        // remaining transactions on the old kind.
        if (result == ESuccess) result = rc;
        ShareHidDevice(hidDevice, transaction.get());
    }
    // Updated last, because each Retarget above is told both the old and the new kind.
    transactionKind_ = newKind;
    if (result != ESuccess) {
        // The containers now answer "not configured"; the configuration itself
        // was taken by the bridge and stays a success.
        DebugPrint("CAPI::SwitchTransactionKind() = %u, kind %u to %u\n", static_cast<unsigned>(result),
                   static_cast<unsigned>(oldKind), static_cast<unsigned>(newKind));
    }
    return result;
}

// Stores the HID device of the engine's current transaction where other code can fetch it under
// engineHidDeviceMutex_. The returned copy shares ownership, so the caller can go on using the
// device without holding the lock.
std::shared_ptr<HidDeviceState> CAPI::PublishEngineHidDevice() {
    std::shared_ptr<HidDeviceState> device = HidDeviceOf(engineTransaction_.get());
    std::lock_guard lock(engineHidDeviceMutex_);
    engineHidDevice_ = device;
    return device;
}

// ---- seams ----------------------------------------------------------------------

EError CAPI::WrapStreamForDebugger(uint32_t port, uint16_t target) {
    // Puts a debugger-sharing stream around the current one, in the order: build, stop the
    // collector, swap the pointers, connect. Until the swap a failure changes nothing but the
    // error text; a failed connect undoes the swap. A second call returns success and keeps the
    // first port and target.
    if (!stream_) return NoStream();
    if (SharedStream()) return ESuccess;  // already shared
    if (!streamBase_) {
        SetLastErrorText("The stream cannot be shared with a debugger");
        return EErrorDebuggerServerStreamNotDebuggerCompatible;
    }
    // Checked before the cast to 16 bits below, which would turn 70000 into 4464 without notice.
    if (port == 0 || port > 0xFFFF) return RefuseLine(EErrorInvalidParameter, "The port must be 1 to 65535");
    // Owns the wrapper until every step has succeeded, while stream_ and streamBase_ already point
    // to it.
    std::unique_ptr<CTplxSynchronizedStreamWithDebuggerProcess> shared;
    try {
        shared = std::make_unique<CTplxSynchronizedStreamWithDebuggerProcess>(DebuggerLink(this),
                                                                             static_cast<uint16_t>(port), target,
                                                                             stream_);
    } catch (const std::bad_alloc&) {
        return RefuseLine(EErrorNotEnoughMem, "Not enough memory to share the stream with a debugger");
    }
    CTplxStreamInterface* old = stream_;
    // Read before the swap: the wrapper is connected just when the stream it wraps already was.
    const bool connected = old->IsConnected();
    // Nothing may read the stream while it changes hands.
    StopResponseCollector();
    stream_ = shared.get();
    streamBase_ = shared.get();
    innerStream_ = old;
    MoveNotificationToStream();
    if (connected) {
        EError rc = shared->Connect();
        if (rc != ESuccess) {
            // Copied before shared.reset() destroys the stream the text comes from. The members
            // are likewise put back first, so none of them points to a destroyed object.
            SetLastErrorText(shared->GetLastErrorString());
            stream_ = old;
            streamBase_ = dynamic_cast<CTplxStreamBase*>(old);
            innerStream_ = nullptr;
            MoveNotificationToStream();
            shared.reset();
            StartResponseCollector();
            return rc;
        }
        // Restarted for a connected stream alone; with an unconnected one the collector stays
        // stopped on return.
        StartResponseCollector();
    }
    // From here the wrapper is held through the plain pointer stream_, and the old stream through
    // innerStream_.
    shared.release();
    return ESuccess;
}

// innerStream_ doubles as the mark of sharing. WrapStreamForDebugger sets it together with stream_
// and clears it when connecting fails, which is what makes the unchecked static_cast valid.
CTplxSynchronizedStreamWithDebuggerProcess* CAPI::SharedStream() const {
    return innerStream_ ? static_cast<CTplxSynchronizedStreamWithDebuggerProcess*>(stream_) : nullptr;
}

void CAPI::PassAttentionModeToHidTransaction() {
    // A HID transaction kept across configurations still needs the new attention mode.
    if (!engineTransaction_) return;
    engineTransaction_->WithInner([&](ITplxRmiTransaction& transaction) {
        // A transaction without HID options fails the cast and is left alone.
        if (auto* hid = dynamic_cast<ITplxHidTargetOptions*>(&transaction)) hid->SetAttentionMode(attentionMode_);
        return 0;
    });
}

// ---- I2C and HID over I2C -------------------------------------------------------

EError CAPI::ConfigI2CLine(uint16_t target, uint32_t addressFlag, EPullups pullups, EPullups attentionPullups,
                           EI2CSpeed speed, EAttention attention, uint32_t kind, uint32_t timeoutMs) {
    // Done before the line is sent, so that the configuration already travels over the shared
    // stream. HID over I2C does not start sharing.
    if (kind == kTransactionKindI2c && ReadDebugEnable()) {
        // Shared with an outside debugger on request; the configuration goes on either way.
        WrapStreamForDebugger(ReadDebugPortNr(), kDebugServerTarget);
    }
    const cl::BridgeFacts bridge = cl::FactsOf(GetCachedIdentify());
    cl::I2cConfig config;
    config.target = target;
    config.pullups = pullups;
    config.attentionPullups = attentionPullups;
    config.speed = speed;
    config.attention = attention;
    config.attentionTypeLine = cl::UsesAttentionTypeLine(bridge, attnTypeLine_);
    // Needs both the user's setting and a bridge that understands it.
    config.base64 = ReadBase64Enable() && cl::TakesBase64(bridge);
    std::string line;
    EError rc = cl::I2cConfigLine(config, &line);
    // A refused line leaves transactionFlags_ and attentionMode_ as the previous configuration set
    // them.
    if (rc != ESuccess) return RefuseLine(rc, kInvalidAttentionText);

    // Assigned whole, which drops a register limit left by an earlier bridge. With 8-bit addresses
    // this gives 0x80000002, and 0xA0000002 once the limit is added below.
    transactionFlags_ = kFlagBusAddress | addressFlag;
    attentionMode_ = attention;
    std::unique_ptr<MResponseTamarind> reply;
    rc = SendLine(line, kTamarindConfig, timeoutMs, &reply);
    // The limit belongs to the bridge that answered.
    const cl::BridgeFacts answered = cl::FactsOf(GetCachedIdentify());
    // Tests the reply and not rc, so the limit is noted even when the answer was a failure.
    if (reply && cl::HasSixtyRegisterLimit(answered)) transactionFlags_ |= kFlagSixtyRegisterLimit;
    if (rc != ESuccess) return rc;
    SwitchTransactionKind(kind, target, timeoutMs);
    // Must follow the switch: on a first configuration the engine transaction is created there,
    // and before it there would be nothing to pass the mode to.
    if (kind == kTransactionKindHidOverI2c) PassAttentionModeToHidTransaction();
    return ESuccess;
}

EError CAPI::ConfigI2CReg(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                          uint32_t timeoutMs) {
    // This form has no address width to check; flag 0 means 16-bit register addresses.
    return ConfigI2CLine(target, 0, pullUps ? ePullupsOn : ePullupsOff, ePullupsNotGiven, speed, attention,
                         kTransactionKindI2c, timeoutMs);
}

EError CAPI::ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups, EI2CSpeed speed,
                          EAttention attention, uint32_t timeoutMs) {
    return ConfigI2CReg(target, address, pullups, ePullupsNotGiven, speed, attention, timeoutMs);
}

EError CAPI::ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups, EPullups attentionPullups,
                          EI2CSpeed speed, EAttention attention, uint32_t timeoutMs) {
    uint32_t addressFlag = 0;
    // Checked ahead of ConfigI2CLine, so a bad width cannot start debugger sharing either.
    if (!AddressFlag(address, &addressFlag))
        return RefuseLine(EErrorInvalidERmiAddressValue, "The register address mode must be 1 or 2");
    return ConfigI2CLine(target, addressFlag, pullups, attentionPullups, speed, attention,
                         kTransactionKindI2c, timeoutMs);
}

EError CAPI::ConfigHidOverI2C(uint16_t target, ERmiAddress address, EPullups pullups,
                              EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                              uint32_t timeoutMs) {
    (void)address;  // HID over I2C always has 16-bit register addresses
    return ConfigI2CLine(target, 0, pullups, attentionPullups, speed, attention, kTransactionKindHidOverI2c,
                         timeoutMs);
}

// ---- SMBus, native, SPI, PS/2 ---------------------------------------------------

EError CAPI::ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint32_t timeoutMs) {
    return ConfigRmiOverSMBus(target, pullups, speed, cl::kNoHostAddress, timeoutMs);
}

EError CAPI::ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint16_t hostAddress,
                                uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::SmbusConfigLine(target, pullups, speed, hostAddress, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // The register address width is fixed at 8 bits here, which is why the method takes no
    // ERmiAddress.
    transactionFlags_ = kFlagBusAddress | kFlagAddress8;
    // A new bus configuration starts without device-side command mappings.
    ForgetSmbusCommands();
    rc = SendLine(line, kTamarindOk, timeoutMs);
    if (rc != ESuccess) return rc;
    SwitchTransactionKind(kTransactionKindSmbus, target, timeoutMs);
    return ESuccess;
}

EError CAPI::ConfigRmiNative(uint16_t target, EAttention attention, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::NativeConfigLine(target, attention, &line);
    if (rc != ESuccess) return RefuseLine(rc, kInvalidAttentionText);
    // Unlike I2C and SMBus, native transactions do not carry kFlagBusAddress.
    transactionFlags_ = kFlagData8;
    attentionMode_ = attention;
    rc = SendLine(line, kTamarindOk, timeoutMs);
    if (rc != ESuccess) return rc;
    SwitchTransactionKind(kTransactionKindNative, target, timeoutMs);
    return ESuccess;
}

EError CAPI::ConfigSpiRmi(uint16_t target, ERmiAddress address, EModuleMode mode, EPullups pullups,
                          ESlaveSelect slaveSelect, uint32_t byteDelay, uint32_t bitRate, uint32_t spiMode,
                          EAttention attention, uint32_t timeoutMs) {
    // Collected in a local, so that a refused argument leaves transactionFlags_ alone. A slave
    // with pull-ups, active-high select and 8-bit addresses gives 0x10 + 0x8 + 0x20 + 0x2 = 0x3A.
    uint32_t flags = 0;
    if (!AddressFlag(address, &flags))
        return RefuseLine(EErrorInvalidERmiAddressValue, "The register address mode must be 1 or 2");
    if (mode == eModuleModeSlave)
        flags |= kFlagSpiSlave;
    else if (mode != eModuleModeMaster)
        return RefuseLine(EErrorInvalidESlaveSelectValue, "The SPI module mode must be 0 or 1");
    if (pullups == ePullupsOn)
        flags |= kFlagSpiPullups;
    else if (pullups != ePullupsOff)
        return RefuseLine(EErrorInvalidEPullupsValue, "The SPI pull-ups must be 0 or 1");
    if (slaveSelect == eSlaveSelectActiveHigh)
        flags |= kFlagSpiSlaveSelectHigh;
    else if (slaveSelect != eSlaveSelectActiveLow)
        return RefuseLine(EErrorInvalidESlaveSelectValue, "The SPI slave select must be 0 or 1");

    const cl::BridgeFacts bridge = cl::FactsOf(GetCachedIdentify());
    cl::SpiConfig config;
    config.target = target;
    // How the pull-ups are worded in the line depends on the bridge, so its facts are needed
    // before the line is built.
    config.pullupWord = cl::SpiPullupWord(bridge);
    // Read back from the flags, as are the two other SPI choices, so the line and the transactions
    // cannot disagree.
    config.pullups = (flags & kFlagSpiPullups) != 0;
    config.spiMode = spiMode;
    config.byteDelay = byteDelay;
    config.bitRate = bitRate;
    config.attention = attention;
    config.slaveSelectHigh = (flags & kFlagSpiSlaveSelectHigh) != 0;
    config.slave = (flags & kFlagSpiSlave) != 0;
    config.base64 = ReadBase64Enable() && cl::TakesBase64(bridge);
    std::string line;
    EError rc = cl::SpiConfigLine(config, &line);
    if (rc != ESuccess) return RefuseLine(rc, kInvalidAttentionText);

    transactionFlags_ = flags;
    attentionMode_ = attention;
    rc = SendLine(line, kTamarindConfig, timeoutMs);
    if (rc != ESuccess) return rc;
    SwitchTransactionKind(kTransactionKindSpi, target, timeoutMs);
    return ESuccess;
}

EError CAPI::ConfigPs2(uint16_t target, bool resendEnable, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::Ps2ConfigLine(target, resendEnable, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    transactionFlags_ = 0;
    packetProtocol_ = "ps2";
    rc = SendLine(line, kTamarindOk, timeoutMs);
    if (rc != ESuccess) return rc;
    SwitchTransactionKind(kTransactionKindPs2, target, timeoutMs);
    return ESuccess;
}

EError CAPI::ConfigRmiOverPs2(uint16_t target, bool resendEnable, bool turbo, uint32_t timeoutMs) {
    const bool base64 = ReadBase64Enable() && cl::TakesBase64(cl::FactsOf(GetCachedIdentify()));
    std::string line;
    EError rc = cl::RmiOverPs2ConfigLine(target, resendEnable, turbo, base64, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // Shares its transaction kind with ConfigPs2; the flags are what tells the two apart.
    transactionFlags_ = kFlagData8;
    packetProtocol_ = "ps2";
    rc = SendLine(line, kTamarindOk, timeoutMs);
    if (rc != ESuccess) return rc;
    SwitchTransactionKind(kTransactionKindPs2, target, timeoutMs);
    return ESuccess;
}

// ---- packet protocols -----------------------------------------------------------

EError CAPI::ConfigMep3W(uint16_t target, bool pullUps, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::Mep3WConfigLine(target, pullUps, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    transactionFlags_ = 0;
    packetProtocol_ = "mep";
    // The packet protocols end with the line: no SwitchTransactionKind follows, so
    // transactionKind_ and the existing transactions stay with the last configured bus.
    return SendLine(line, kTamarindConfig, timeoutMs);
}

EError CAPI::ConfigMepI2CSlaveOnly(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                                   TMepToI2CAddr map, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::MepI2cSlaveOnlyConfigLine(target, pullUps, speed, attention, map, &line);
    if (rc != ESuccess) return RefuseLine(rc, kInvalidAttentionText);
    transactionFlags_ = 0;
    packetProtocol_ = "mep";
    // Of the packet protocols, this one alone takes an attention mode; the others leave the stored
    // mode as it was.
    attentionMode_ = attention;
    return SendLine(line, kTamarindConfig, timeoutMs);
}

EError CAPI::ConfigMepI2CMasterSlave(uint16_t target, bool pullUps, uint16_t hostAddress, TMepToI2CAddr map,
                                     uint32_t timeoutMs) {
    std::string line;
    // Carries a host address, which the slave-only form lacks, but neither speed nor attention.
    EError rc = cl::MepI2cMasterSlaveConfigLine(target, pullUps, hostAddress, map, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    transactionFlags_ = 0;
    packetProtocol_ = "mep";
    return SendLine(line, kTamarindConfig, timeoutMs);
}

EError CAPI::ConfigQuad(uint16_t target, bool pullUps, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::QuadConfigLine(target, pullUps, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    transactionFlags_ = 0;
    packetProtocol_ = "quad";
    return SendLine(line, kTamarindConfig, timeoutMs);
}

EError CAPI::ConfigAcw(uint16_t target, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::AcwConfigLine(target, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    transactionFlags_ = 0;
    packetProtocol_ = "acw";
    return SendLine(line, kTamarindConfig, timeoutMs);
}

// ---- debugger sharing, deconfiguration ------------------------------------------

EError CAPI::ConfigDebugServerOverI2C(uint16_t target, int port, uint32_t speed, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::DebugServerConfigLine(target, speed, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // Tested while still signed. On an already shared stream WrapStreamForDebugger returns before
    // it looks at the port, so a negative one has to be caught here.
    if (port < 0 || port > 0xFFFF) return RefuseLine(EErrorInvalidParameter, "The port must be 0 to 65535");
    rc = WrapStreamForDebugger(static_cast<uint32_t>(port), target);
    // Sharing is what the caller asked for, so its failure ends the call, whereas ConfigI2CLine
    // carries on without it.
    if (rc != ESuccess) return rc;
    // If this line fails, the stream stays shared.
    return SendLine(line, kTamarindConfig, timeoutMs);
}

EError CAPI::Deconfig(uint16_t target, uint32_t timeoutMs) {
    std::string line;
    EError rc = cl::DeconfigLine(target, &line);
    if (rc != ESuccess) return RefuseLine(rc, kLineTooLongText);
    // The bus kind stays: register access keeps using the last configured bus.
    packetProtocol_ = nullptr;
    // The protocol name is cleared before sending, so it is gone even if the bridge turns the line
    // down.
    return SendLine(line, kTamarindConfig, timeoutMs);
}
