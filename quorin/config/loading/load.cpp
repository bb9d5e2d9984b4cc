#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/input_file.h"

#include "quorin/config/configuration.h"
#include "quorin/config/loading/nodes.h"
#include "quorin/property/registry.h"
#include "quorin/results.h"

namespace configfile {

Result NodeMissing(Configuration& config, const char* name) {
    config.errorDetail = std::string("Node '") + name + "' can't be found in the config xml file";
    return quorin::results::kConfigElementMissing;
}

}  // namespace configfile

namespace {

// Configuration files are a few kilobytes.
constexpr uint64_t kMaxConfigFileBytes = 4u << 20;

// pugixml's own statuses run from 0 to 16.
const char* ParseStatusText(const pugi::xml_parse_result& parsed) {
    return static_cast<int>(parsed.status) > 16 ? "Unknown error" : parsed.description();
}

}  // namespace

Result Configuration::Load(const char* filePath) { return Load(filePath, PropertyRegistry::Instance()); }

Result Configuration::Load(const char* filePath, PropertyRegistry& registry) {
    using namespace configfile;
    if (!filePath) return commonlib::results::kNullPointer;
    path = filePath;

    pugi::xml_document document;
    pugi::xml_parse_result parsed;
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
        parsed = document.load_file(filePath);  // tells "File was not found"
    } else {
        // Only a regular file of a sensible size: a folder, FIFO or device is an
        // error with its reason, never a wait or an endless read.
        std::string reason;
        const std::optional<std::string> text = platform::ReadInputFile(path, kMaxConfigFileBytes, reason);
        if (!text) {
            errorDetail = "\"" + path + "\" cannot be read: it " + reason;
            return quorin::results::kConfigFormat;
        }
        parsed = document.load_buffer(text->data(), text->size());
    }
    if (!parsed) {
        errorDetail = "\"" + path + "\" is parsed with error: " + ParseStatusText(parsed) + " (offset " +
                      std::to_string(parsed.offset) + ")";
        return quorin::results::kConfigFormat;
    }

    const pugi::xml_node root = document.child("Quorin");
    if (!root) return NodeMissing(*this, "Quorin");
    for (const char* required : {"Connection", "Purpose", "Properties", "Classification", "Reflash", "Options"}) {
        if (!root.child(required)) return NodeMissing(*this, required);
    }

    Result result = ReadConnection(root.child("Connection"), *this);
    if (result.ok()) result = ReadPurpose(root.child("Purpose"), *this);
    if (result.ok()) result = ReadProperties(root.child("Properties"), registry, *this);
    if (result.ok() && purpose != DisplayInfo) {
        result = ReadClassification(root.child("Classification"), *this);
        if (result.ok()) result = ReadReflash(root.child("Reflash"), *this);
        if (result.ok()) result = ReadExternalTools(root.child("ExternalTools"), *this);
    }
    if (!result.ok()) return result;
    ReadOutputFile(root.child("OutputFile"), *this);
    ReadLog(root.child("Log"), *this);
    ReadOptions(root.child("Options"), *this);
    return commonlib::results::kSuccess;
}
