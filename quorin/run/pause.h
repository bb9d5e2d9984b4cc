#pragma once

#include <streambuf>

namespace quorin {

// The end-of-run pause: on a terminal, a prompt on the console (whatever the
// report's destination) and a wait for Enter; otherwise nothing, so a run
// from a script or with its input redirected never blocks.
void PauseAtTheEnd(std::streambuf* console);

}  // namespace quorin
