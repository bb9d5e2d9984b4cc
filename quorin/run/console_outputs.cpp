#include "quorin/run/console_outputs.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/files/output_file.h"
#include "quorin/commonlib/utility/file_name_template.h"
#include "quorin/commonlib/utility/file_system.h"
#include "quorin/commonlib/utility/text.h"
#include "quorin/config/configuration.h"
#include "quorin/results.h"

namespace quorin {

void ConsoleOutputs::Silence() {
    console_.rdbuf(nullptr);
}

ConsoleOutputs::FileGuard::int_type ConsoleOutputs::FileGuard::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!failed_ && traits_type::eq_int_type(file_->sputc(traits_type::to_char_type(c)), traits_type::eof()))
        failed_ = true;
    return c;
}

int ConsoleOutputs::FileGuard::sync() {
    if (!failed_ && file_->pubsync() == -1) failed_ = true;
    return 0;
}

bool ConsoleOutputs::OpenFile(const std::string& path, bool silent) {
    // Never through a link at its name, and never waiting on a FIFO nobody reads:
    // only a regular file takes the report.
    platform::OutputFileError error;
    const int fd = platform::OpenOutputFile(path, platform::OutputFileOptions{}, error);
    if (fd < 0) {
        // A tee into a closed file would fail every character and leave the
        // console stream failed for the rest of the run.
        console_ << "Fails to open output file " << path << ": " << error.reason << std::endl;
        return false;
    }
    auto file = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
    std::streambuf* const current = console_.rdbuf();
    auto guard = std::make_unique<FileGuard>(file.get());
    if (silent) {
        console_.rdbuf(guard.get());
        tee_.reset();
    } else {
        auto tee = std::make_unique<commonlib::utility::TeeBuf>(current, guard.get());
        console_.rdbuf(tee.get());
        tee_ = std::move(tee);
    }
    beforeFile_ = current;
    guard_ = std::move(guard);
    file_ = std::move(file);
    filePath_ = path;
    return true;
}

bool ConsoleOutputs::CheckFileWritten() {
    if (!file_) return true;
    console_.flush();
    if (!guard_->failed()) return true;
    console_.rdbuf(beforeFile_);
    console_.clear();
    tee_.reset();
    console_ << "Fails to write output file " << filePath_ << std::endl;
    return false;
}

void ConsoleOutputs::Restore() {
    if (console_.rdbuf() != saved_) {
        console_.flush();
        console_.rdbuf(saved_);
    }
    tee_.reset();
    guard_.reset();
    file_.reset();
}

std::string OutputFilePath(const OutputFileSettings& settings, std::ostream& console) {
    const std::string fileName = commonlib::utility::expandFileNameTemplate(settings.filenameTemplate);
    // The file stays in the folder the configuration gives (or the program's).
    const std::string plain = commonlib::utility::replaceAll(fileName, "\\", "/");
    bool leaves = plain.empty() || plain.front() == '/';
    for (size_t at = 0; at <= plain.size() && !leaves;) {
        const size_t end = std::min(plain.find('/', at), plain.size());
        leaves = plain.compare(at, end - at, "..") == 0;
        at = end + 1;
    }
    if (leaves) {
        console << "Output file name " << fileName << " leaves its folder" << std::endl;
        return {};
    }
    // Windows separators name the same folders here.
    const std::string folder = commonlib::utility::replaceAll(
        commonlib::utility::expandFileNameTemplate(settings.folder), "\\", "/");
    if (folder.empty()) return fileName;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return folder + "/" + fileName;
    if (commonlib::utility::createDirectory(folder)) return folder + "/" + fileName;
    console << "Fails to create directory to save output file" << std::endl;
    return fileName;
}

Result ConfigureRun(const std::string& path, Configuration& config, RunOptions& options,
                    ConsoleOutputs& outputs) {
    Result result = config.Load(path.c_str());
    TakeFromConfiguration(config, options);
    if (options.silentMode.value) outputs.Silence();
    if (config.outputFile.enabled) {
        const std::string file = OutputFilePath(config.outputFile, outputs.console());
        // A report asked for in a file that does not take it is no success.
        const bool opened = !file.empty() && outputs.OpenFile(file, options.silentMode.value);
        if (!opened && result.ok()) result = results::kConfigValueIncorrect;
    }
    if (result.ok() && !config.warnings.empty() && options.treatWarningAsError.value) {
        result = results::kConfigNotEnough;
    }
    return result;
}

}  // namespace quorin
