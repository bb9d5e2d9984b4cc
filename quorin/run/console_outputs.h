#pragma once

#include <ext/stdio_filebuf.h>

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
    // when silent, else beside the console. Only a regular file is written: a
    // link at its name, a FIFO, a device or a folder is refused. A file that
    // cannot be opened leaves the console as it is, after a line that names it
    // and says why, and answers false.
    bool OpenFile(const std::string& path, bool silent);
    // Puts the console's own buffer back, then closes the tee and the file.
    void Restore();
    // Flushes the report; when the output file did not take all of it (a full
    // disk), takes the file out of the console's way, says so on the console
    // and answers false.
    bool CheckFileWritten();

    std::ostream& console() { return console_; }
    // The console's buffer as the run found it.
    std::streambuf* saved() const { return saved_; }
    const std::string& filePath() const { return filePath_; }

  private:
    // Passes characters on to the file until one fails, then drops them and
    // remembers it, so a failing file never stops the console's copy.
    class FileGuard : public std::streambuf {
      public:
        explicit FileGuard(std::streambuf* file) : file_(file) {}
        bool failed() const { return failed_; }

      protected:
        int_type overflow(int_type c) override;
        int sync() override;

      private:
        std::streambuf* file_;
        bool failed_ = false;
    };

    std::ostream& console_;
    std::streambuf* saved_;
    std::streambuf* beforeFile_ = nullptr;  // the console's buffer when the file was opened
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> file_;  // owns the descriptor
    std::unique_ptr<FileGuard> guard_;
    std::unique_ptr<commonlib::utility::TeeBuf> tee_;
    std::string filePath_;
};

// The output file's path: the expanded templates, the folder created when it
// is missing (a line says so when that fails, and the file goes beside the program).
// Empty, after a line that says so, when the file name would leave its folder
// (an absolute name or a ".." part).
std::string OutputFilePath(const OutputFileSettings& settings, std::ostream& console);

// Loads the configuration, takes its run options, applies SilentMode, opens
// the output file and turns warnings into an error when asked to. The load's
// own failure is kept; the steps after it still run. An output file that
// cannot be opened gives 1011 (value in config file is incorrect).
Result ConfigureRun(const std::string& path, Configuration& config, RunOptions& options,
                    ConsoleOutputs& outputs);

}  // namespace quorin
