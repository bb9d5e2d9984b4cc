#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/commonlib/result.h"

// The reader's command line: plain arguments (the first is the configuration
// file) and "--name value" options, both name and value lower-cased.
class CommandLine {
  public:
    // A repeated option or one without a value gives "command line argument is
    // not recognized"; --help (in lower case) stops parsing with success.
    Result Parse(int argc, const char* const* argv);
    bool Has(std::string_view name) const;
    // Null when the option was not given.
    const std::string* Value(std::string_view name) const;

    std::vector<std::string> plainArguments;
    std::map<std::string, std::string> namedOptions;
    std::string errorDetail;  // why parsing failed; not printed
    bool helpRequested = false;
};

// The usage text, six lines.
void PrintUsage(std::ostream& out);
