#pragma once

// Bench control commands that a benchmark's figures depend on: a refused command
// ends the program with status 1 instead of leaving a figure measured without it.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/vbench_process.h"

namespace bench {

// Sends `command` and answers the bench's reply ("ok" or "ok ..."); any other reply
// ("error ...", a failed control channel) is printed with the command and exits 1.
inline std::string ControlOrExit(orvane::test::VbenchProcess& vbench, const std::string& command) {
    std::string reply = vbench.Control(command);
    if (reply != "ok" && reply.rfind("ok ", 0) != 0) {
        std::fprintf(stderr, "the bench refused \"%s\": %s\n", command.c_str(), reply.c_str());
        std::exit(1);
    }
    return reply;
}

}  // namespace bench
