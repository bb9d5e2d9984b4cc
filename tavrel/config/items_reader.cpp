// The TestItems node of the configuration file and the test definition file it names.

#include "tavrel/common/text.h"
#include "tavrel/config/file_reader.h"
#include "tavrel/config/xml_values.h"
#include "tavrel/plan/test_names.h"

namespace Pellumo::ConfigFile {

using Xml::CannotIdentify;
using Xml::LookUpWord;
using Xml::NodeMissing;
using Xml::Text;

namespace {

// Assigning through the base part copies the run settings only; the item's Id, Name and Enable
// stay as the configuration file gave them.
void ApplyDefaults(const DefaultTestSettings& defaults, TestItem& item) {
    static_cast<ItemSettings&>(item) = defaults;
}

}  // namespace

// Builds the list of tests first and reads the definition file last, because that file's defaults
// and per-test settings are written into the items already listed.
int32_t ConfigFileReader::ReadTestItems(const pugi::xml_node& root, QubrikConfigFile& config) {
    const pugi::xml_node items = root.child("TestItems");
    TestItemsSettings& settings = config.TestItems;
    const std::string enable = Text(items, "Enable");
    // A missing or empty Enable counts as true here, although the struct starts with false. The
    // Enable of a single test has no such rule and goes straight to ParseBool.
    settings.Enable = enable.empty() || ParseBool(enable);

    const std::string phase = Text(items, "Phase");
    if (!LookUpWord(phase,
                    {{"COMB", kPhaseCOMB}, {"Flex", kPhaseFlex}, {"Sensor", kPhaseSensor},
                     {"SurfaceLaminate", kPhaseSurfaceLaminate}, {"LCDLaminate", kPhaseLCDLaminate}},
                    settings.Phase)) {
        return Fail(kUnknownWord, CannotIdentify(phase, "test phase"));
    }
    settings.TestDefinitionFile = Text(items, "TestDefinitionFile");

    for (const pugi::xml_node child : items.children()) {
        if (child.type() != pugi::node_element) continue;
        const TestName& test = FindTestName(Text(child, "Name"));
        if (test.id == 0) continue;  // not a test of this program
        TestItem item;
        item.Id = test.id;
        item.Name = test.name;
        item.Enable = ParseBool(Text(child, "Enable"));
        // Add compares ids, so two names that lead to the same id also count as defined twice. A
        // test is listed whether or not it is enabled, so a disabled entry followed by an enabled
        // one of the same id fails too.
        if (!settings.Items.Add(item)) {
            return Fail(kTestItemDefinedTwice, "Test item (" + test.name + ") has been defined already");
        }
    }
    return ReadTestDefinitionFile(settings.TestDefinitionFile, config);
}

int32_t ConfigFileReader::ReadTestDefinitionFile(const std::string& path, QubrikConfigFile& config) {
    // Caught before LoadFile so that an unset path gives its own result, 3, and not the 5 of an
    // unreadable file.
    if (path.empty()) {
        return Fail(kNoTestDefinitionFile, "The setting 'TestDefinitionFile' of node 'TestItems' is empty in the config "
                                           "xml file \"" + path_ + "\": it must name the test definition file");
    }
    pugi::xml_document document;
    if (const int32_t result = Xml::LoadFile(path, document, errorText_); result != kSuccess) return result;
    // Neither TestSetting nor DefaultSetting is tested by itself. If one is missing, the null node
    // passes down and the failure names DisableInterrupt, the first child looked for.
    const pugi::xml_node testSetting = document.child("TestSetting");
    // The defaults must be read before the per-test settings: they overwrite the run settings of
    // each listed item, and ReadTestSettings starts from them again.
    if (const int32_t result = ReadDefaultSetting(testSetting.child("DefaultSetting"), config); result != kSuccess) {
        return result;
    }
    return ReadTestSettings(testSetting, config);
}

// The four switches and the timeout are all required. AskForUserInputs is not read here, so it
// keeps the value already in the defaults.
int32_t ConfigFileReader::ReadDefaultSetting(const pugi::xml_node& defaultSetting, QubrikConfigFile& config) {
    DefaultTestSettings& defaults = config.DefaultSettings;
    // Pairs each node name with the address of its field, so one loop body serves all the
    // switches.
    for (auto [name, field] : {std::pair{"DisableInterrupt", &defaults.DisableInterrupt},
                               std::pair{"DisableCbc", &defaults.DisableCbc},
                               std::pair{"SetNoSleep", &defaults.SetNoSleep},
                               std::pair{"ResetAtTheEnd", &defaults.ResetAtTheEnd}}) {
        const pugi::xml_node node = defaultSetting.child(name);
        if (!node) return Fail(kNodeMissing, NodeMissing(name));
        *field = ParseBool(Text(node));
    }
    const pugi::xml_node timeout = defaultSetting.child("TimeoutSecond");
    if (!timeout) return Fail(kNodeMissing, NodeMissing("TimeoutSecond"));
    defaults.TimeoutSecond = ParseInt(Text(timeout));

    // Runs only once all values are in, so a missing node leaves the listed items untouched by
    // half-read defaults.
    for (const auto& item : config.TestItems.Items.Items()) ApplyDefaults(defaults, *item);
    return kSuccess;
}

int32_t ConfigFileReader::ReadTestSettings(const pugi::xml_node& testSetting, QubrikConfigFile& config) {
    for (const pugi::xml_node entry : testSetting.children()) {
        if (entry.type() != pugi::node_element) continue;
        const TestName& test = FindTestName(Text(entry, "Name"));
        if (test.id == 0) continue;
        // Find returns the list's own shared item, not a copy, so the writes below change what
        // every holder of that item sees.
        const std::shared_ptr<TestItem> item = config.TestItems.Items.Find(test.id);
        if (!item) continue;  // settings of a test that is not listed
        // A later entry for the same test replaces an earlier one whole.
        ApplyDefaults(config.DefaultSettings, *item);
        // Only nodes that are present override the defaults. With a default timeout of 30, a first
        // entry setting 60 and a second entry for the same test without TimeoutSecond, the item
        // ends at 30.
        for (auto [name, field] : {std::pair{"DisableInterrupt", &item->DisableInterrupt},
                                   std::pair{"DisableCbc", &item->DisableCbc},
                                   std::pair{"SetNoSleep", &item->SetNoSleep},
                                   std::pair{"ResetAtTheEnd", &item->ResetAtTheEnd},
                                   std::pair{"AskForUserInputs", &item->AskForUserInputs}}) {
            if (const pugi::xml_node node = entry.child(name)) *field = ParseBool(Text(node));
        }
        if (const pugi::xml_node node = entry.child("TimeoutSecond")) item->TimeoutSecond = ParseInt(Text(node));
    }
    return kSuccess;
}

}  // namespace Pellumo::ConfigFile
