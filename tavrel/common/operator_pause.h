#pragma once

#include <iosfwd>

// Waits until the operator presses Enter (the end of the input also goes on),
// where the test would otherwise wait for any key. Never runs a shell.
void WaitForOperator(std::ostream& out, std::istream& in);
