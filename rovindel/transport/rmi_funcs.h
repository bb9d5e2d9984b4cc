#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rovindel/binding/device_library.h"
#include "rovindel/errors/error_context.h"
#include "rovindel/interface/callbacks.h"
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

    // The HID RMI mode goes back to 0 on leaving (in-system, finger mode on);
    // the mode switching itself belongs to the attention and reset code.
    virtual void RestoreHidMode() {}
    // The attention line changed (the device library's thread).
    virtual void OnLine(const char* /*line*/, bool /*level*/) {}
    // PS/2 bytes arrived (the device library's thread).
    virtual void OnPs2Bytes(uint32_t /*count*/, const uint8_t* /*data*/) {}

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
    TplxHandle callerHandle = nullptr;  // option 22
    std::string serialNumber;          // option 21, decimal text; empty: none
    std::string networkAddress;        // option 38
    std::string port;                  // option 39
    bool remoteClient = false;         // option 58
    ITplxRmiTransaction* transaction = nullptr;  // the queued transaction, when made

    // Where device libraries are loaded from: the engine's own folder.
    std::string libraryFolder;

  private:
    static void LineCallback(void* context, const char* line, bool level, EError code, const char* text);
    static void Ps2Callback(void* context, uint32_t count, const uint8_t* data, EError code, const char* text);
    void LoadLibraryOrThrow();
    void ConnectHandle();
    void FreeDeviceLibrary();

    std::unique_ptr<DeviceLibrary> library_;
    bool initialized_ = false;
};

}  // namespace rovindel
