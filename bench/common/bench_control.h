#pragma once

// Bench control commands that a benchmark's figures depend on: a refused command
// ends the program with status 1 instead of leaving a figure measured without it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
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

// The "name=number" fields of a bench reply such as "ok reads=3 writes=4"; other
// words are skipped.
inline std::map<std::string, uint64_t> ReplyNumbers(const std::string& reply) {
    std::map<std::string, uint64_t> numbers;
    size_t at = 0;
    while (at < reply.size()) {
        size_t end = reply.find(' ', at);
        if (end == std::string::npos) end = reply.size();
        const std::string field = reply.substr(at, end - at);
        const size_t equals = field.find('=');
        if (equals != std::string::npos && equals > 0 && equals + 1 < field.size() &&
            field.find_first_not_of("0123456789", equals + 1) == std::string::npos && field.size() - equals <= 20) {
            numbers[field.substr(0, equals)] = std::stoull(field.substr(equals + 1));
        }
        at = end + 1;
    }
    return numbers;
}

// Sends `command` (as ControlOrExit) and answers the numbers of its reply; a reply
// without one of `needed` is printed and exits 1, as a figure made from a
// missing count would be made up.
inline std::map<std::string, uint64_t> ControlNumbersOrExit(orvane::test::VbenchProcess& vbench,
                                                            const std::string& command,
                                                            std::initializer_list<const char*> needed) {
    const std::string reply = ControlOrExit(vbench, command);
    std::map<std::string, uint64_t> numbers = ReplyNumbers(reply);
    for (const char* name : needed) {
        if (numbers.count(name) == 0) {
            std::fprintf(stderr, "the bench's reply to \"%s\" has no %s: %s\n", command.c_str(), name, reply.c_str());
            std::exit(1);
        }
    }
    return numbers;
}

}  // namespace bench
