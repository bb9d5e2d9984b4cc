#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorin/classify/classifier.h"
#include "quorin/commonlib/protocol.h"
#include "quorin/commonlib/result.h"
#include "quorin/config/external_tools.h"
#include "quorin/config/option_list.h"
#include "quorin/config/reflash_settings.h"
#include "quorin/property/property.h"

class PropertyRegistry;

struct OutputFileSettings {
    bool enabled = false;
    std::string filenameTemplate;  // "$year", "$month", ... expanded when opened
    std::string folder;
};

struct LogSettings {
    bool enabled = false;
    int32_t minLevel = 0;
    std::string filenamePattern;
    bool usePrefix = false;
};

// Everything the reader's XML configuration file says. Loading is fatal only
// for a file that cannot be parsed, a missing required node and a few bad
// values; anything else becomes a warning and a default.
struct Configuration {
    enum Purpose : int32_t { DisplayInfo = 0, ClassifyDevice = 1, UpdateFirmware = 2 };

    // Reads the file; the first fatal result ends loading and is returned, and
    // whatever was read before it stays. A null path gives "nullPointer".
    Result Load(const char* filePath);
    // The same, creating properties through the given registry.
    Result Load(const char* filePath, PropertyRegistry& registry);

    // The "CheckFor" keywords.
    const std::string equalTo = "equalto";
    const std::string notEqualTo = "notequalto";
    const std::string greaterThan = "greaterthan";
    const std::string lessThan = "lessthan";

    std::string path;
    std::string errorDetail;            // of the last fatal result; empty when none
    std::vector<std::string> warnings;  // in the order they arose
    int32_t purpose = DisplayInfo;
    std::unique_ptr<commonlib::Protocol> protocol = std::make_unique<commonlib::NullProtocol>();
    ReflashSettings reflash;
    quorin::ExternalToolList externalTools;
    OutputFileSettings outputFile;
    LogSettings log;
    OptionList options;
    // Owned by the property registry, in document order.
    std::vector<quorin::Property*> properties;
    // By each property's own name; a later property of a name replaces an earlier.
    std::map<std::string, quorin::Property*> propertiesByName;
    std::vector<std::shared_ptr<quorin::Classifier>> classifiers;
};
