// The Connection and Reflash nodes of the configuration file.

#include "tavrel/common/text.h"
#include "tavrel/config/file_reader.h"
#include "tavrel/config/xml_values.h"

namespace Pellumo::ConfigFile {

using Xml::CannotIdentify;
using Xml::LookUpWord;
using Xml::NodeMissing;
using Xml::Text;

// Fills config.Connection in place and returns at the first missing node or unknown word. pugixml
// gives a null node for a missing child, and a null node has no children, so a root without
// Connection would fail here as a missing MaxNumberDevice.
int32_t ConfigFileReader::ReadConnection(const pugi::xml_node& root, QubrikConfigFile& config) {
    const pugi::xml_node connection = root.child("Connection");
    ConnectionSettings& settings = config.Connection;
    // Only its presence is required: nothing uses the number.
    if (!connection.child("MaxNumberDevice")) return Fail(kNodeMissing, NodeMissing("MaxNumberDevice"));

    // The null test has to come before the values are read: reading from a null node yields empty
    // text, so a missing Protocol would otherwise be reported as an unknown physical layer.
    const pugi::xml_node protocol = connection.child("Protocol");
    if (!protocol) return Fail(kNodeMissing, NodeMissing("Protocol"));
    if (const int32_t result = ReadProtocol(protocol, settings); result != kSuccess) return result;

    const pugi::xml_node power = connection.child("Power");
    if (!power) return Fail(kNodeMissing, NodeMissing("Power"));
    // as_int gives 0 for a missing attribute, so a supply left out of the file is stored as 0
    // millivolts and is not an error.
    settings.Power.Vdd = power.attribute("Vdd").as_int();
    settings.Power.Vled = power.attribute("Vled").as_int();
    settings.Power.Vbus = power.attribute("Vbus").as_int();
    settings.Power.Vddtx = power.attribute("Vddtx").as_int();

    const pugi::xml_node i2c = connection.child("I2C");
    if (!i2c) return Fail(kNodeMissing, NodeMissing("I2C"));
    // These assignments are unconditional. A missing attribute reaches the parser as empty text,
    // and what the parser makes of that replaces the struct's defaults, such as 0x20 for the
    // address and 400 for the speed.
    settings.I2C.Address = ParseInt(Text(i2c, "Address"));
    settings.I2C.Speed = ParseInt(Text(i2c, "Speed"));
    settings.I2C.PullUp = ParseBool(Text(i2c, "PullUp"));
    settings.I2C.AttnPullUp = ParseBool(Text(i2c, "AttnPullUp"));

    const pugi::xml_node spi = connection.child("SPI");
    if (!spi) return Fail(kNodeMissing, NodeMissing("SPI"));
    if (const int32_t result = ReadSPI(spi, settings); result != kSuccess) return result;

    const pugi::xml_node attention = connection.child("Attn");
    if (!attention) return Fail(kNodeMissing, NodeMissing("Attn"));
    // The level is the element's own text, not an attribute: <Attn>Low</Attn> stores
    // kAttentionLow, which is 1. The match is exact, so "low" ends the load.
    const std::string level = Text(attention);
    if (!LookUpWord(level, {{"Low", kAttentionLow}, {"High", kAttentionHigh}}, settings.AttentionLevel)) {
        return Fail(kUnknownWord, CannotIdentify(level, "attention level."));
    }
    return kSuccess;
}

// Both layer words are required, because a missing attribute gives empty text and that matches no
// word. LookUpWord writes only on a match, so after a failure the field still holds its earlier
// value.
int32_t ConfigFileReader::ReadProtocol(const pugi::xml_node& protocol, ConnectionSettings& settings) {
    const std::string physical = Text(protocol, "PhysicalLayer");
    if (!LookUpWord(physical, {{"I2C", kPhysicalI2C}, {"SPI", kPhysicalSPI}, {"USB", kPhysicalUSB}},
                    settings.PhysicalLayer)) {
        return Fail(kUnknownWord, CannotIdentify(physical, "physical layer."));
    }
    const std::string data = Text(protocol, "DataLayer");
    if (!LookUpWord(data, {{"RMI", kDataRMI}, {"HID", kDataHID}}, settings.DataLayer)) {
        return Fail(kUnknownWord, CannotIdentify(data, "data layer."));
    }
    // InSystem is optional: as_bool gives false for a missing attribute. It judges by the first
    // character (1, t, T, y or Y mean true), not through ParseBool as the pull-up settings do.
    settings.InSystem = protocol.attribute("InSystem").as_bool();
    return kSuccess;
}

// The pull-ups are stored before SlaveSelect is checked, and the delay, rate and mode after it, so
// an unknown SlaveSelect leaves those three at their earlier values.
int32_t ConfigFileReader::ReadSPI(const pugi::xml_node& spi, ConnectionSettings& settings) {
    settings.SPI.PullUp = ParseBool(Text(spi, "PullUp"));
    settings.SPI.AttnPullUp = ParseBool(Text(spi, "AttnPullUp"));
    const std::string select = Text(spi, "SlaveSelect");
    if (!LookUpWord(select, {{"HighActive", kSlaveSelectHighActive}, {"LowActive", kSlaveSelectLowActive}},
                    settings.SPI.SlaveSelect)) {
        // The misspelling is the program's message as operators know it.
        return Fail(kUnknownWord, CannotIdentify(select, "SPI slave slect."));
    }
    settings.SPI.ByteDelay = ParseInt(Text(spi, "ByteDelay"));
    settings.SPI.BitRate = ParseInt(Text(spi, "BitRate"));
    settings.SPI.Mode = ParseInt(Text(spi, "Mode"));
    return kSuccess;
}

// UpdateArea and Image must be given even when Enable is false. Parameters may be absent: a null
// node has no children, the loop does nothing and both delays keep their 2000 ms defaults.
int32_t ConfigFileReader::ReadReflash(const pugi::xml_node& root, QubrikConfigFile& config) {
    const pugi::xml_node reflash = root.child("Reflash");
    ReflashSettings& settings = config.Reflash;
    settings.Enable = reflash.attribute("Enable").as_bool();

    const std::string area = Text(reflash.child("UpdateArea"));
    // A missing element and an empty one both arrive as empty text, so both are reported as a
    // missing node.
    if (area.empty()) return Fail(kNodeMissing, NodeMissing("UpdateArea"));
    if (area == "Configuration") {
        settings.UpdateArea = kUpdateConfiguration;
    } else {
        // Firmware is stored first and the word checked afterwards, so an unknown word such as
        // "Config" still leaves a defined area and the load goes on with a warning.
        settings.UpdateArea = kUpdateFirmware;
        if (area != "Firmware") warnings_.push_back("Reflash 'UpdateArea' is not recognized, set to 'Firmware'");
    }

    const std::string image = Text(reflash.child("Image"));
    if (image.empty()) return Fail(kNodeMissing, NodeMissing("Image"));
    settings.Image = image;

    // Entries are told apart by their Name, whatever their element name; later ones win.
    for (const pugi::xml_node parameter : reflash.child("Parameters").children()) {
        if (parameter.type() != pugi::node_element) continue;
        const std::string name = Text(parameter, "Name");
        const pugi::xml_attribute value = parameter.attribute("Value");
        // The two delays share one range check and one message. A name that no branch knows is
        // passed over without a warning.
        if (name == "EraseDelayMillisecond" || name == "ResetDelayMillisecond") {
            // Sleeps of the reflash step: bounded as the console reflash program
            // bounds them, so a slip of the pen cannot hold a station for ever.
            const long long delay = value.as_llong(0);
            // The value is read as 64 bits so that 3000000000 is still seen as too large before
            // the cast to int32_t. Both ends are allowed: 0 and 20000 pass, -1 and 20001 fail. A
            // missing Value reads as 0 and passes.
            if (delay < 0 || delay > kLongestReflashDelayMs) {
                return Fail(kValueOutOfRange, "Reflash '" + name + "' value '" + value.value() +
                                                  "' is not a number of milliseconds from 0 to " +
                                                  std::to_string(kLongestReflashDelayMs));
            }
            (name == "EraseDelayMillisecond" ? settings.EraseDelayMillisecond : settings.ResetDelayMillisecond) =
                static_cast<int32_t>(delay);
        } else if (name == "ExitAfterReset") {
            settings.ExitAfterReset = value.as_bool();
        }
    }
    return kSuccess;
}

}  // namespace Pellumo::ConfigFile
