#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "tavrel/config/settings.h"

namespace Pellumo::ConfigFile {

// Where the program looks when no configuration is named.
inline constexpr const char* kDefaultConfigurationPath = "ConfigFile\\Pellumo.config.xml";

// Loads the file (the default path when none is given) into a fresh
// configuration and installs it as the process's in any case. Warnings go to
// `out`, one a line; a failure prints "Error during config file parsing - "
// with its text; on success the test plan is printed and the tests created.
// Returns the reader's result.
int32_t LoadConfiguration(const std::string* path, std::ostream& out);
int32_t LoadConfiguration(const std::string* path);

// The installed configuration; null before the first load.
std::shared_ptr<QubrikConfigFile> GetConfiguration();
void InstallConfiguration(std::shared_ptr<QubrikConfigFile> configuration);

}  // namespace Pellumo::ConfigFile
