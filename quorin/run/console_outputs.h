#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "quorin/cli/run_options.h"
#include "quorin/commonlib/result.h"
#include "quorin/commonlib/utility/tee_buf.h"

struct Configuration;
struct OutputFileSettings;

namespace quorin {

// Where the report goes: the console as the run found it, and the output file
// that may copy it (through a tee) or replace it (SilentMode).
class ConsoleOutputs {
  public:
    explicit ConsoleOutputs(std::ostream& console) : console_(console), saved_(console.rdbuf()) {}
    ~ConsoleOutputs() { Restore(); }
    ConsoleOutputs(const ConsoleOutputs&) = delete;
    ConsoleOutputs& operator=(const ConsoleOutputs&) = delete;

    // Detaches the console: nothing printed afterwards reaches it.
    void Silence();
    // Opens the output file (truncating it) and sends the console there, alone
    // when silent, else beside the console. A file that cannot be opened leaves
    // the console as it is, after a line that says so.
    void OpenFile(const std::string& path, bool silent);
    // Puts the console's own buffer back, then closes the tee and the file.
    void Restore();

    std::ostream& console() { return console_; }
    // The console's buffer as the run found it.
    std::streambuf* saved() const { return saved_; }
    const std::string& filePath() const { return filePath_; }

  private:
    std::ostream& console_;
    std::streambuf* saved_;
    std::unique_ptr<std::ofstream> file_;
    std::unique_ptr<commonlib::utility::TeeBuf> tee_;
    std::string filePath_;
};

// The output file's path: the expanded templates, the folder created when it
// is missing (a line says so when that fails, and the file goes beside the program).
std::string OutputFilePath(const OutputFileSettings& settings, std::ostream& console);

// Loads the configuration, takes its run options, applies SilentMode, opens
// the output file and turns warnings into an error when asked to. The load's
// own failure is kept; the steps after it still run.
Result ConfigureRun(const std::string& path, Configuration& config, RunOptions& options,
                    ConsoleOutputs& outputs);

}  // namespace quorin
