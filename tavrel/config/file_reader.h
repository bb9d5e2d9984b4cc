#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "tavrel/config/settings.h"

namespace Pellumo::ConfigFile {

// Reads the configuration file and the test definition file it names into a
// QubrikConfigFile. Every reader returns a result code; the first non-zero one
// ends the load and leaves its text in ErrorText. Fields read before the
// failing node keep their values.
class ConfigFileReader {
  public:
    enum Result : int32_t {
        kSuccess = 0,
        kNoTestDefinitionFile = 3,  // the test definition path is empty
        kParseError = 5,            // an XML file cannot be opened or parsed
        kNodeMissing = 6,
        kTestItemDefinedTwice = 7,
        kUnknownWord = 8,
        kValueOutOfRange = 9,  // a number outside what it may be (the reflash delays)
    };

    // The longest erase or reset delay a configuration may ask of the reflash step.
    static constexpr int32_t kLongestReflashDelayMs = 20000;

    int32_t Load(const std::string& path, QubrikConfigFile& config);

    const std::string& ErrorText() const { return errorText_; }
    // Things a load accepts but the operator should hear of (a repeated option,
    // an UpdateArea word that is not known).
    const std::vector<std::string>& Warnings() const { return warnings_; }

    int32_t CheckConfigNodes(const pugi::xml_document& document);
    int32_t ReadVersion(const pugi::xml_node& root, QubrikConfigFile& config);
    int32_t ReadConnection(const pugi::xml_node& root, QubrikConfigFile& config);
    int32_t ReadReflash(const pugi::xml_node& root, QubrikConfigFile& config);
    int32_t ReadTestItems(const pugi::xml_node& root, QubrikConfigFile& config);
    int32_t ReadTestDefinitionFile(const std::string& path, QubrikConfigFile& config);
    int32_t ReadDefaultSetting(const pugi::xml_node& defaultSetting, QubrikConfigFile& config);
    int32_t ReadTestSettings(const pugi::xml_node& testSetting, QubrikConfigFile& config);
    int32_t ReadTestLimit(const pugi::xml_node& root, QubrikConfigFile& config);
    int32_t ReadLog(const pugi::xml_node& root, QubrikConfigFile& config);
    int32_t ReadOptions(const pugi::xml_node& root, QubrikConfigFile& config);

  private:
    int32_t Fail(int32_t result, std::string text);
    // The connection's parts, in file order.
    int32_t ReadProtocol(const pugi::xml_node& protocol, ConnectionSettings& connection);
    int32_t ReadSPI(const pugi::xml_node& spi, ConnectionSettings& connection);

    std::string errorText_;
    std::vector<std::string> warnings_;
    std::string path_;  // the configuration file being loaded, for messages that name it
};

}  // namespace Pellumo::ConfigFile
