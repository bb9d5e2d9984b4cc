#include "quorin/run/main_sequence.h"

#include <glog/logging.h>

#include <iostream>
#include <sstream>
#include <string>

#include "platform/process/stop_signals.h"
#include "quorin/cli/command_line.h"
#include "quorin/cli/run_options.h"
#include "quorin/commonlib/device/table.h"
#include "quorin/config/configuration.h"
#include "quorin/report/console_report.h"
#include "quorin/rmi4/function_map.h"
#include "quorin/run/classification.h"
#include "quorin/run/console_outputs.h"
#include "quorin/run/pause.h"
#include "quorin/results.h"
#include "quorin/run/reading_phases.h"

namespace quorin {

namespace {

constexpr const char* kDefaultConfigFile = "quorin.config";

// No log files unless the configuration asks for them.
void StartLogging(const char* programPath) {
    google::InitGoogleLogging(programPath && *programPath ? programPath : "Quorin");
    for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
}

void SetUpLogFile(const LogSettings& log) {
    // The log holds device traffic: for the user alone, as every log file here.
    FLAGS_logfile_mode = 0600;
    google::SetLogDestination(google::GLOG_INFO, log.filenamePattern.c_str());
    google::SetLogFilenameExtension(".log");
    FLAGS_minloglevel = log.minLevel;
    FLAGS_log_prefix = log.usePrefix;
    LOG(INFO) << "\n";
}

Result CarryOutPurpose(Configuration& config, const RmiFunctionMap& uiMap, const Result& current,
                       std::ostream& out) {
    switch (config.purpose) {
        case Configuration::DisplayInfo:
            report::PrintFunctionTable(out, uiMap);
            return current;
        case Configuration::ClassifyDevice:
        case Configuration::UpdateFirmware:
            // A failed device phase (a module that did not enter its bootloader)
            // stays the run's result: its properties are not all read, so no
            // classifier may act on them.
            if (!current.ok()) return current;
            return ClassifyAndAct(config, out);
        default:
            return current;
    }
}

std::string ExitSummary(const Result& result, bool showPassFail) {
    std::ostringstream text;
    report::PrintExitSummary(text, result, showPassFail);
    return text.str();
}

}  // namespace

int32_t RunMainSequence(int argc, const char* const* argv) {
    StartLogging(argc > 0 && argv ? argv[0] : nullptr);
    std::ostream& console = std::cout;
    Result result = commonlib::results::kSuccess;
    RunOptions options;
    {
        ConsoleOutputs outputs(console);
        Configuration config;
        CommandLine commandLine;
        RmiFunctionMap uiMap;

        result = commandLine.Parse(argc, argv);
        if (!result.ok() || commandLine.helpRequested) {
            PrintUsage(console);
        } else {
            TakeFromCommandLine(commandLine, options);
            const std::string path =
                commandLine.plainArguments.empty() ? kDefaultConfigFile : commandLine.plainArguments.front();
            result = ConfigureRun(path, config, options, outputs);
            report::PrintBanner(console, report::ProgramBanner(path));
            report::PrintConfigurationReport(console, config, options.treatWarningAsError.value);
            report::PrintOptionsReport(console, options);
            if (result.ok()) {
                if (config.log.enabled) SetUpLogFile(config.log);
                const ReadingOutcome reading = ReadDeviceProperties(config, uiMap, console);
                if (reading.stopped) {
                    // What the stop left is said; the unfinished report goes.
                    console.flush();
                    google::FlushLogFiles(google::GLOG_INFO);
                    platform::EndByStopSignal();
                }
                result = reading.result;
                if (!reading.endedEarly) result = CarryOutPurpose(config, uiMap, result, console);
            }
        }
        // A report the output file did not take whole, its summary included,
        // is no success: the summary goes into the file first, and the console
        // shows the outcome that holds once the file is closed.
        const bool reportWritten = outputs.CheckFileWritten();
        if (!reportWritten && result.ok()) result = results::kConfigValueIncorrect;
        std::string summary = ExitSummary(result, options.showPassFailAtTheEnd.value);
        if (reportWritten && !outputs.CloseFile(summary) && result.ok()) {
            result = results::kConfigValueIncorrect;
            summary = ExitSummary(result, options.showPassFailAtTheEnd.value);
        }
        console << summary << std::flush;
        if (options.pauseAtTheEnd.value) PauseAtTheEnd(outputs.saved());
        outputs.Restore();
        // Devices left open by a failed open or scan close before logging ends.
        commonlib::DeviceTable::instance().clear();
    }
    google::ShutdownGoogleLogging();
    return result.code;
}

}  // namespace quorin
