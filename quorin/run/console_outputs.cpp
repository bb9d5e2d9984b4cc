#include "quorin/run/console_outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/files/output_file.h"
#include "platform/files/whole_file.h"
#include "quorin/commonlib/utility/file_name_template.h"
#include "quorin/commonlib/utility/file_system.h"
#include "quorin/commonlib/utility/text.h"
#include "quorin/config/configuration.h"
#include "quorin/results.h"

namespace quorin {

void ConsoleOutputs::Silence() {
    console_.rdbuf(nullptr);
}

bool ConsoleOutputs::OpenFile(const std::string& path, bool silent) {
    // Never through a link at its name, and never waiting on a FIFO nobody reads:
    // only a regular file takes the report, and only once it is whole.
    platform::OutputFileError error;
    platform::WholeFile whole;
    if (!whole.Open(path, error)) {
        // A tee into a closed file would fail every character and leave the
        // console stream failed for the rest of the run.
        console_ << "Fails to open output file " << path << ": " << error.reason << std::endl;
        return false;
    }
    auto file = std::make_unique<platform::OutputStreamBuffer>(std::move(whole));
    std::streambuf* const current = console_.rdbuf();
    if (silent) {
        console_.rdbuf(file.get());
        tee_.reset();
    } else {
        auto tee = std::make_unique<commonlib::utility::TeeBuf>(current, file.get());
        console_.rdbuf(tee.get());
        tee_ = std::move(tee);
    }
    beforeFile_ = current;
    file_ = std::move(file);
    filePath_ = path;
    return true;
}

void ConsoleOutputs::FileFailed() {
    console_.rdbuf(beforeFile_);
    console_.clear();
    tee_.reset();
    // Silenced, the run still says why it fails.
    std::ostream& out = beforeFile_ ? console_ : errors_;
    out << "Fails to write output file " << filePath_ << ": " << file_->reason() << std::endl;
    file_.reset();
}

bool ConsoleOutputs::CheckFileWritten() {
    if (!file_) return true;
    console_.flush();
    if (!file_->failed()) return true;
    FileFailed();
    return false;
}

bool ConsoleOutputs::CloseFile(const std::string& lastText) {
    if (!file_) return true;
    console_.flush();
    file_->sputn(lastText.data(), static_cast<std::streamsize>(lastText.size()));
    if (!file_->Close()) {
        FileFailed();
        return false;
    }
    console_.rdbuf(beforeFile_);
    console_.clear();
    tee_.reset();
    file_.reset();
    return true;
}

void ConsoleOutputs::Restore() {
    if (console_.rdbuf() != saved_) {
        console_.flush();
        console_.rdbuf(saved_);
    }
    tee_.reset();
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
