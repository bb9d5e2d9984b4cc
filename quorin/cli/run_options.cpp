/*
 * Fills the run options from the command line and the configuration, both walking one table of
 * names and member pointers. TakeFromCommandLine overwrites what it finds, while
 * TakeFromConfiguration skips options marked CommandArgument, so the command line wins whichever
 * runs first.
 */
#include "quorin/cli/run_options.h"

#include "quorin/cli/command_line.h"
#include "quorin/commonlib/utility/text.h"
#include "quorin/config/configuration.h"

// A further option needs a row here and a larger array size, here and in the header.
const std::array<RunOptionName, 4> kRunOptionNames{{
    {"PauseAtTheEnd", &RunOptions::pauseAtTheEnd},
    {"ShowPassFailAtTheEnd", &RunOptions::showPassFailAtTheEnd},
    {"TreatWarningAsError", &RunOptions::treatWarningAsError},
    {"SilentMode", &RunOptions::silentMode},
}};

const char* OptionSourceName(OptionSource source) {
    switch (source) {
        case OptionSource::ConfigFile: return "ConfigFile";
        case OptionSource::CommandArgument: return "CommandArgument";
        case OptionSource::Default: break;
    }
    return "Default";
}

void TakeFromCommandLine(const CommandLine& commandLine, RunOptions& options) {
    for (const RunOptionName& entry : kRunOptionNames) {
        const std::string* value = commandLine.Value(entry.name);
        if (!value) continue;
        options.*entry.option = {OptionSource::CommandArgument, commonlib::utility::booleanOf(*value)};
    }
}

void TakeFromConfiguration(const Configuration& config, RunOptions& options) {
    for (const RunOptionName& entry : kRunOptionNames) {
        RunOption& option = options.*entry.option;
        // An option the configuration lacks keeps its present value and source.
        if (option.source == OptionSource::CommandArgument || !config.options.Has(entry.name)) continue;
        option = {OptionSource::ConfigFile, config.options.Boolean(entry.name)};
    }
}
