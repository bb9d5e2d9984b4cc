/*
 * Copies the output file, log and option nodes into the configuration. None of these readers
 * returns a result, so what they find can at most add a warning; Load runs them last, after the
 * readers that can fail.
 */
#include <string>

#include "quorin/commonlib/utility/text.h"
#include "quorin/config/loading/nodes.h"

using commonlib::utility::booleanOf;
using commonlib::utility::integerOf;

namespace configfile {

namespace {

// Empty text leaves the setting as it was.
void TakeText(const char* text, std::string& setting) {
    // The dereference relies on pugixml answering an absent node or attribute with empty text, not
    // null.
    if (*text) setting = text;
}

}  // namespace

void ReadOutputFile(const pugi::xml_node& outputFile, Configuration& config) {
    if (!booleanOf(outputFile.attribute("Enable").value())) return;
    config.outputFile.enabled = true;
    TakeText(outputFile.child("Folder").child_value(), config.outputFile.folder);
    TakeText(outputFile.child("Filename").child_value(), config.outputFile.filenameTemplate);
}

void ReadLog(const pugi::xml_node& log, Configuration& config) {
    if (!booleanOf(log.attribute("Enable").value())) return;
    config.log.enabled = true;
    const char* minLevel = log.attribute("MinLevel").value();
    // The text is tested before it is converted, so an absent level keeps the current one and is
    // not taken as a number.
    if (*minLevel) config.log.minLevel = integerOf(minLevel);
    const char* usePrefix = log.attribute("UsePrefix").value();
    if (*usePrefix) config.log.usePrefix = booleanOf(usePrefix);
    TakeText(log.attribute("FilenamePattern").value(), config.log.filenamePattern);
}

void ReadOptions(const pugi::xml_node& options, Configuration& config) {
    for (const pugi::xml_node& option : options.children()) {
        if (option.type() != pugi::node_element) continue;
        const pugi::xml_attribute key = option.attribute("Key");
        const pugi::xml_attribute value = option.attribute("Value");
        // Asked before adding so that a repeat is reported: key A with value 1 and then 2 keeps 1
        // and gives one warning.
        if (config.options.Has(key.value())) {
            config.warnings.push_back(std::string("Option: (") + key.value() + ", " + value.value() +
                                      ") is duplicate, ignored");
            continue;
        }
        config.options.Add(key.value(), value.value());
    }
}

}  // namespace configfile
