#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rovindel/binding/device_library.h"
#include "platform/threads/module_access.h"
#include "rovindel/binding/module_lock.h"
#include "rovindel/errors/error_context.h"
#include "rovindel/interface/callbacks.h"
#include "rovindel/transport/attention.h"
#include "rovindel/transport/f34_map.h"
#include "rovindel/transport/ps2/receive_buffer.h"
#include "rovindel/transport/settings.h"
#include "tplx/tplx_api.h"

// The engine's transport object: it binds a device library, holds the
// controller handle and turns the engine's device work into Tplx_ calls.
// One per MCU of a module; the flash engine derives from it.
namespace rovindel {

// What the controller and its library say about themselves.
struct ControllerIdentity {
    uint16_t bridgeId = 0;
    uint32_t firmwareMajor = 0, firmwareMinor = 0, firmwareBuild = 0;
    uint32_t protocolMajor = 0, protocolMinor = 0;
    char information[101] = {};
    uint32_t boardRevision = 0;
    uint32_t serialNumber = 0;
    uint32_t hidVendorId = 0, hidProductId = 0, hidVersion = 0;
    uint32_t libraryMajor = 0, libraryMinor = 0, libraryBuild = 0;
};

class RMIFuncs {
  public:
    explicit RMIFuncs(ErrorContext* errors);
    virtual ~RMIFuncs();
    RMIFuncs(const RMIFuncs&) = delete;
    RMIFuncs& operator=(const RMIFuncs&) = delete;

    // Loads the device library, checks it, creates or adopts the controller
    // handle. Records and throws the engine error on failure.
    void OpenDevice();
    // Creates or attaches the controller handle; whether it is connected.
    bool ConnectController();
    // Checks the entries the protocol needs; throws on a missing one.
    void CheckProtocolFunctions(int32_t protocol);
    // The library and controller identity, through the message callbacks.
    void PrintLibraryVersions();
    // Powers off when asked, lets go of the handle and frees the library.
    // True when the power-off and the callback removals succeeded.
    bool ReleaseDevice(bool powerOff);
    // OpenDevice and CheckProtocolFunctions once, until Uninitialize.
    void EnsureInitialized();
    // Leaves the initialised state; false when releasing failed. Nothing to
    // do (true) when not initialised.
    bool Uninitialize(bool powerOff);

    uint32_t PowerOff();

    // ---- Register access (every nonzero result is the caller's to record).
    // The address as the module sees it, by protocol; up to 10 tries while the
    // bus answers 505, 104 or 506.
    EError ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length);
    EError WriteRegister(uint16_t address, const uint8_t* data, uint32_t length);
    // Register 0xFF of every page; failures are recorded and thrown (66).
    uint8_t ReadPageSelect();
    void WritePageSelect(uint8_t page);

    // ---- Bus set-up and power.
    // Copies what the override gives into the active record; true when anything moved.
    static bool MergeCommunicationDetails(CommunicationDetails& active, const CommunicationDetails& override);
    // Configures the target's bus from the active record, then the post-power-on wait.
    virtual void ApplyCommunicationDetails();
    void ApplyCommunicationRecord(const CommunicationDetails& override, bool force);
    void DecideBulkTransfer();
    void PowerOn();
    // Power-off, the pre-power-on delay, power-on, the bus from the UI record, the check.
    void PowerCycleAndConfigure();
    // What the bus is configured with at power-up (the flash engine adds the image's records).
    virtual void ConfigureForPowerUp();

    // ---- Attention, reset and the communication check.
    bool IsAttentionAsserted() const { return attention.IsAsserted(); }
    void ClearAttention() { attention.Clear(); }
    uint8_t ReadDeviceIntStatus();
    uint8_t ReadDeviceIntStatus1(EError* result);
    bool WaitForAttention(uint32_t ms);
    void ConfirmCommunication();
    bool AutoScanI2CAddress();
    bool AutoScanSPIMode();
    // Not in-system: the library's answer to the bus-address option. In-system:
    // retried until the time-out, a failure recorded and thrown (66).
    EError HidInitialize(uint32_t timeoutMs);
    void SetHidRmiMode(uint32_t mode);
    // After a reopen: the module's lock at the path the handle reaches it now
    // (held already, or taken now) before the module is used there; a refusal
    // lets the device go and throws 37 as at opening.
    void FollowModule();
    void ResetDevice();
    void WaitAfterReset();
    void WaitAfterBllReset();

    // ---- PDT, bootloader identity and the F01/F34 registers.
    // The page-0 scan; with check, missing F01 (53) or F34 (54) is thrown.
    void ReadPageDescriptionTable(bool check);
    void CheckRequiredPdt();
    uint8_t ReadDeviceStatus();
    void ReadLockdownState();
    bool ReadIsLTS();
    bool ReadHasBSR();
    void WriteFlashBlockNum(uint16_t block);
    void WriteFlashBlockData(const uint8_t* data, uint32_t length);
    void ReadFlashBlockData(uint8_t* buffer, uint32_t length);
    uint8_t ReadFlashStatus();
    void WriteBootloaderId();
    // One byte to register 0xFE, then a short settle.
    void WriteBusSelect(uint8_t value);
    // The configuration-area bits ORed into the block number's high byte.
    virtual uint32_t GetConfigAreaSelector() { return 0; }

