#include "kelvo/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "platform/debug/output.h"
#include "platform/files/input_file.h"
#include "platform/library/module_path.h"

namespace kelvo {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

// Only trivially destructible statics: the library's unload may run after the
// static destructors, and threads may still ask during process exit. The
// unload frees what the pointers hold.
constinit std::mutex g_lock;
std::string* g_folderOverride = nullptr;                           // tests only
std::shared_ptr<const CConfiguration>* g_configuration = nullptr;  // read on first use

std::string FolderLocked() {
    return g_folderOverride ? *g_folderOverride : platform::ProgramFolder();
}

std::string PathIn(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder + kConfigFileName;
    return folder + "/" + kConfigFileName;
}

}  // namespace

std::optional<int32_t> ParseConfigInt(std::string_view value) {
    // As strtol reads it: a value that begins with "0x" is hexadecimal (a bare
    // "0x" reads as its "0"); any other value is decimal after blanks and a sign.
    int base = 10;
    size_t at = 0;
    bool negative = false;
    bool anyDigit = false;
    if (value.substr(0, 2) == "0x") {
        base = 16;
        at = 2;
        anyDigit = true;
    } else {
        while (at < value.size() && IsBlank(value[at])) ++at;
        if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
            negative = value[at] == '-';
            ++at;
        }
    }
    // Accumulate in 64 bits and stop adding once past the 32-bit range, so a
    // long run of digits cannot overflow.
    int64_t magnitude = 0;
    bool tooLarge = false;
    for (; at < value.size(); ++at) {
        int digit = DigitValue(value[at], base);
        if (digit < 0) break;
        anyDigit = true;
        if (!tooLarge) {
            magnitude = magnitude * base + digit;
            if (magnitude > int64_t{INT32_MAX} + 1) tooLarge = true;
        }
    }
    if (!anyDigit || tooLarge) return std::nullopt;
    int64_t result = negative ? -magnitude : magnitude;
    if (result < INT32_MIN || result > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(result);
}

CConfiguration CConfiguration::FromText(std::string_view text) {
    CConfiguration config;
    bool first = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            first = false;
            if (line != kConfigHeader) return CConfiguration{};
            config.loaded_ = true;
            continue;
        }
        if (line.empty() || line.substr(0, 2) == "//") continue;
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        auto entry = std::make_shared<CConfigEntry>();
        entry->key = std::string(line.substr(0, equals));
        entry->value = std::string(line.substr(equals + 1));
        config.entries_.push_back(std::move(entry));
    }
    return config;
}

CConfiguration CConfiguration::FromFile(const std::string& path) {
    // Read while the library loads: a FIFO, a device or a huge file named so
    // must never hold up (or fill) the host program, so only a small regular
    // file is read. A missing file is the usual case and goes unsaid.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return CConfiguration{};
    std::string reason;
    const std::optional<std::string> text = platform::ReadInputFile(path, kMaxConfigFileBytes, reason);
    if (!text) {
        platform::OutputDebugString("[Kelvo] Config file \"" + path + "\" is not read: " + reason + "\n");
        return CConfiguration{};
    }
    return FromText(*text);
}

std::shared_ptr<const CConfigEntry> CConfiguration::GetEntry(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry->key == key) return entry;
    }
    return nullptr;
}

std::optional<int32_t> CConfiguration::GetIntValue(std::string_view key) const {
    auto entry = GetEntry(key);
    if (!entry) return std::nullopt;
    return ParseConfigInt(entry->value);
}

std::string ConfigurationFolder() {
    std::lock_guard<std::mutex> guard(g_lock);
    return FolderLocked();
}

std::string ConfigurationPath() {
    return PathIn(ConfigurationFolder());
}

std::shared_ptr<const CConfiguration> Configuration() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_configuration) {
        std::string path = PathIn(FolderLocked());
        platform::OutputDebugString("[Kelvo] Finding config file at \"" + path + "\"\n");
        g_configuration = new std::shared_ptr<const CConfiguration>(
            std::make_shared<const CConfiguration>(CConfiguration::FromFile(path)));
    }
    return *g_configuration;
}

void SetConfigurationFolderForTesting(std::string folder) {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_folderOverride;
    g_folderOverride = folder.empty() ? nullptr : new std::string(std::move(folder));
    delete g_configuration;
    g_configuration = nullptr;
}

void ReleaseConfiguration() {
    std::lock_guard<std::mutex> guard(g_lock);
    delete g_configuration;
    g_configuration = nullptr;
    delete g_folderOverride;
    g_folderOverride = nullptr;
}

}  // namespace kelvo
