#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The key=value file "Orvane.Kelvo.dll.config" beside the host program.
namespace kelvo {

inline constexpr char kConfigFileName[] = "Orvane.Kelvo.dll.config";
inline constexpr char kConfigHeader[] = "$Orvane.Kelvo.dll.config$";
// A few filters and switches: a larger file is not a configuration file.
inline constexpr uint64_t kMaxConfigFileBytes = 64 * 1024;

// Keys the library reads.
inline constexpr char kKeyLogEnable[] = "LogEnable";
inline constexpr char kKeyAllowDeviceShare[] = "AllowDeviceShare";
inline constexpr char kKeyFilterProductNameInclude[] = "FilterProductNameInclude";
inline constexpr char kKeyFilterProductNameExclude[] = "FilterProductNameExclude";
inline constexpr char kKeyFilterProductIdInclude[] = "FilterProductIDInclude";
inline constexpr char kKeyFilterProductIdExclude[] = "FilterProductIDExclude";
inline constexpr char kKeyFilterProductTypeInclude[] = "FilterProductTypeInclude";
inline constexpr char kKeyFilterPhysicalProtocolInclude[] = "FilterPhysicalProtocolInclude";

struct CConfigEntry {
    std::string key;
    std::string value;
};

// The integer form of a value: hexadecimal after "0x", else decimal; leading
// blanks and a sign are taken and the number ends at the first non-digit
// ("12abc" is 12). Empty when there is no digit or the number does not fit
// in 32 signed bits.
std::optional<int32_t> ParseConfigInt(std::string_view value);

class CConfiguration {
  public:
    CConfiguration() = default;

    // Reads the text of a file: loaded only when the first line is the header
    // exactly. A trailing '\r' is dropped from every line so a file written on
    // Windows reads the same.
    static CConfiguration FromText(std::string_view text);
    // Reads a file; a file that cannot be opened, or is not a regular file of
    // at most kMaxConfigFileBytes, gives an unloaded configuration (the latter
    // with a debugger-output line naming the file and saying why).
    static CConfiguration FromFile(const std::string& path);

    bool IsLoaded() const { return loaded_; }
    const std::vector<std::shared_ptr<const CConfigEntry>>& Entries() const { return entries_; }

    // The first entry whose key equals the text exactly, or null.
    std::shared_ptr<const CConfigEntry> GetEntry(std::string_view key) const;
    // The entry's value read as an integer; empty when missing or not an integer.
    std::optional<int32_t> GetIntValue(std::string_view key) const;

  private:
    bool loaded_ = false;
    std::vector<std::shared_ptr<const CConfigEntry>> entries_;
};

// The folder the configuration and the log file live in: the host program's
// folder, or the folder a test set. No trailing separator.
std::string ConfigurationFolder();
// The full path of the configuration file.
std::string ConfigurationPath();

// The process's configuration, read on first use. The first read writes
// "[Kelvo] Finding config file at \"<path>\"" to the debugger output.
std::shared_ptr<const CConfiguration> Configuration();

// Drops what was read (library unload); the next use reads again.
void ReleaseConfiguration();

// Tests: read the configuration from this folder (empty: the program's
// folder again) and forget what was read, so the next use reads again.
void SetConfigurationFolderForTesting(std::string folder);

}  // namespace kelvo
