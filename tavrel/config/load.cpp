/*
 * Keeps the process's configuration in one shared pointer behind a mutex and fills it from a file.
 * LoadConfiguration reads into a fresh object without holding the lock and then swaps the pointer
 * in, so GetConfiguration returns the old or the new object but not one still being read. Whoever
 * holds the old one keeps it alive. The lock covers the pointer only, not the fields behind it.
 */
#include "tavrel/config/load.h"

#include <iostream>
#include <mutex>

#include "tavrel/config/file_reader.h"
#include "tavrel/plan/runner.h"

namespace Pellumo::ConfigFile {

namespace {

std::mutex& ConfigurationMutex() {
    static std::mutex mutex;
    return mutex;
}

// Gives out a reference to the slot itself, so callers must hold ConfigurationMutex for as long as
// they use it.
std::shared_ptr<QubrikConfigFile>& Installed() {
    static std::shared_ptr<QubrikConfigFile> configuration;
    return configuration;
}

}  // namespace

std::shared_ptr<QubrikConfigFile> GetConfiguration() {
    std::lock_guard<std::mutex> lock(ConfigurationMutex());
    return Installed();
}

void InstallConfiguration(std::shared_ptr<QubrikConfigFile> configuration) {
    std::lock_guard<std::mutex> lock(ConfigurationMutex());
    Installed() = std::move(configuration);
}

int32_t LoadConfiguration(const std::string* path, std::ostream& out) {
    auto configuration = std::make_shared<QubrikConfigFile>();
    ConfigFileReader reader;
    const int32_t result = reader.Load(path != nullptr ? *path : kDefaultConfigurationPath, *configuration);
    InstallConfiguration(configuration);
    for (const std::string& warning : reader.Warnings()) out << warning << "\n";
    if (result != ConfigFileReader::kSuccess) {
        out << "Error during config file parsing - " << reader.ErrorText() << "\n\n";
        out.flush();
        return result;
    }
    PrintTestPlan(TheTestRunner(), configuration, out);
    out.flush();
    return result;
}

int32_t LoadConfiguration(const std::string* path) {
    return LoadConfiguration(path, std::cout);
}

}  // namespace Pellumo::ConfigFile
