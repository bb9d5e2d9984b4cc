#pragma once

#include <cstdint>

// The reader's outcome record: every operation returns one by value and throws
// nothing. Code 0 with "success" means success; the run's exit code is the
// code of its last result.
struct Result {
    const char* message = "success";
    int32_t code = 0;

    bool ok() const { return code == 0; }
};

// The device layer's results. Application results (1000 and up) are kept
// beside the code that raises them.
namespace commonlib::results {
inline constexpr Result kSuccess{"success", 0};
inline constexpr Result kNullPointer{"nullPointer", 1};
inline constexpr Result kNotImplemented{"function is not implemented", 2};
inline constexpr Result kNotOpen{"device is opened while attempting to access it", 3};
inline constexpr Result kIndexOutOfBound{"index is out of bound", 4};
inline constexpr Result kNotSupported{"feature is not supported", 5};
inline constexpr Result kInvalidArgument{"invalid argument is found", 6};
inline constexpr Result kRmiFunctionNotFound{"specific RMI function is not found", 7};
inline constexpr Result kTplxError{"Tplx error", 8};
inline constexpr Result kLibraryNotFound{"library is not found", 9};
inline constexpr Result kNoDevice{"no device is recognized", 10};
inline constexpr Result kI2cAddressDetectionFailed{"I2C address is not correct and address detection failed", 11};
inline constexpr Result kFirmwareNotSupported{"device firmware does not support", 12};
// A module another program uses (waiting helps), and one whose lock cannot be
// taken (waiting does not); a refusal carries its own text with the cause.
inline constexpr Result kModuleInUse{"the module is in use by another process", 13};
inline constexpr Result kModuleLockUnusable{"the module's lock cannot be taken", 14};
// The reset happened and the device library did not find the module again: a
// module whose serial string does not tell it apart is looked for only where
// it was.
inline constexpr Result kModuleNotFoundAfterReset{
    "the module was not found after its reset: it did not come back where it was, and one whose serial string "
    "does not tell it apart (none, or one another module carries) is not looked for at another path; nothing more "
    "is sent to it",
    15};
}  // namespace commonlib::results
