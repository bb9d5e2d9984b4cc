/*
 * Picks the logger from the configuration or the registry, prepares the user's folder for a file
 * log, and installs or removes the logger at library load and unload. StartLibraryLogging takes
 * the switch value from LogEnableSetting, asks LogFolder for a folder only when the value is 2,
 * and gives both to CreateLogger. With the log switched off or the folder refused, no logger is
 * installed and loading goes on.
 */
#include "kelvo/log/startup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "kelvo/log/line.h"
#include "kelvo/version.h"
#include "platform/debug/output.h"
#include "platform/files/private_folder.h"
#include "platform/settings/registry.h"

namespace kelvo {

namespace {

// Makes one level of a folder path for the user alone (an existing one stays as it is).
void MakePrivateFolder(const std::string& path) {
    // Makes one level only, so parents must come first. A failure is not reported; LogFolder goes
    // on, and OpenPrivateFolder decides.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return;
}

}  // namespace

std::string LogFolder(std::string* error) {
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative value is passed over, since it would depend on the current folder.
    if (state && state[0] == '/') {
        base = state;
    } else {
        std::string home;
        const char* variable = std::getenv("HOME");
        if (variable && variable[0] == '/') {
            home = variable;
        } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
            home = entry->pw_dir;
        }
        if (home.empty()) {
            if (error) *error = "no home folder for the log folder";
            return {};
        }
        MakePrivateFolder(home + "/.local");
        base = home + "/.local/state";
    }
    MakePrivateFolder(base);
    // The log holds device traffic: only a folder of the user's own that no
    // one else can write to (or swap for a link) takes it.
    const std::string folder = base + "/orvane";
    std::string reason;
    const int fd = platform::OpenPrivateFolder(folder, ::geteuid(), "log folder", &reason);
    if (fd < 0) {
        if (error) *error = reason;
        return {};
    }
    ::close(fd);
    // Only the path is handed on; the descriptor is not needed after the check.
    return folder;
}

int32_t LogEnableSetting(const CConfiguration& configuration) {
    if (configuration.IsLoaded()) {
        // A loaded file settles the switch even when it is empty or lacks the key: the registry is
        // not asked.
        if (configuration.Entries().empty()) return 0;
        return configuration.GetIntValue(kKeyLogEnable).value_or(0);
    }
    std::optional<uint32_t> value = platform::RegistryReadDword(kKelvoRegistryKey, kKeyLogEnable);
    return value ? static_cast<int32_t>(*value) : 0;
}

std::unique_ptr<ILog> CreateLogger(int32_t logEnable, const std::string& folder, std::time_t now) {
    if (logEnable == 1) return std::make_unique<CDebugLog>();
    if (logEnable != 2) return nullptr;
    // Never a file relative to wherever the host happens to run.
    if (folder.empty()) {
        platform::OutputDebugString("[Kelvo] Log: no state folder for the log file\n");
        return nullptr;
    }
    std::tm local{};
    localtime_r(&now, &local);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return std::make_unique<CTextFileLog>(path + LogFileNameFor(local));
}

void StartLibraryLogging() {
    StartProcessClock();
    std::shared_ptr<const CConfiguration> configuration = Configuration();
    const int32_t logEnable = LogEnableSetting(*configuration);
    std::string folder;
    if (logEnable == 2) {
        std::string reason;
        folder = LogFolder(&reason);
        if (folder.empty()) platform::OutputDebugString("[Kelvo] Log: " + reason + "\n");
    }
    std::unique_ptr<ILog> logger = CreateLogger(logEnable, folder, std::time(nullptr));
    if (!logger) return;
    // Opened before it is installed, so lines from other threads cannot arrive ahead of Open, and
    // the log's own opening line comes first.
    logger->Open();
    std::unique_ptr<ILog> previous = ReplaceLogger(std::move(logger));
    // Closed only after the swap, when WriteLogLine can no longer reach it.
    if (previous) previous->Close();
    WriteLogLine("[Kelvo] ================ Orvane.Kelvo loaded ================\n");
    WriteLogLine("Kelvo DLL version: %u.%u.%u.%u\n", kDllVersion.major, kDllVersion.minor, kDllVersion.build,
                 kDllVersion.revision);
}

void StopLibraryLogging() {
    // Taking the logger out first lets a line in progress finish under the log lock; later lines
    // find no logger instead of a closed one.
    std::unique_ptr<ILog> logger = ReplaceLogger(nullptr);
    if (logger) logger->Close();
    ReleaseConfiguration();
}

}  // namespace kelvo
