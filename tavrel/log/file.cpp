#include "tavrel/log/file.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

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

}  // namespace

bool WriteLog(LogBuffer& buffer, const std::string& folderTemplate, const std::string& filenameTemplate,
              const std::string& result, const std::tm& time, std::ostream& console) {
    const std::string folder = JoinLogPath(ExpandFileNameTemplate(folderTemplate, time));
    const std::string name = PlainFileName(ReplaceAll(ExpandFileNameTemplate(filenameTemplate, time), "$result", result));
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    const std::string path = folder + name;
    // Written beside its final name first, so a failed write leaves no partial file.
    const std::string partial = path + ".partial";
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        console << "\n error creating log file";
        console.flush();
        return false;
    }
    file << "*******************Overall Test Result : " << result << "****************************\n\n"
         << buffer.Unread();
    file.close();
    std::error_code renamed;
    if (file.fail() || (std::filesystem::rename(partial, path, renamed), renamed)) {
        std::remove(partial.c_str());
        console << "\n error writing log file";
        console.flush();
        return false;
    }
    buffer.Consume();
    return true;
}

bool WriteLog(LogBuffer& buffer, const std::string& folderTemplate, const std::string& filenameTemplate,
              const std::string& result) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return WriteLog(buffer, folderTemplate, filenameTemplate, result, local, std::cout);
}
