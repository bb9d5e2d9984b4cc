#include "quorin/commonlib/utility/process_runner.h"

#include <glog/logging.h>

#include <iostream>
#include <utility>

#include "platform/process/spawn.h"
#include "platform/process/stop_signals.h"

namespace commonlib::utility {

ProcessRunner::ProcessRunner(const char* commandLine)
    : commandLine_(commandLine != nullptr ? commandLine : "") {}

ProcessRunner::ProcessRunner(std::string commandLine) : commandLine_(std::move(commandLine)) {}

ProcessRunner::ProcessRunner(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {
    for (const std::string& argument : arguments_) {
        if (!commandLine_.empty()) commandLine_ += ' ';
        commandLine_ += argument;
    }
}

bool ProcessRunner::run(uint64_t timeoutMs) {
    LOG(INFO) << "starting: " << commandLine_;
    const platform::ProcessOutcome outcome = platform::RunProcess(
        arguments_.empty() ? platform::SplitCommandLine(commandLine_) : arguments_, timeoutMs, kEndGraceMs);
    lastError_ = static_cast<uint32_t>(outcome.error);
    // Any stop that came while the program was started or ran (also one that
    // came just as it ended by itself).
    if (platform::StopSignalReceived() != 0) {
        // The reader was stopped: the program got the stop too and has ended;
        // nothing more is started, and the reader ends as the stop asks.
        LOG(WARNING) << "stopped by signal " << platform::StopSignalReceived() << ": " << commandLine_;
        // The program got the stop too: what it left of a module it says itself.
        std::cout << "Stopped by " << platform::StopSignalName(platform::StopSignalReceived()) << " while \""
                  << commandLine_ << "\" ran; it was stopped too and says above what it left." << std::endl;
        std::cout.flush();
        google::FlushLogFiles(google::GLOG_INFO);
        platform::EndByStopSignal();
    }
    switch (outcome.end) {
        case platform::ProcessEnd::kNotStarted:
            LOG(WARNING) << "cannot start (error " << lastError_ << "): " << commandLine_;
            return false;
        case platform::ProcessEnd::kExited:
            exitCode_ = static_cast<uint32_t>(outcome.exit_status);
            break;
        case platform::ProcessEnd::kSignalled:
            exitCode_ = kSignalExitBase + static_cast<uint32_t>(outcome.signal);
            break;
        case platform::ProcessEnd::kTimedOut:
            exitCode_ = kTerminatedExitCode;
            timedOut_ = true;
            break;
    }
    LOG(INFO) << "ended with exit code " << exitCode_ << (timedOut_ ? " after its time-out" : "") << ": "
              << commandLine_;
    return exitCode_ == 0;
}

}  // namespace commonlib::utility
