/*
 * Finds out whether F51 uses the proximity layout by scanning a settings file line by line as
 * plain text, not as XML. F51HasProximity builds the path, ReadProximitySetting loads the file and
 * ParseProximitySetting looks for the line. An empty program path or a file that could not be
 * loaded gives false.
 */
#include "tavrel/rmi4/functions/custom/proximity_setting.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "platform/files/input_file.h"
#include "platform/library/module_path.h"

namespace RMI4::Discovery {

namespace {

constexpr std::string_view kBlanks = " \f\n\r\t\v";
constexpr std::string_view kSettingLine = "<add key=\"F51HasProximity\" value=\"";
// An application settings file of a few lines; anything larger is not one.
constexpr uint64_t kMaxSettingFileBytes = 1 << 20;

}  // namespace

bool ParseProximitySetting(std::istream& lines) {
    std::string line;
    while (std::getline(lines, line)) {
        const size_t last = line.find_last_not_of(kBlanks);
        if (last == std::string::npos) continue;
        const size_t first = line.find_first_not_of(kBlanks);
        std::string_view text = std::string_view(line).substr(first, last + 1 - first);
        // Only an exact start counts, with the same case and spacing; the first line that matches
        // decides, and later ones are not looked at.
        if (text.substr(0, kSettingLine.size()) != kSettingLine) continue;
        std::string value(text.substr(kSettingLine.size()));
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The closing quote is part of the test, so True" passes once lowered and truex" does not.
        return value.rfind("true\"", 0) == 0;
    }
    return false;
}

bool ReadProximitySetting(const std::string& path) {
    // Only a small regular file: a FIFO or a device under that name never
    // holds the program up.
    std::string reason;
    const std::optional<std::string> text = platform::ReadInputFile(path, kMaxSettingFileBytes, reason);
    if (!text) return false;
    std::istringstream lines(*text);
    return ParseProximitySetting(lines);
}

bool F51HasProximity() {
    static std::once_flag once;
    static bool setting = false;
    // Threads that call at the same time wait here until the one read is done.
    std::call_once(once, [] {
        const std::string program = platform::ProgramPath();
        setting = !program.empty() && ReadProximitySetting(program + ".Config");
    });
    return setting;
}

}  // namespace RMI4::Discovery
