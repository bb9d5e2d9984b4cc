/*
 * Builds the list of properties to be read from the enabled entries, in file order. The registry
 * supplies each object by name, and the entry's attributes then fill in what its kind needs.
 * Nothing here is fatal: an unsupported name gives a warning.
 */
#include <string>

#include "quorin/commonlib/utility/text.h"
#include "quorin/config/loading/nodes.h"
#include "quorin/property/registry.h"

using commonlib::utility::booleanOf;
using commonlib::utility::integerOf;

namespace configfile {

Result ReadProperties(const pugi::xml_node& propertiesNode, PropertyRegistry& registry, Configuration& config) {
    for (const pugi::xml_node& entry : propertiesNode.children()) {
        if (entry.type() != pugi::node_element) continue;
        if (!booleanOf(entry.attribute("Enabled").value())) continue;

        const std::string name = entry.attribute("Name").value();
        quorin::Property* property = registry.Create(name);
        // An unsupported name still yields an object, and IsDefined is what tells it apart.
        if (!property->IsDefined()) {
            config.warnings.push_back(name + " is not supported");
        } else if (name == "SensorID") {
            if (auto* sensor = dynamic_cast<quorin::SensorID*>(property)) {
                sensor->pinMask = static_cast<uint16_t>(integerOf(entry.attribute("PinMask").value()));
                sensor->pullupMask = static_cast<uint16_t>(integerOf(entry.attribute("PullupMask").value()));
            }
        } else if (auto* bytes = dynamic_cast<quorin::ByteArrayProperty*>(property)) {
            const std::string outputFile = entry.attribute("OutputFile").value();
            if (!outputFile.empty()) bytes->outputFile = outputFile;
        }
        // Undefined properties are listed too, despite their warning. A name enabled twice is
        // listed twice, while the map keeps the later pointer.
        config.properties.push_back(property);
        config.propertiesByName[property->name] = property;
    }
    return commonlib::results::kSuccess;
}

}  // namespace configfile
