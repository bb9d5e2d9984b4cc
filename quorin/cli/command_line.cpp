/*
 * Sorts the program's arguments into plain ones and named options, and prints the usage text.
 * Parse stores as it goes and stops at the first error, so whatever came before the error stays
 * stored. Has and Value lower-case the name they are given, because Parse lower-cases its keys.
 */
#include "quorin/cli/command_line.h"

#include <ostream>

#include "quorin/commonlib/utility/text.h"
#include "quorin/results.h"

using commonlib::utility::toLower;

Result CommandLine::Parse(int argc, const char* const* argv) {
    if (argc <= 1 || !argv) return commonlib::results::kSuccess;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index] ? argv[index] : "";
        if (argument.compare(0, 2, "--") != 0) {
            plainArguments.push_back(argument);
            continue;
        }
        const std::string name = argument.substr(2);
        if (name == "help") {
            helpRequested = true;
            return commonlib::results::kSuccess;
        }
        // The next argument is taken as the value even if it starts with "--": "--SilentMode
        // --help" stores "--help" and requests no help.
        const bool valueFollows = index + 1 < argc;
        const std::string key = toLower(name);
        // Tested before the missing value, yet a repeated option in last place still reports the
        // missing value.
        if (namedOptions.count(key)) {
            errorDetail = valueFollows ? "multiple argument " + name + " is found" : "value of " + name + " is not found";
            return quorin::results::kCommandLineArgument;
        }
        if (!valueFollows) {
            errorDetail = "value of " + name + " is not found";
            return quorin::results::kCommandLineArgument;
        }
        // Steps over the value so the loop does not read it as an argument.
        ++index;
        namedOptions[key] = toLower(argv[index] ? argv[index] : "");
    }
    return commonlib::results::kSuccess;
}

bool CommandLine::Has(std::string_view name) const { return namedOptions.count(toLower(name)) != 0; }

const std::string* CommandLine::Value(std::string_view name) const {
    auto found = namedOptions.find(toLower(name));
    return found == namedOptions.end() ? nullptr : &found->second;
}

void PrintUsage(std::ostream& out) {
    out << "Usage:\n"
        << "  Quorin [<config file>]...default to \"quorin.config\"\n"
        << "                 [--PauseAtTheEnd <true|false>]\n"
        << "                 [--ShowPassFailAtTheEnd <true|false>]\n"
        << "                 [--TreatWarningAsError <true|false>]\n"
        << "                 [--SilentMode <true|false>]\n";
}
