#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One run of one program with a time-out. The command line is the program, a
// blank and its arguments; it is split by platform::SplitCommandLine (quotes
// group, backslashes as Windows programs read them) and started without a
// shell, sharing the reader's standard streams, environment and folder.
namespace commonlib::utility {

class ProcessRunner {
  public:
    // The exit code of a program ended at its time-out.
    static constexpr uint32_t kTerminatedExitCode = 0xFFFFFFFEu;  // -2
    // A program ended by a signal reports 128 + the signal, as shells do.
    static constexpr uint32_t kSignalExitBase = 128;
    // How long a program stopped (or past its time-out) has to end on its own
    // before it is ended, and again after SIGTERM: the reflash program finishes
    // the block it writes and says in what state it leaves the module.
    static constexpr uint32_t kEndGraceMs = 2000;

    explicit ProcessRunner(const char* commandLine);  // null counts as empty
    explicit ProcessRunner(std::string commandLine);
    // The program and its arguments as they stand: nothing is split, so a
    // path with blanks stays one argument. The command line joins them with
    // blanks, for the log only.
    explicit ProcessRunner(std::vector<std::string> arguments);

    // True exactly when the program ran and exited with 0. A program still
    // running after `timeoutMs` is ended (and reaped), its exit code becomes
    // kTerminatedExitCode and timedOut() turns true.
    bool run(uint64_t timeoutMs);

    const std::string& commandLine() const { return commandLine_; }
    // errno of a failed start (2 when the program does not exist) or wait; 0 otherwise.
    uint32_t lastError() const { return lastError_; }
    uint32_t exitCode() const { return exitCode_; }
    bool timedOut() const { return timedOut_; }

  private:
    std::string commandLine_;
    std::vector<std::string> arguments_;  // empty: split the command line
    uint32_t lastError_ = 0;
    uint32_t exitCode_ = 0;
    bool timedOut_ = false;
};

}  // namespace commonlib::utility
