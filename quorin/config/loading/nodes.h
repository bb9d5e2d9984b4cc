#pragma once

#include <pugixml.hpp>

#include "quorin/commonlib/result.h"
#include "quorin/config/configuration.h"

class PropertyRegistry;

// One reader per node of the configuration file. Each returns the first fatal
// result (setting the configuration's error detail) or success, and adds its
// warnings to the configuration.
namespace configfile {

Result ReadConnection(const pugi::xml_node& connection, Configuration& config);
Result ReadPurpose(const pugi::xml_node& purpose, Configuration& config);
Result ReadProperties(const pugi::xml_node& properties, PropertyRegistry& registry, Configuration& config);
Result ReadClassification(const pugi::xml_node& classification, Configuration& config);
Result ReadReflash(const pugi::xml_node& reflash, Configuration& config);
Result ReadExternalTools(const pugi::xml_node& tools, Configuration& config);
void ReadOutputFile(const pugi::xml_node& outputFile, Configuration& config);
void ReadLog(const pugi::xml_node& log, Configuration& config);
void ReadOptions(const pugi::xml_node& options, Configuration& config);

// The detail text of a required node that is missing, and its result.
Result NodeMissing(Configuration& config, const char* name);

}  // namespace configfile
