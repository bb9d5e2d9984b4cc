#include "tavrel/log/file.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <vector>

#include "platform/files/output_file.h"
#include "platform/files/whole_file.h"
#include "tavrel/common/text.h"

std::string ExpandFileNameTemplate(const std::string& text, const std::tm& time) {
    // A percent sign of the template must not be taken as a format field.
    std::string pattern = ReplaceAll(text, "%", "?");
    for (const auto& [placeholder, field] : {std::pair{"$day", "%d"}, std::pair{"$hour", "%H"},
                                             std::pair{"$min", "%M"}, std::pair{"$month", "%m"},
                                             std::pair{"$sec", "%S"}, std::pair{"$year", "%Y"}}) {
        pattern = ReplaceAll(pattern, placeholder, field);
    }
    if (pattern.empty()) return pattern;
    // Every field grows by at most two characters; a year may take more.
    std::vector<char> formatted(pattern.size() * 4 + 64);
    const size_t length = std::strftime(formatted.data(), formatted.size(), pattern.c_str(), &time);
    return ReplaceAll(std::string(formatted.data(), length), "?", "%");
}

std::string ExpandFileNameTemplate(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ExpandFileNameTemplate(text, local);
}

std::string JoinLogPath(const std::string& folder) {
    if (folder.empty()) return {};
    std::string path = folder;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path + "/";
}

namespace {

// A file name stays in its folder: separators become '_' and a name of dots
// alone gets a '_' in front.
std::string PlainFileName(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\\', '_');
    if (name.find_first_not_of('.') == std::string::npos) name.insert(0, "_");
    return name;
}

// The paths this run has written: a later device never overwrites an earlier one's log.
std::set<std::string>& WrittenThisRun() {
    static std::set<std::string> paths;
    return paths;
}

// `name` with `mark` before its extension ("Pass.txt" -> "Pass_mark.txt").
std::string Marked(const std::string& name, const std::string& mark) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "_" + mark;
    return name.substr(0, dot) + "_" + mark + name.substr(dot);
}

// A name no log of this run has had yet: the serial number, then a count, added
// when the template would repeat one.
std::string UnusedName(const std::string& folder, const std::string& name, const std::string& serialNumber) {
    const std::set<std::string>& written = WrittenThisRun();
    if (!written.count(folder + name)) return name;
    const std::string base = serialNumber.empty() ? name : Marked(name, PlainFileName(serialNumber));
    std::string candidate = base;
    for (int count = 2; written.count(folder + candidate); ++count) candidate = Marked(base, std::to_string(count));
    return candidate;
}

// The log's own words for the failure, then the file and why: a refusal
// reads on from the name ("is a folder"), the system's words after a colon.
bool LogFailure(std::ostream& console, const char* words, const std::string& path,
                const platform::OutputFileError& error) {
    console << words << ": " << path << (error.refused ? " " : ": ") << error.reason;
    console.flush();
    return false;
}

}  // namespace

void ForgetLogNamesOfTheRun() {
    WrittenThisRun().clear();
}

bool WriteLog(LogBuffer& buffer, const std::string& folderTemplate, const std::string& filenameTemplate,
              const std::string& result, const LogSubject& subject, const std::tm& time, std::ostream& console) {
    const std::string folder = JoinLogPath(ExpandFileNameTemplate(folderTemplate, time));
    std::string expanded = ReplaceAll(ReplaceAll(ExpandFileNameTemplate(filenameTemplate, time), "$result", result),
                                      "$serial", subject.serialNumber);
    // A template that names nothing still gives a file named after the result.
    if (expanded.empty()) expanded = result + ".txt";
    const std::string name = UnusedName(folder, PlainFileName(expanded), subject.serialNumber);
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    const std::string path = folder + name;
    std::string text = "*******************Overall Test Result : " + result + "****************************\n\n";
    if (!subject.serialNumber.empty() || !subject.module.empty()) {
        text += "Device Serial Number : " + subject.serialNumber + ", Module : " +
                (subject.module.empty() ? "unknown" : subject.module) + "\n";
    }
    text += buffer.Unread();
    // Whole or not at all: a failed write leaves no cut log at the name.
    platform::OutputFileError error;
    switch (platform::WriteWholeOutputFile(path, text.data(), text.size(), error)) {
        case platform::WholeFileWrite::kNotOpened:
            return LogFailure(console, "\n error creating log file", path, error);
        case platform::WholeFileWrite::kNotWritten:
            // A folder or a link put under the name meanwhile is still refused.
            return LogFailure(console, error.refused ? "\n error creating log file" : "\n error writing log file",
                              path, error);
        case platform::WholeFileWrite::kWritten: break;
    }
    WrittenThisRun().insert(folder + name);
    buffer.Consume();
    return true;
}

bool WriteLog(LogBuffer& buffer, const std::string& folderTemplate, const std::string& filenameTemplate,
              const std::string& result, const LogSubject& subject) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return WriteLog(buffer, folderTemplate, filenameTemplate, result, subject, local, std::cout);
}
