#include "quorin/run/console_outputs.h"

#include <sys/stat.h>

#include "quorin/commonlib/utility/file_name_template.h"
#include "quorin/commonlib/utility/file_system.h"
#include "quorin/commonlib/utility/text.h"
#include "quorin/config/configuration.h"
#include "quorin/results.h"

namespace quorin {

void ConsoleOutputs::Silence() {
    console_.rdbuf(nullptr);
}

void ConsoleOutputs::OpenFile(const std::string& path, bool silent) {
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!file->is_open()) {
        // A tee into a closed file would fail every character and leave the
        // console stream failed for the rest of the run.
        console_ << "Fails to open output file " << path << std::endl;
        return;
    }
    std::streambuf* const current = console_.rdbuf();
    if (silent) {
        console_.rdbuf(file->rdbuf());
        tee_.reset();
    } else {
        auto tee = std::make_unique<commonlib::utility::TeeBuf>(current, file->rdbuf());
        console_.rdbuf(tee.get());
        tee_ = std::move(tee);
    }
    file_ = std::move(file);
    filePath_ = path;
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
        outputs.OpenFile(OutputFilePath(config.outputFile, outputs.console()), options.silentMode.value);
    }
    if (result.ok() && !config.warnings.empty() && options.treatWarningAsError.value) {
        result = results::kConfigNotEnough;
    }
    return result;
}

}  // namespace quorin
