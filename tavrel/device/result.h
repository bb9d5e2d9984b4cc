#pragma once

#include <cstdint>

// The test program's result codes for device access: 0, a device-library
// result passed through by MapTplxResult, or one of these.
enum TavrelResult : int32_t {
    kTavrelSuccess = 0,
    // A device or register not in the registry, an unmapped library result, a failed set-up step.
    kTavrelGeneralFailure = 4096,
    // A wait for register bits to clear ran out of time.
    kTavrelWaitTimeout = 4099,
    // The device library cannot be loaded or bound, or the table index is not 0 or 1.
    kTavrelLibraryNotLoaded = 4101,
    // Release of a wrapper that is null or not in the table.
    kTavrelLibraryNotInTable = 4102,
    // Board-manager query for a library kind other than 1.
    kTavrelUnknownLibraryKind = 4103,
    // The library listed another number of controllers than descriptors were asked for.
    kTavrelControllerCountMismatch = 4104,
    // No library handle could be created for the board's serial number.
    kTavrelNoLibraryHandle = 4106,
    // A register transfer moved fewer bytes than asked.
    kTavrelShortTransfer = 4107,
    // Power-on of a board that has no protocol.
    kTavrelNoProtocol = 4110,
    // Power-on of a board whose protocol has no power information.
    kTavrelNoPowerInformation = 4111,
    // The protocol cannot be configured, or no board object could be made for a descriptor.
    kTavrelProtocolNotConfigurable = 4112,
    // Library result 406.
    kTavrelLibraryResult406 = 4114,
    // After a reopen the device library is on another module than the one identified.
    kTavrelModuleChanged = 4120,
    // Another process uses the module (its lock or the device is held): nothing more is sent to it.
    kTavrelModuleInUse = 4121,
    // The module's lock cannot be taken (its folder or file is unusable): nothing more is sent to it.
    kTavrelModuleLockUnusable = 4122,
};

// A device-library result as the program reports it: 0-7 and 206 unchanged,
// 406 -> 4114, 505 and 506 -> 505, anything else (negative too) -> 4096.
int32_t MapTplxResult(int32_t libraryResult);
