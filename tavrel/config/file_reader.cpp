/*
 * Turns a configuration file into a QubrikConfigFile. Load parses the XML, has CheckConfigNodes
 * confirm the sections under the root, then runs one reader per section in a fixed order on the
 * same config object. The check must come first, because readers such as ReadLog take their
 * section from the root without testing it. A failing reader leaves its text in errorText_ and its
 * code travels back through Load, while warnings_ collects remarks that do not stop the load.
 */
#include "tavrel/config/file_reader.h"

#include "tavrel/common/text.h"
#include "tavrel/config/xml_values.h"

namespace Pellumo::ConfigFile {

using Xml::NodeMissing;
using Xml::Text;

// Stores the message and hands the code back, so a reader can fail in one return statement.
int32_t ConfigFileReader::Fail(int32_t result, std::string text) {
    errorText_ = std::move(text);
    return result;
}

int32_t ConfigFileReader::Load(const std::string& path, QubrikConfigFile& config) {
    // Clearing these lets one reader object load several files without old messages. The config
    // object is not reset here, so a caller that wants a clean result passes a fresh one.
    errorText_.clear();
    warnings_.clear();
    path_ = path;
    pugi::xml_document document;
    int32_t result = Xml::LoadFile(path, document, errorText_);
    if (result != kSuccess) return result;
    result = CheckConfigNodes(document);
    if (result != kSuccess) return result;
    const pugi::xml_node root = document.child("QubrikConfig");
    using Reader = int32_t (ConfigFileReader::*)(const pugi::xml_node&, QubrikConfigFile&);
    // The list order decides which error is seen when a file has several: a bad Connection hides a
    // bad TestLimit.
    for (Reader reader : {&ConfigFileReader::ReadVersion, &ConfigFileReader::ReadConnection,
                          &ConfigFileReader::ReadReflash, &ConfigFileReader::ReadTestItems,
                          &ConfigFileReader::ReadTestLimit, &ConfigFileReader::ReadLog,
                          &ConfigFileReader::ReadOptions}) {
        result = (this->*reader)(root, config);
        if (result != kSuccess) return result;
    }
    return kSuccess;
}

// Tests presence only, in the order listed, and reports the first section missing. Version is not
// in the list because it is an attribute of the root.
int32_t ConfigFileReader::CheckConfigNodes(const pugi::xml_document& document) {
    const pugi::xml_node root = document.child("QubrikConfig");
    // The stray parenthesis is the program's message as operators know it.
    if (!root) return Fail(kNodeMissing, NodeMissing("QubrikConfig") + ")");
    for (const char* name : {"Connection", "Reflash", "TestItems", "TestLimit", "Log", "Options"}) {
        if (!root.child(name)) return Fail(kNodeMissing, NodeMissing(name));
    }
    return kSuccess;
}

int32_t ConfigFileReader::ReadVersion(const pugi::xml_node& root, QubrikConfigFile& config) {
    const std::string text = Text(root, "Version");
    std::vector<uint16_t> numbers;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        // Without a further dot the length is npos, which takes the rest of the text. Empty text
        // therefore still gives one piece.
        const std::string_view piece = std::string_view(text).substr(start, dot == std::string::npos ? dot : dot - start);
        // Keeps the low 16 bits, so 65537 is stored as 1.
        numbers.push_back(static_cast<uint16_t>(ParseInt(piece) & 0xFFFF));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    numbers.resize(4, 0);
    config.VersionText.clear();
    for (size_t i = 0; i < 4; ++i) {
        config.Version[i] = numbers[i];
        config.VersionText += (i == 0 ? "" : ".") + std::to_string(numbers[i]);
    }
    return kSuccess;
}

// Both elements must exist but may be empty. SensorTest is already stored when a missing
// CommonTest fails the load.
int32_t ConfigFileReader::ReadTestLimit(const pugi::xml_node& root, QubrikConfigFile& config) {
    const pugi::xml_node limit = root.child("TestLimit");
    const pugi::xml_node sensor = limit.child("SensorTest");
    if (!sensor) return Fail(kNodeMissing, NodeMissing("SensorTest"));
    config.TestLimit.SensorTest = Text(sensor);
    const pugi::xml_node common = limit.child("CommonTest");
    if (!common) return Fail(kNodeMissing, NodeMissing("CommonTest"));
    config.TestLimit.CommonTest = Text(common);
    return kSuccess;
}

int32_t ConfigFileReader::ReadLog(const pugi::xml_node& root, QubrikConfigFile& config) {
    const pugi::xml_node log = root.child("Log");
    config.Log.Enable = log.attribute("Enable").as_bool();
    config.Log.Folder = Text(log.child("Folder"));
    config.Log.Filename = Text(log.child("Filename"));
    return kSuccess;
}

int32_t ConfigFileReader::ReadOptions(const pugi::xml_node& root, QubrikConfigFile& config) {
    for (const pugi::xml_node option : root.child("Options").children()) {
        if (option.type() != pugi::node_element) continue;
        // An option without a Name is stored under the empty name, so a second one counts as a
        // duplicate.
        const std::string name = Text(option, "Name");
        // The first value stays; a repeat is only worth a warning.
        if (!config.Options.Insert(name, Text(option, "Value"))) {
            warnings_.push_back("Duplicate option of key '" + name + "' is found in the config xml file");
        }
    }
    return kSuccess;
}

}  // namespace Pellumo::ConfigFile
