#pragma once

#include <array>

class CommandLine;
struct Configuration;

// Where a run option's value came from; a later source never overrides an
// earlier one in this order: command line, configuration file, default.
enum class OptionSource { Default = 0, ConfigFile = 1, CommandArgument = 2 };

// "Default", "ConfigFile" or "CommandArgument".
const char* OptionSourceName(OptionSource source);

struct RunOption {
    OptionSource source = OptionSource::Default;
    bool value = false;
};

struct RunOptions {
    RunOption pauseAtTheEnd;
    RunOption showPassFailAtTheEnd;
    RunOption treatWarningAsError;
    RunOption silentMode;
};

// The four options by their names on the command line and in the
// configuration's Options, in report order.
struct RunOptionName {
    const char* name;
    RunOption RunOptions::*option;
};
extern const std::array<RunOptionName, 4> kRunOptionNames;

// Every option the command line gives, with the reader's boolean rule.
void TakeFromCommandLine(const CommandLine& commandLine, RunOptions& options);
// Every option the configuration gives that the command line did not.
void TakeFromConfiguration(const Configuration& config, RunOptions& options);
