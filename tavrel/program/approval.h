#pragma once

#include <iosfwd>

#include "tavrel/config/settings.h"

// Whether an option holds exactly "true" (the test plan shows any case as 1,
// but only this text acts).
bool OptionIsOn(const Pellumo::ConfigFile::OptionMap& options, const char* name);

// Asks the operator to approve the run when "TakeUserApprovalToExecute" is on:
// one character at a time, 'y' or 'Y' goes on, 'n' or 'N' refuses, anything
// else asks again. The end of input refuses, so a closed input never loops.
// True to go on.
bool TakeUserApproval(const Pellumo::ConfigFile::OptionMap& options, std::istream& in, std::ostream& out);
