/*
 * Defines the application's own results as constants that pair a message with a numeric code. Both
 * reach the user through the exit summary, which treats code 0 as success, so no constant here may
 * use 0. Being inline, they can be included by several sources without duplicate definitions.
 */
#pragma once

#include "quorin/commonlib/result.h"

// The reader's application results; its exit code is one of these or a device
// result. There is no 1010.
namespace quorin::results {
// Also returned by waitForFlashCommand when its time runs out.
inline constexpr Result kPropertyNotRetrieved{"property value is not retrieved", 1000};
inline constexpr Result kConfigFormat{"config file format is not compatible", 1001};
inline constexpr Result kConfigElementMissing{"specific element in config file is not found", 1002};
inline constexpr Result kConfigNotEnough{"config file doesn't contain enough information", 1003};
inline constexpr Result kNoPropertySelected{"no property is selected in config file", 1004};
// resetDevice returns this when the controller comes back in its bootloader.
inline constexpr Result kModeConfusing{"device UI/BL mode is confusing", 1005};
// Means the entry sequence ran but the status read afterwards lacked the enabled bit.
inline constexpr Result kBootloaderEntryFailed{"device fails to enter bootloader mode", 1006};
inline constexpr Result kExecutableNotFound{"executable is not found", 1007};
inline constexpr Result kExecutableError{"executable returns error", 1008};
inline constexpr Result kPropertyNotMatched{"device property is not matched", 1009};
inline constexpr Result kConfigValueIncorrect{"value in config file is incorrect", 1011};
inline constexpr Result kImageFileNotFound{"image file is not found", 1012};
inline constexpr Result kFailureClassifier{"device property matches to a failure classifier", 1013};
inline constexpr Result kExternalToolNotFound{"external tool file is not found", 1014};
inline constexpr Result kProcessTimeout{"executable process timeout", 1015};
inline constexpr Result kCommandLineArgument{"command line argument is not recognized", 1016};
}  // namespace quorin::results
