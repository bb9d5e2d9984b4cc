#include <limits.h>
#include <unistd.h>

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

// A configuration is a small text; a larger file is not one.
constexpr uint64_t kLargestConfigFile = 16u << 20;

// The path as the program looked for it: a relative one from the folder it
// runs in (its own), so a user sees where it was sought.
std::string LookedFor(const std::string& path) {
    char folder[PATH_MAX];
    if (path.empty() || path.front() == '/' || getcwd(folder, sizeof folder) == nullptr) return path;
    return std::string(folder) + "/" + path;
}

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

    // Only a regular file of sensible size is read (a folder, a FIFO or a
    // device named as the configuration is refused).
    pugi::xml_document document;
    pugi::xml_parse_result parsed;
    std::string reason;
    if (access(filePath, F_OK) != 0) {
        parsed.status = pugi::status_file_not_found;
    } else if (const std::optional<std::string> text = platform::ReadInputFile(path, kLargestConfigFile, reason)) {
        parsed = document.load_buffer(text->data(), text->size());
    } else {
        errorDetail = "\"" + LookedFor(path) + "\" can't be read: " + reason;
        return quorin::results::kConfigFormat;
    }
    if (!parsed) {
        errorDetail = "\"" + LookedFor(path) + "\" is parsed with error: " + ParseStatusText(parsed) + " (offset " +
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
