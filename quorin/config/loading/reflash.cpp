/*
 * Reads how the reflash program and the external tools are to be started. Both readers write into
 * the configuration as they go, so a fatal result leaves the values taken before it in place.
 * Missing programs and nodes are fatal, whereas unusable numbers and repeated image IDs give a
 * warning and a fallback. Load calls them, reflash first, only when the purpose is more than
 * displaying information.
 */
#include <string>

#include "quorin/commonlib/utility/text.h"
#include "quorin/config/loading/nodes.h"

using commonlib::utility::booleanOf;
using commonlib::utility::integerOf;

namespace configfile {

Result ReadReflash(const pugi::xml_node& reflash, Configuration& config) {
    ReflashSettings& settings = config.reflash;
    const std::string program = reflash.child("ExeName").child_value();
    // A missing ExeName and an empty one look the same here, and both are reported as missing.
    if (program.empty()) return NodeMissing(config, "ExeName");
    settings.program = program;

    const std::string update = reflash.attribute("Update").value();
    if (update == "Configuration") {
        settings.update = ReflashSettings::UpdateConfiguration;
    } else {
        // Any word but Configuration selects firmware, and so does an absent attribute; only the
        // exact word Firmware does so without a warning.
        settings.update = ReflashSettings::UpdateFirmware;
        if (update != "Firmware") config.warnings.push_back("Reflash 'Update' is not recognized, set to 'Firmware'");
    }

    // A time-out at or below zero would end every run at once.
    const int32_t timeout = integerOf(reflash.attribute("TimeoutSecond").value());
    // The else branch assigns nothing, so a value of -5 leaves the setting at its initial 120
    // seconds.
    if (timeout > 0) {
        settings.timeoutSeconds = timeout;
    } else {
        config.warnings.push_back("Reflash 'TimeoutSecond' is not recognized, set to default");
    }

    const int32_t retries = integerOf(reflash.attribute("RetryCount").value());
    // The count covers all runs: 3 means a first run and at most two more.
    if (retries > 0) {
        settings.retryCount = retries;
    } else {
        config.warnings.push_back("Reflash 'RetryCount' is not recognized, set to default");
    }

    const pugi::xml_node images = reflash.child("ImageFiles");
    // The node must be there but may be empty; quorin::Reflash refuses an empty image list when it
    // is called.
    if (!images) return NodeMissing(config, "ImageFiles");
    for (const pugi::xml_node& image : images.children()) {
        if (image.type() != pugi::node_element) continue;
        const pugi::xml_attribute id = image.attribute("ID");
        const pugi::xml_attribute file = image.attribute("File");
        const int32_t imageId = integerOf(id.value());
        // IDs are compared as numbers, so two texts that convert to the same number count as
        // duplicates. The first file stays.
        if (settings.FindImageFile(imageId)) {
            config.warnings.push_back(std::string("Reflash file ID ") + id.value() + " is duplicate, ignore others");
            continue;
        }
        settings.AddImageFile(imageId, file.value());
    }

    settings.parameter = reflash.child("Parameter").child_value();
    return commonlib::results::kSuccess;
}

Result ReadExternalTools(const pugi::xml_node& tools, Configuration& config) {
    // Load does not list this node among its required ones, so its absence is found here, and a
    // configuration that only displays information can do without it.
    if (!tools) return NodeMissing(config, "ExternalTools");
    for (const pugi::xml_node& tool : tools.children()) {
        if (tool.type() != pugi::node_element) continue;
        const pugi::xml_attribute id = tool.attribute("ID");
        const int32_t toolId = integerOf(id.value());
        int32_t timeout = integerOf(tool.attribute("TimeoutSecond").value());
        const bool checkExitCode = booleanOf(tool.attribute("CheckExitCode").value());
        // A time-out at or below zero would end the tool at once.
        if (timeout <= 0) {
            config.warnings.push_back(std::string("External tool 'ID ") + id.value() +
                                      "' does not define 'TimeoutSecond', set to default");
            timeout = quorin::ExternalToolList::kDefaultTimeoutSeconds;
        }
        const std::string program = tool.child("ExePath").child_value();
        // One tool without a program fails the whole load, even if the tools before it were
        // complete.
        if (program.empty()) return NodeMissing(config, "ExePath");
        config.externalTools.Add(toolId, program, tool.child("Parameter").child_value(), timeout, checkExitCode);
    }
    return commonlib::results::kSuccess;
}

}  // namespace configfile
