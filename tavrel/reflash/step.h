#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class FlashStepStop;

// The reflash step of a device run: reprograms the device's firmware or
// configuration area through the reflash library, over the board's own
// device-library handle, and sets the device up again afterwards.

// 0 reflashing disabled, 1 reflashed and set up again, 2 device not
// registered, reflash failed or stopped (the messages are printed). A stop
// signal taken in the step (see tavrel/reflash/stop.h) ends the engine's
// command after the block being written; the step then says, on the console
// and in the device's log, what it left of the module.
constexpr int32_t kReflashDisabled = 0;
constexpr int32_t kReflashDone = 1;
constexpr int32_t kReflashFailed = 2;
int32_t RunReflash(const std::string& serialNumber);

// What RunReflash takes from the process, given explicitly (tests).
struct ReflashStepSetup {
    // Empty: the reflash library beside the program.
    std::string libraryPath;
    // Null: standard output.
    std::ostream* out = nullptr;
    // Null: the program's (ProgramFlashStop).
    FlashStepStop* stop = nullptr;
};
int32_t RunReflashWith(const std::string& serialNumber, const ReflashStepSetup& setup);