    // The HID RMI mode goes back to 0 on leaving (in-system, finger mode on).
    virtual void RestoreHidMode();
    // The attention line changed (the device library's thread).
    virtual void OnLine(const char* line, bool level);

    // Records and throws an engine error with the table text or a formatted one.
    [[noreturn]] void Fail(uint32_t code, const char* format = nullptr, ...) __attribute__((format(printf, 3, 4)));
    // PS/2 bytes arrived (the device library's thread).
    virtual void OnPs2Bytes(uint32_t count, const uint8_t* data) { ps2Receive.Append(data, count); }

    // ---- The PS/2 link (protocol 3): RMI4 registers carried in PS/2 command
    // bytes. Results: 0, 6 (bytes late), 9 (wrong acknowledgement or lost
    // bytes); a failed send is recorded and thrown (66).
    EError PS2AddressMark();
    EError PS2ProcessByte(uint8_t value);
    EError PS2ReadThree(uint8_t* three);
    EError PS2EnterRMIBackdoor();
    // After power-up: a settle, a flush and the backdoor; failure thrown (66).
    void StartCommunications_PS2();
    // Register access over the link, up to 10 attempts each.
    EError Ps2WriteRegister(uint8_t address, const uint8_t* data, uint32_t length);
    EError Ps2ReadRegister(uint8_t address, uint8_t* buffer, uint32_t length);
    // The 0xAA 0x00 a module sends after a reset or flash enable: 0, 6 or 9.
    EError Ps2ResetAcknowledgement();

    bool initialized() const { return initialized_; }
    const TplxFunctions& tplx() const;
    const DeviceLibrary* library() const { return library_.get(); }

    ErrorContext* errors;
    ReflashCallbacks callbacks;
    TransportSettings settings;
    ControllerIdentity identity;

    // Connection fields.
    TplxHandle handle = nullptr;
    CTplxStreamInterface* stream = nullptr;
    bool handleBorrowed = false;       // the handle belongs to the first MCU's object
    bool slave = false;                // an object cloned for a further MCU
    bool lineCallbackRegistered = false;
    bool ps2CallbackRegistered = false;
    TplxHandle callerHandle = nullptr;  // option 22
    std::string serialNumber;          // option 21, decimal text; empty: none
    std::string networkAddress;        // option 38
    std::string port;                  // option 39
    bool remoteClient = false;         // option 58
    const volatile sig_atomic_t* stopFlag = nullptr;  // option 62
    ITplxRmiTransaction* transaction = nullptr;  // the queued transaction, when made

    AttentionState attention;
    Ps2ReceiveBuffer ps2Receive;
    bool busConfigured = false;
    bool tddiPowered = false;
    // Addresses the I2C scan tries before its upward sweep (the image's UI address joins them).
    std::vector<uint8_t> i2cCandidates{0x20, 0x4B, 0x70, 0x24, 0x2C};

    // What the last PDT scan found.
    PdtEntry f01, f34;
    bool hasFunction25 = false;
    bool pdtRead = false;
    int32_t bootloaderVersion = -1;
    uint8_t bootloaderId[2] = {};
    RegisterMap registers;
    uint16_t blockSize = 0;
    bool inBootloader = false;
    bool unlocked = false;
    bool multiMcu = false;
    bool mcuSlave = false;  // the PDT says this MCU answers behind a master
    bool hasBusSelectRegister = false;
    int32_t uiBusAddress = -1;          // I2C address or SPI mode seen in UI mode
    int32_t bootloaderBusAddress = -1;  // and in the bootloader

    // Where device libraries are loaded from: the engine's own folder.
    std::string libraryFolder;

  private:
    static void LineCallback(void* context, const char* line, bool level, EError code, const char* text);
    static void Ps2Callback(void* context, uint32_t count, const uint8_t* data, EError code, const char* text);
    void LoadLibraryOrThrow();
    // The module's lock, once the handle reaches the module and before the
    // engine touches it (on a caller's handle, a lock this process holds
    // already stands for it); a refusal lets the device go and throws 37.
    void TakeModuleLock(bool callersHandle);
    // 37 with its table text and, on the next line, the refusal and why:
    // whether the module is in use or its lock cannot be taken, and what the
    // engine had done to it by then (`moment`).
    [[noreturn]] void RaiseRefused(platform::ModuleVerdict verdict, const std::string& why,
                                   platform::ModuleRefusalMoment moment);
    void ConnectHandle();
    void FreeDeviceLibrary();

    std::unique_ptr<DeviceLibrary> library_;
    int libraryIndex_ = kBridgeLibrary;  // the table row of the library loaded last
    // Held from opening the device until it is let go (the whole command, or
    // the whole run of a host that keeps the engine initialised).
    ModuleLock moduleLock_;
    bool initialized_ = false;
};

}  // namespace rovindel
