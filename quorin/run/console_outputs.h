#pragma once

#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "platform/files/output_stream_buffer.h"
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
    // `errors` takes what the run must say about the file when the console is
    // silenced.
    explicit ConsoleOutputs(std::ostream& console, std::ostream& errors = std::cerr)
        : console_(console), errors_(errors), saved_(console.rdbuf()) {}
    ~ConsoleOutputs() { Restore(); }
    ConsoleOutputs(const ConsoleOutputs&) = delete;
    ConsoleOutputs& operator=(const ConsoleOutputs&) = delete;

    // Detaches the console: nothing printed afterwards reaches it.
    void Silence();
    // Opens the output file and sends the console there, alone when silent,
    // else beside the console. The report stands at the name only once
    // CloseFile put it there whole: until then it goes into a fresh file
    // beside the name, and what stood at the name stays. Only a regular file
    // is replaced: a link at its name, a FIFO, a device or a folder is
    // refused. A file that cannot be opened leaves the console as it is, after
    // a line that names it and says why, and answers false.
    bool OpenFile(const std::string& path, bool silent);
    // Puts the console's own buffer back, then closes the tee; a file not
    // closed by CloseFile is dropped.
    void Restore();
    // Flushes the report; when the output file did not take all of it (a full
    // disk, a file-size limit), drops it, says so naming the file and the
    // reason, and answers false.
    bool CheckFileWritten();
    // Ends the output file with `lastText` (the exit summary), written into
    // the file alone, closes it and puts it at its name: the report counts as
    // written only once its end is in the file and it stands there. The
    // console is then sent back where it went before the file (nowhere when
    // silent), and `lastText` is for the caller to print there. False, after a
    // line naming the file and the reason, when the file did not take it all
    // (nothing then stands at the name that was not there before).
    bool CloseFile(const std::string& lastText);

    std::ostream& console() { return console_; }
    // The console's buffer as the run found it.
    std::streambuf* saved() const { return saved_; }
    const std::string& filePath() const { return filePath_; }

  private:
    // Takes the file out of the console's way after a failed write and says so.
    void FileFailed();

    std::ostream& console_;
    std::ostream& errors_;
    std::streambuf* saved_;
    std::streambuf* beforeFile_ = nullptr;  // the console's buffer when the file was opened
    // Owns the fresh file; a failed write never fails the tee, so the console's
    // copy goes on.
    std::unique_ptr<platform::OutputStreamBuffer> file_;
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
