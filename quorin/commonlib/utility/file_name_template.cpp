#include "quorin/commonlib/utility/file_name_template.h"

#include <time.h>

#include <utility>
#include <vector>

#include "quorin/commonlib/utility/text.h"

namespace commonlib::utility {

namespace {

// Applied in this (sorted) order; "$min" before "$month" cannot take the
// start of "$month", which does not begin with "$min".
const std::vector<std::pair<std::string, std::string>>& templateWords() {
    static const std::vector<std::pair<std::string, std::string>> words = {
        {"$day", "%d"}, {"$hour", "%H"}, {"$min", "%M"}, {"$month", "%m"}, {"$sec", "%S"}, {"$year", "%Y"},
    };
    return words;
}

std::string formatTime(const std::string& format, const std::tm& when) {
    if (format.empty()) return {};
    // Each code writes at most four characters for the two it takes, so this
    // is room enough; strftime returns 0 only when it is not.
    std::vector<char> buffer(format.size() * 2 + 64);
    for (;;) {
        const size_t length = strftime(buffer.data(), buffer.size(), format.c_str(), &when);
        if (length > 0) return std::string(buffer.data(), length);
        if (buffer.size() > (1u << 24)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string expandFileNameTemplate(std::string_view pattern, const std::tm& when) {
    std::string format = replaceAll(pattern, "%", "?");
    for (const auto& [word, code] : templateWords()) format = replaceAll(format, word, code);
    return replaceAll(formatTime(format, when), "?", "%");
}

std::string expandFileNameTemplate(std::string_view pattern) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return expandFileNameTemplate(pattern, local);
}

}  // namespace commonlib::utility
