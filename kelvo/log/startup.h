#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "kelvo/config.h"
#include "kelvo/log/logger.h"

// Choosing and starting the logger when the library is loaded.
namespace kelvo {

// The current user's registry key of the library; its LogEnable value is the
// log switch when no configuration file is loaded.
inline constexpr char kKelvoRegistryKey[] = "Software\\Orvane\\Kelvo\\";

// 1 debugger output, 2 text file, anything else no log. From a loaded file
// (0 when the key is missing or not an integer), else from the registry (0
// when it cannot be read).
int32_t LogEnableSetting(const CConfiguration& configuration);

// The logger for a switch value, not yet opened; null for no log. The text
// file is "Kelvo_YYYYMMDD-hhmmss.log" in the folder, at the local time given
// (no logger for it without a folder).
std::unique_ptr<ILog> CreateLogger(int32_t logEnable, const std::string& folder, std::time_t now);

// Where the library's own log files go: the user's state folder,
// $XDG_STATE_HOME/orvane (else ~/.local/state/orvane), made 0700 when missing;
// never the host program's folder, which may be shared or read-only. Empty,
// with the reason in `error`, when the user has no home folder or the folder
// is refused (a symbolic link, another user's, or writable by others).
std::string LogFolder(std::string* error = nullptr);

// Library load: starts the process clock, reads the configuration, creates,
// opens and installs the logger, and writes the banner and the version line.
void StartLibraryLogging();
// Library unload: closes and removes the logger (the file is flushed and
// closed) and drops the configuration.
void StopLibraryLogging();

}  // namespace kelvo
