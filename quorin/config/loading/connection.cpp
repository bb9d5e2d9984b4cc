/*
 * Turns the Connection node into one protocol object and the Purpose node into the value that
 * decides how much of the remaining configuration is read. ReadConnection chooses the protocol
 * class from the physical layer, the data layer and the in-system flag, builds it in a local
 * pointer and hands it over as its last step. A failed read therefore leaves the configuration's
 * protocol as it was. Faults travel as a result code plus a detail text in the configuration, and
 * Configuration::Load stops at the first one.
 */
#include <memory>

#include "quorin/commonlib/utility/text.h"
#include "quorin/config/loading/nodes.h"
#include "quorin/results.h"

namespace configfile {

namespace {

// An unusable layer value shares its result code with a missing node, so only the detail text
// tells the two apart.
Result LayerFault(Configuration& config, const char* detail) {
    config.errorDetail = detail;
    return quorin::results::kConfigElementMissing;
}

// The supplies use pugixml's own integer reading (0x and 0X, sign honoured);
// an absent Power node or attribute gives 0.
void ReadSupplies(const pugi::xml_node& power, commonlib::I2cBridgeProtocol& protocol) {
    protocol.vdd = static_cast<uint32_t>(power.attribute("Vdd").as_int());
    protocol.vled = static_cast<uint32_t>(power.attribute("Vled").as_int());
    protocol.vbus = static_cast<uint32_t>(power.attribute("Vbus").as_int());
    protocol.vddtx = static_cast<uint32_t>(power.attribute("Vddtx").as_int());
}

}  // namespace

Result ReadConnection(const pugi::xml_node& connection, Configuration& config) {
    const pugi::xml_node protocolNode = connection.child("Protocol");
    if (!protocolNode) return NodeMissing(config, "Protocol");
    const std::string physicalLayer = protocolNode.attribute("PhysicalLayer").value();
    const std::string dataLayer = protocolNode.attribute("DataLayer").value();
    // pugixml decides by the first character: 1, t, T, y or Y gives true, and an absent attribute
    // gives false.
    const bool inSystem = protocolNode.attribute("InSystem").as_bool();

    std::unique_ptr<commonlib::Protocol> protocol;
    if (physicalLayer == "I2C") {
        const pugi::xml_node i2c = connection.child("I2C");
        if (!i2c) return NodeMissing(config, "I2C");
        const auto address = static_cast<uint8_t>(commonlib::utility::integerOf(i2c.attribute("Address").value()));
        const pugi::xml_node power = connection.child("Power");
        // Only an in-system connection may leave Power out. With RMI, ReadSupplies then gets an
        // empty node and sets all four supplies to 0.
        if (!power && !inSystem) return NodeMissing(config, "Power");

        if (dataLayer == "RMI") {
            auto rmi = std::make_unique<commonlib::RmiI2cProtocol>(address);
            ReadSupplies(power, *rmi);
            protocol = std::move(rmi);
        } else if (dataLayer == "HID" && inSystem) {
            // The in-system record takes neither address nor supplies. Its branch has to come
            // before the plain HID one, which would otherwise catch it too.
            protocol = std::make_unique<commonlib::HidI2cInsystemProtocol>();
        } else if (dataLayer == "HID") {
            auto hid = std::make_unique<commonlib::HidI2cProtocol>(address);
            ReadSupplies(power, *hid);
            protocol = std::move(hid);
        } else {
            return LayerFault(config,
                              "Neither 'RMI' nor 'HID' of data layer for physical layer 'I2C' can be found in the "
                              "config xml file");
        }
    } else if (physicalLayer == "USB") {
        if (dataLayer != "HID") {
            return LayerFault(config, "Data layer 'HID' can't be found for physical layer 'USB' in the config xml file");
        }
        protocol = std::make_unique<commonlib::HidUsbProtocol>();
    } else {
        return LayerFault(config, "Neither 'I2C' nor 'USB' of physical layer can't be found in the config xml file");
    }
    // Reached only with a protocol built, since every branch that builds none has already
    // returned.
    config.protocol = std::move(protocol);
    return commonlib::results::kSuccess;
}

Result ReadPurpose(const pugi::xml_node& purposeNode, Configuration& config) {
    // The comparison is exact, so a difference in case or a blank around the word ends in the
    // error below.
    const std::string text = purposeNode.child_value();
    if (text == "DisplayInfo") {
        config.purpose = Configuration::DisplayInfo;
    } else if (text == "ClassifyDevice") {
        config.purpose = Configuration::ClassifyDevice;
    } else if (text == "UpdateFirmware") {
        config.purpose = Configuration::UpdateFirmware;
    } else {
        config.errorDetail = text + " is not a valid 'Purpose' node";
        return quorin::results::kConfigValueIncorrect;
    }
    return commonlib::results::kSuccess;
}

}  // namespace configfile
