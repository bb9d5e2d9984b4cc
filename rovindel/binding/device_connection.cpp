// The transport's device-library half: choosing, loading and checking the
// library, creating or adopting the controller handle, and letting go again.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/text/control_characters.h"
#include "platform/threads/clock.h"
#include "platform/threads/module_access.h"
#include "rovindel/binding/named_mutexes.h"
#include "rovindel/errors/error_table.h"
#include "rovindel/transport/rmi_funcs.h"

namespace rovindel {

namespace {

constexpr char kDashLine[] = "------------------------------------------------------";  // 54

// Tplx_Initialize answered all ones for "no handle" in older libraries.
bool IsHandle(TplxHandle handle) {
    return handle != nullptr && handle != TPLX_INVALID_HANDLE;
}

[[noreturn]] void Raise(ErrorContext* errors, uint32_t code, const char* text = nullptr) {
    if (text != nullptr) {
        // The text goes through "%s", so a percent sign in it, for instance from a device
        // location, is not read as a format.
        RecordError(errors, code, 3, "%s", text);
    } else {
        RecordError(errors, code, 3, nullptr);
    }
    // Recording may be switched off; the error still ends the operation.
    throw static_cast<ERovindelError>(code);
}

}  // namespace

RMIFuncs::RMIFuncs(ErrorContext* errorContext) : errors(errorContext), libraryFolder(EngineFolder()) {}

RMIFuncs::~RMIFuncs() = default;

const TplxFunctions& RMIFuncs::tplx() const {
    // With no library loaded this answers an empty table, so callers can test single entries for
    // null without first asking whether a library is there. A reference taken from a loaded
    // library must not be used after FreeDeviceLibrary.
    static const TplxFunctions kNone;
    return library_ ? library_->functions() : kNone;
}

void RMIFuncs::LineCallback(void* context, const char* line, bool level, EError code, const char*) {
    // A report that carries an error (a malformed line) says nothing about the level.
    if (code != ESuccess) return;
    // The callback is static; the object registered itself as the context, and the cast leads back
    // to it.
    if (context != nullptr) static_cast<RMIFuncs*>(context)->OnLine(line, level);
}

void RMIFuncs::Ps2Callback(void* context, uint32_t count, const uint8_t* data, EError code, const char*) {
    if (context != nullptr && code == ESuccess) static_cast<RMIFuncs*>(context)->OnPs2Bytes(count, data);
}

void RMIFuncs::LoadLibraryOrThrow() {
    std::string why;
    {
        // The mutex covers choosing and loading only. It is let go at the end of this block,
        // before the entries are checked or an error is raised.
        NamedMutexHolder hold(LibraryLoadMutex());
        libraryIndex_ = ChooseDeviceLibrary(settings.active.protocol, settings.inSystem, remoteClient);
        library_ = DeviceLibrary::Load(libraryIndex_, libraryFolder, &why);
    }
    if (!library_) {
        DebugTrace("Reflash - %s\n", why.c_str());
        Raise(errors, ROVINDEL_ERR_LIBRARY_NOT_FOUND);
    }
    const TplxFunctions& f = library_->functions();
    // The first missing entry decides the error code. CreateBySerialNumber is demanded only when a
    // serial number was given; the other three are demanded whichever way the controller is
    // created later.
    uint32_t missing = 0;
    if (!serialNumber.empty() && f.CreateBySerialNumber == nullptr) {
        missing = ROVINDEL_ERR_NO_CREATE_BY_SERIAL;
    } else if (f.Initialize == nullptr) {
        missing = ROVINDEL_ERR_NO_INITIALIZE;
    } else if (f.PowerOnVoltage == nullptr) {
        missing = ROVINDEL_ERR_NO_POWER_ON_VOLTAGE;
    } else if (f.PowerOff == nullptr) {
        missing = ROVINDEL_ERR_NO_POWER_OFF;
    }
    if (missing != 0) {
        // Nothing is held yet: let the library go rather than keep it bound.
        FreeDeviceLibrary();
        Raise(errors, missing);
    }
}

// Opens the device in one of two ways: it adopts the caller's handle, or it creates and connects a
// controller of its own. Both load the library first and print the versions last. Once the library
// is loaded, a failure releases the device before the error is raised, so the next attempt starts
// from nothing.
void RMIFuncs::OpenDevice() {
    LoadLibraryOrThrow();
    const TplxFunctions& f = tplx();
    if (callerHandle != nullptr) {
        handle = callerHandle;
        if (!slave && f.SetLineCallback != nullptr) {
            EError result = f.SetLineCallback(handle, &RMIFuncs::LineCallback, this);
            if (result != ESuccess) {
                // A refused line callback is reported but does not end the opening. The flag is
                // set only on success, so that ReleaseDevice takes off only what was put on.
                OutputMessage(callbacks, "Set line Callback fail (EEror %d)\n", static_cast<int>(result));
            } else {
                lineCallbackRegistered = true;
            }
        }
        // A library without IsConnected cannot confirm the connection, and this counts as not
        // connected.
        if (f.IsConnected == nullptr || !f.IsConnected(handle)) {
            ReleaseDevice(false);
            Raise(errors, ROVINDEL_ERR_GENERIC, "Device is not connected.\n");
        }
        // The caller's handle reaches a module other processes may use too:
        // the caller's own lock on it (a production run lending its handle)
        // stands for the engine's. A further MCU's object works under the
        // first one's lock.
        if (!slave) TakeModuleLock(true);
        PrintLibraryVersions();
        return;
    }
    bool connected = IsHandle(handle);
    if (!connected) {
        try {
            connected = ConnectController();
        } catch (...) {
            // Whatever was made is let go with the library.
            ReleaseDevice(false);
            throw;
        }
        if (connected) {
            TakeModuleLock(false);
        } else if (IsHandle(handle) && f.GetModuleLocation != nullptr) {
            // A device that refused us for another opener is in use, not absent.
            char location[512] = {};
            if (platform::ReachFromLocationResult(f.GetModuleLocation(handle, location, sizeof location)) ==
                platform::ModuleReach::kClaimedElsewhere) {
                RaiseRefused(platform::ModuleVerdict::kInUse,
                             "the device " + std::string(location) + " is claimed by another program",
                             platform::ModuleRefusalMoment::kBeforeAnyWrite);
            }
        }
    }
    if (connected) {
        PrintLibraryVersions();
        return;
    }
    // Released first, because Raise throws and nothing after it would run.
    ReleaseDevice(false);
    Raise(errors, ROVINDEL_ERR_CONTROLLER_INIT);
}

// Returns only when the lock was taken. A refusal releases the device and throws, so code after a
// call may count on the lock.
void RMIFuncs::TakeModuleLock(bool callersHandle) {
    const std::string fallback = FallbackModuleLocation(libraryIndex_, serialNumber, networkAddress, port);
    if (moduleLock_.Take(tplx(), handle, fallback, callersHandle)) return;
    // A caller lending its handle may have written the module already.
    RaiseRefused(moduleLock_.verdict(), moduleLock_.reason(),
                 callersHandle ? platform::ModuleRefusalMoment::kAfterWrites
                               : platform::ModuleRefusalMoment::kBeforeAnyWrite);
}

void RMIFuncs::FollowModule() {
    // A further MCU's object works under the first one's locks.
    if (slave || !IsHandle(handle)) return;
    // The last argument tells the lock whether the handle belongs to the caller, as in
    // TakeModuleLock.
    if (moduleLock_.Follow(tplx(), handle, callerHandle != nullptr)) return;
    // The device is let go: the next command opens it afresh.
    initialized_ = false;
    // Both flags are cleared ahead of RaiseRefused, which does not return. With initialized_
    // false, EnsureInitialized goes through OpenDevice again instead of returning early.
    busConfigured = false;
    RaiseRefused(moduleLock_.verdict(), moduleLock_.reason(), moduleLock_.followMoment());
}

void RMIFuncs::RaiseRefused(platform::ModuleVerdict verdict, const std::string& why,
                            platform::ModuleRefusalMoment moment) {
    DebugTrace("Reflash - module refused: %s\n", why.c_str());
    // Nothing more of the module is touched: another program may be using it.
    ReleaseDevice(false);
    // The reason is appended to the table's text for the controller error, so a refusal keeps the
    // code of a failed opening and differs only in its message.
    const std::string text = std::string(ErrorTableText(ROVINDEL_ERR_CONTROLLER_INIT)) +
                             platform::ModuleRefusalText(verdict, why, moment) + "\n";
    Raise(errors, ROVINDEL_ERR_CONTROLLER_INIT, text.c_str());
}

// Turns both forms of "no handle" into null, and connects a real one if the library has the entry.
// The result of Connect is not looked at, since ConnectController asks IsConnected at its end.
// Clearing handleBorrowed is what allows ReleaseDevice to disconnect and destroy the handle.
void RMIFuncs::ConnectHandle() {
    if (!IsHandle(handle)) {
        handle = nullptr;
        return;
    }
    if (tplx().Connect != nullptr) tplx().Connect(handle);
    handleBorrowed = false;
}

// Creates the controller by the first way that applies: network address, serial number, stream or
// type, and last Initialize. A remote client sets up Lume first and then takes one of the local
// ways. A missing required entry throws, while a missing handle or connection answers false. After
// false the handle may still be set, and OpenDevice uses it to ask for the location before
// releasing it.
bool RMIFuncs::ConnectController() {
    const TplxFunctions& f = tplx();
    try {
        bool haveNetwork = !networkAddress.empty() && !port.empty();
        bool created = false;
        if (remoteClient) {
            if (f.LumeInit == nullptr || f.LumeConnect == nullptr || f.LumeDelete == nullptr) {
                Raise(errors, ROVINDEL_ERR_NO_INITIALIZE, "Can't load the Lume library");
            }
            if (f.LumeInit(this) != 0) Raise(errors, ROVINDEL_ERR_NO_INITIALIZE, "Can't initialize Lume client");
            if (haveNetwork) {
                int32_t protocol = settings.active.protocol;
                // The condition as a whole selects 1 or 0: protocol 9 gives 1, protocol 8 gives 1
                // only in-system, and the rest give 0.
                int hid = protocol == 9 || (protocol == 8 && settings.inSystem) ? 1 : 0;
                int portNumber = static_cast<int>(std::strtol(port.c_str(), nullptr, 10));
                if (f.LumeConnect(hid, networkAddress.c_str(), portNumber, 0, 1) != 0) {
                    Raise(errors, ROVINDEL_ERR_NO_INITIALIZE, "Can't connect to Lume server");
                }
            }
        } else if (haveNetwork) {
            if (f.CreateByTplxType == nullptr) {
                OutputMessage(callbacks, "Unable to load \"CreateByTplxType\" function\n");
                Raise(errors, ROVINDEL_ERR_NO_TPLX_FUNCTION);
            }
            if (f.SetStreamOption == nullptr) {
                OutputMessage(callbacks, "Unable to load \"SetStreamOption\" function\n");
                Raise(errors, ROVINDEL_ERR_NO_TPLX_FUNCTION);
            }
            TplxHandle made = nullptr;
            // A failed creation leaves no handle: the socket options are never
            // set on a handle that is not there.
            if (f.CreateByTplxType(3, &made) == ESuccess && IsHandle(made)) {
                // The address and the port are set before ConnectHandle, because the connection is
                // made with them.
                handle = made;
                f.SetStreamOption(handle, 9, networkAddress.c_str());
                f.SetStreamOption(handle, 11, port.c_str());
                ConnectHandle();
            }
            // Set even when the creation failed: a run given a network address must not fall back
            // to a local controller. The null handle then makes the method answer false.
            created = true;
        }
        if (!created) {
            if (!serialNumber.empty() && f.CreateBySerialNumber != nullptr) {
                // Held to the end of this branch, so creating the handle and connecting it both
                // happen under the mutex.
                NamedMutexHolder hold(DeviceMutex());
                TplxHandle made = nullptr;
                if (f.CreateBySerialNumber(serialNumber.c_str(), &made) == ESuccess) handle = made;
                ConnectHandle();
            } else if (f.StreamCreateByTplxType != nullptr) {
                // The stream is kept in a member because ReleaseDevice has to destroy it
                // separately, after the handle made from it.
                stream = f.StreamCreateByTplxType(1);
                if (stream != nullptr) {
                    if (f.CreateFromStream != nullptr) handle = f.CreateFromStream(stream);
                    ConnectHandle();
                } else if (f.CreateByTplxType != nullptr) {
                    TplxHandle made = nullptr;
                    if (f.CreateByTplxType(1, &made) == ESuccess) handle = made;
                    ConnectHandle();
                }
            } else {
                TplxHandle made = f.Initialize();
                // An all-ones answer is stored as null, so later null tests hold. This way makes
                // no Connect call; the check at the end decides whether the controller is
                // connected.
                handle = IsHandle(made) ? made : nullptr;
                handleBorrowed = false;
            }
        }
    } catch (const std::exception& failure) {
        // A standard exception from the attempt is printed here and goes on as an engine error
        // code, the kind of error the rest of the class raises.
        OutputMessage(callbacks, "Exception occurred: %s\n", failure.what());
        Raise(errors, ROVINDEL_ERR_CONTROLLER_EXCEPTION);
    }
    if (!IsHandle(handle)) {
        handle = nullptr;
        return false;
    }
    if (f.SetLineCallback != nullptr) {
        EError result = f.SetLineCallback(handle, &RMIFuncs::LineCallback, this);
        if (result == ESuccess) {
            lineCallbackRegistered = true;
        } else {
            OutputMessage(callbacks, "Set line Callback fail (EEror %d)\n", static_cast<int>(result));
        }
    }
    // The handle is left in place when this is false; OpenDevice releases it.
    return f.IsConnected != nullptr && f.IsConnected(handle);
}

// Checks that the loaded library has the entries the protocol needs, and stores the protocol with
// its address size and, for the HID protocols, a longer reset timeout. It throws at the first
// missing entry, upon which EnsureInitialized releases the device. It needs an open handle, since
// the PS/2 case registers a callback on it.
void RMIFuncs::CheckProtocolFunctions(int32_t protocol) {
    const TplxFunctions& f = tplx();
    settings.active.protocol = protocol;
    // Entries have different function types; passing them as plain pointers lets one helper test
    // them all.
    auto require = [this](const void* entry, uint32_t code, const char* text = nullptr) {
        if (entry == nullptr) Raise(errors, code, text);
    };
    auto requireRegisterAccess = [&]() {
        require(reinterpret_cast<const void*>(f.WriteRegister8Data), ROVINDEL_ERR_NO_WRITE_REGISTER);
        require(reinterpret_cast<const void*>(f.ReadRegister8Data), ROVINDEL_ERR_NO_READ_REGISTER);
        require(reinterpret_cast<const void*>(f.SetLineCallback), ROVINDEL_ERR_NO_SET_LINE_CALLBACK);
    };
    const char* kTargetOptionText = "Unable to load \"Tplx_SetTargetOptionAsUInteger32\" function\n";
    switch (protocol) {
        case kProtocolI2c:
        case kProtocolSmbus:
            requireRegisterAccess();
            require(reinterpret_cast<const void*>(f.ConfigI2CRegEx2), ROVINDEL_ERR_NO_CONFIG_I2C);
            // SMBus needs all that I2C needs and two entries more; both use an address size of 1.
            if (protocol == kProtocolSmbus) {
                require(reinterpret_cast<const void*>(f.ConfigRmiOverSMBus), ROVINDEL_ERR_NO_CONFIG_SMBUS);
                require(reinterpret_cast<const void*>(f.SetTargetOptionAsUInteger32), ROVINDEL_ERR_NO_TPLX_FUNCTION,
                        kTargetOptionText);
            }
            settings.addressSize = 1;
            break;
        case kProtocolSpi:
        case kProtocolUsb:
            requireRegisterAccess();
            require(reinterpret_cast<const void*>(f.ConfigSpiRmi), ROVINDEL_ERR_NO_CONFIG_SPI);
            settings.addressSize = 2;
            break;
        case kProtocolPs2: {
            require(reinterpret_cast<const void*>(f.ConfigPs2), ROVINDEL_ERR_NO_CONFIG_PS2);
            require(reinterpret_cast<const void*>(f.PacketTx), ROVINDEL_ERR_NO_PACKET_TX);
            require(reinterpret_cast<const void*>(f.PacketSetRxCallbackCdecl), ROVINDEL_ERR_NO_PACKET_RX_CALLBACK);
            EError result = f.PacketSetRxCallbackCdecl(handle, &RMIFuncs::Ps2Callback, this);
            // Remembered so that ReleaseDevice removes the callback, and only if it was really
            // registered.
            ps2CallbackRegistered = result == ESuccess;
            RecordTplxError(errors, result, "Function : %s\nPacketSetRxCallback RMIFuncs::PS2RcvCallback fail\n",
                            "RMIFuncs::RMIInit_PS2");
            break;
        }
        case kProtocolNative:
            requireRegisterAccess();
            require(reinterpret_cast<const void*>(f.ConfigRmiNative), ROVINDEL_ERR_NO_CONFIG_NATIVE);
            settings.addressSize = 2;
            break;
        case kProtocolHidOverI2c:
            requireRegisterAccess();
            require(reinterpret_cast<const void*>(f.ConfigHidOverI2C), ROVINDEL_ERR_NO_CONFIG_HID_OVER_I2C);
            require(reinterpret_cast<const void*>(f.SetTargetOptionAsUInteger32), ROVINDEL_ERR_NO_TPLX_FUNCTION,
                    kTargetOptionText);
            settings.addressSize = 2;
            settings.resetAttentionTimeoutMs = 6000;
            break;
        case kProtocolHidOverUsb:
            requireRegisterAccess();
            require(reinterpret_cast<const void*>(f.ConfigHidOverUsb), ROVINDEL_ERR_NO_CONFIG_HID_OVER_USB);
            settings.addressSize = 1;
            settings.resetAttentionTimeoutMs = 6000;
            // This protocol always counts as in-system from here on; Uninitialize reads the flag
            // when it decides whether to restore the HID mode.
            settings.inSystem = true;
            break;
        default:
            break;
    }
}

void RMIFuncs::PrintLibraryVersions() {
    const TplxFunctions& f = tplx();
    OutputMessage(callbacks, "%s\n", kDashLine);
    if (f.GetDllVersion != nullptr) {
        f.GetDllVersion(&identity.libraryMajor, &identity.libraryMinor, &identity.libraryBuild);
    }
    int32_t protocol = settings.active.protocol;
    // The information buffer is zeroed and closed, and printed only when the
    // call succeeded: a failed call may leave it unwritten.
    char information[TPLX_IDENTIFY_INFO_SIZE + 1] = {};
    // Protocol 9 takes the HID query, protocol 8 only in-system. Protocol 8 outside the system, or
    // a library without the HID entry, goes on to the extended query below.
    if (f.GetControllerInfoHid != nullptr && (protocol == 9 || (protocol == 8 && settings.inSystem))) {
        uint32_t protocolMajor = 0, protocolMinor = 0;
        EError result = f.GetControllerInfoHid(handle, &identity.bridgeId, &identity.firmwareMajor,
                                               &identity.firmwareMinor, &protocolMajor, &protocolMinor, information,
                                               &identity.boardRevision, &identity.serialNumber, &identity.hidVendorId,
                                               &identity.hidProductId, &identity.hidVersion);
        identity.protocolMajor = protocolMajor;
        identity.protocolMinor = protocolMinor;
        if (result == ESuccess) {
            // The buffer is one byte longer than TPLX_IDENTIFY_INFO_SIZE, so this index is in
            // range and a text filling the whole size still ends.
            information[TPLX_IDENTIFY_INFO_SIZE] = '\0';
            OutputMessage(callbacks, "  Kelvo Version     : %d.%d.%d\n", static_cast<int>(identity.libraryMajor),
                          static_cast<int>(identity.libraryMinor), static_cast<int>(identity.libraryBuild));
            // The device's product string: shown, never acted on.
            OutputMessage(callbacks, "  FW Info           : %s\n", platform::EscapeControlCharacters(information).c_str());
            OutputMessage(callbacks, "  SerialNumber      : %d\n", static_cast<int>(identity.serialNumber));
            OutputMessage(callbacks, "  HID Vendor ID     : %X\n", identity.hidVendorId);
            OutputMessage(callbacks, "  HID Product ID    : %X\n", identity.hidProductId);
            OutputMessage(callbacks, "  HID Version       : %X\n\n", identity.hidVersion);
        }
    } else if (f.GetControllerInfoEx != nullptr) {
        EError result = f.GetControllerInfoEx(handle, &identity.bridgeId, &identity.firmwareMajor,
                                              &identity.firmwareMinor, &identity.firmwareBuild,
                                              &identity.protocolMajor, &identity.protocolMinor, information,
                                              &identity.boardRevision, &identity.serialNumber);
        if (result == ESuccess) {
            information[TPLX_IDENTIFY_INFO_SIZE] = '\0';
            // Bridge 18 prints as "Hbx04 (0x12)" and 17 as "Hbx03 (0x11)"; other numbers get no
            // suffix.
            const char* suffix = identity.bridgeId == 18 ? "04" : identity.bridgeId == 17 ? "03" : "";
            OutputMessage(callbacks, "  TplxApi Version   : %d.%d.%d\n", static_cast<int>(identity.libraryMajor),
                          static_cast<int>(identity.libraryMinor), static_cast<int>(identity.libraryBuild));
            OutputMessage(callbacks, "  Tplx Version      : %d.%d\n", static_cast<int>(identity.protocolMajor),
                          static_cast<int>(identity.protocolMinor));
            OutputMessage(callbacks, "  Hbx%s (0x%X)      : %d.%d (%s)\n", suffix, identity.bridgeId,
                          static_cast<int>(identity.firmwareMajor), static_cast<int>(identity.firmwareMinor),
                          information);
            OutputMessage(callbacks, "  SerialNumber      : %d\n", static_cast<int>(identity.serialNumber));
        }
    }
    std::memcpy(identity.information, information, sizeof identity.information - 1);
    OutputMessage(callbacks, "%s\n", kDashLine);
}

// Answers 0 for success, otherwise an engine code or the library's own result; ReleaseDevice only
// compares it with 0. The native protocol waits 100 ms and reports success without calling the
// library.
uint32_t RMIFuncs::PowerOff() {
    if (settings.active.protocol == kProtocolNative) {
        platform::Sleep(100);
        return 0;
    }
    if (!IsHandle(handle)) return EErrorGeneralError;
    if (tplx().PowerOff == nullptr) return ROVINDEL_ERR_NO_POWER_OFF;
    // Runs only while tddiPowered is set, ahead of the ordinary power-off at the end.
    if (settings.powerSequence == 1 && tddiPowered) {
        // The TDDI supplies come down behind their enable line.
        const TplxFunctions& f = tplx();
        DebugTrace("Reflash - Power off TDDI\n");
        if (identity.bridgeId != 18) {
            Fail(ROVINDEL_ERR_BRIDGE_UNSUPPORTED, "Hbx id 0x%02X does not support TDDI power sequence.\n",
                 identity.bridgeId);
        }
        if (f.GpioConfigure == nullptr || f.GpioRead == nullptr || f.GpioWrite == nullptr) Fail(ROVINDEL_ERR_NO_GPIO);
        // The line is driven low while it is still configured, and its configuration is dropped
        // only afterwards.
        RecordTplxError(errors, f.GpioWrite(handle, 0, 0x8000, 0, settings.callTimeoutMs),
                        "couldn't set io lines to low.\n");
        RecordTplxError(errors, f.GpioConfigure(handle, 0, 0, 0, 0x8000, 0, 0, 0, 0, settings.callTimeoutMs),
                        "Can't unconfigure gpio.\n");
        // Cleared so that a second PowerOff does not repeat the sequence.
        tddiPowered = false;
    }
    return tplx().PowerOff(handle, static_cast<uint16_t>(settings.active.target), settings.callTimeoutMs);
}

// Takes apart what OpenDevice set up, and also serves openings that failed halfway, so each step
// first checks that there is something to undo. Failed results from removing callbacks or from the
// power-off are kept in the answer while the release goes on. With a caller's handle powerOff has
// no effect: the device is not powered off, disconnected or destroyed.
bool RMIFuncs::ReleaseDevice(bool powerOff) {
    const TplxFunctions& f = tplx();
    bool ok = true;
    auto removeCallbacks = [&]() {
        if (IsHandle(handle) && lineCallbackRegistered && f.SetLineCallback != nullptr) {
            // The call stands to the left of "&& ok", so it is made even when an earlier step has
            // already failed.
            ok = f.SetLineCallback(handle, nullptr, this) == ESuccess && ok;
        }
        lineCallbackRegistered = false;
        // The PS/2 callback points at this object: it must not outlive it on a caller's handle.
        if (IsHandle(handle) && ps2CallbackRegistered && f.PacketSetRxCallbackCdecl != nullptr) {
            ok = f.PacketSetRxCallbackCdecl(handle, nullptr, nullptr) == ESuccess && ok;
        }
        ps2CallbackRegistered = false;
    };
    if (callerHandle != nullptr) {
        // The caller's handle stays the caller's: only our callback comes off.
        removeCallbacks();
        handle = nullptr;
    } else {
        // Comes before the handle is taken apart, because powering off needs it.
        if (powerOff) ok = PowerOff() == 0 && ok;
        if (!handleBorrowed) {
            if (IsHandle(handle)) {
                removeCallbacks();
                if (f.Disconnect != nullptr) f.Disconnect(handle);
                // Destroy is preferred, and Uninitialize serves libraries without it; a handle
                // never gets both.
                if (f.Destroy != nullptr) {
                    f.Destroy(handle);
                } else if (f.Uninitialize != nullptr) {
                    f.Uninitialize(handle);
                }
            }
            // The stream goes after the handle that was created from it.
            if (stream != nullptr && f.StreamDestroy != nullptr) f.StreamDestroy(stream);
            stream = nullptr;
        }
        handle = nullptr;
    }
    // The library goes only now, since the calls above are made through its table; f must not be
    // used below this line.
    FreeDeviceLibrary();
    // Only once the device is let go may another process take the module.
    moduleLock_.Release();
    return ok;
}

void RMIFuncs::FreeDeviceLibrary() {
    library_.reset();
}

// Opens the device and checks the protocol on first use, and does nothing after that. initialized_
// is set last, so a failed opening is tried again in full by the next call.
void RMIFuncs::EnsureInitialized() {
    if (initialized_) return;
    OpenDevice();
    try {
        CheckProtocolFunctions(settings.active.protocol);
    } catch (...) {
        // A library that cannot serve the protocol is let go with its handle.
        ReleaseDevice(false);
        throw;
    }
    initialized_ = true;
}

// Restoring the HID mode and deleting the transaction both need the open device, so they come
// before ReleaseDevice. An object that was not initialized answers true with nothing done.
bool RMIFuncs::Uninitialize(bool powerOff) {
    if (!initialized_) return true;
    if (settings.hidBackFingerMode && settings.inSystem && !settings.keepMode) {
        try {
            // A failure here is swallowed, so that the device, the library and the module lock are
            // still released.
            RestoreHidMode();
        } catch (...) {
        }
    }
    if (transaction != nullptr && IsHandle(handle) && tplx().RmiTransactionDelete != nullptr) {
        tplx().RmiTransactionDelete(handle, transaction);
    }
    // Forgotten even when it could not be deleted, as it belonged to the handle that is now being
    // released.
    transaction = nullptr;
    initialized_ = false;
    // A released target is configured afresh by the next command.
    busConfigured = false;
    return ReleaseDevice(powerOff);
}

}  // namespace rovindel
