#pragma once

#include <ostream>

#include "quorin/commonlib/result.h"

struct Configuration;
class RmiFunctionMap;

namespace quorin {

struct ReadingOutcome {
    Result result;
    // The step ended before its end (nothing selected, protocol not supported,
    // device open, HID re-open or function-map scan failed): the run goes
    // straight to its exit summary.
    bool endedEarly = false;
    // A stop signal came while the module was in use: the module was taken
    // out of its bootloader where Quorin had put it there, the line saying
    // what was left is printed and Quorin is to end by the signal.
    bool stopped = false;
};

// Reads the selected properties: in user mode, in bootloader mode (entering it
// and resetting afterwards) and on the host, and prints the device line and
// the property lists. `uiMap` receives the function map found in the device's
// starting mode. Stop signals are held while the module is in use, and read
// between its steps.
ReadingOutcome ReadDeviceProperties(Configuration& config, RmiFunctionMap& uiMap, std::ostream& out);

}  // namespace quorin
