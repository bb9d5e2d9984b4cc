/*
 * Loads configuration files through the Loaded helper and compares the Configuration that comes
 * out with literal values. Each test builds its own Loaded, asserts that the load succeeded, and
 * only then reads nodes, since the values mean little after a failed load. Tolerated mistakes do
 * not fail a load: they leave a default or drop an entry, and many of them add a line to
 * config.warnings, which is compared whole and in order. Properties and classifiers are linked,
 * because a predefined value in a classifier condition also sets the length of the byte-array
 * property it names. The last test goes one step further and evaluates loaded classifiers against
 * property values set by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/quorin/config/fake_properties.h"

namespace load_nodes_test {

using configtest::Loaded;

// Covers the nodes together in one file, so a reader that disturbs the result of another shows up
// here. The narrower tests below take the nodes one by one.
TEST(LoadNodes, FullFileFillsEveryNode) {
    Loaded loaded("full.config");
    // The streamed message and errorDetail appear only on failure and tell which node stopped the
    // load.
    ASSERT_TRUE(loaded.result.ok()) << loaded.result.message << ": " << loaded.config.errorDetail;
    const Configuration& config = loaded.config;
    EXPECT_TRUE(config.errorDetail.empty());
    EXPECT_EQ(config.purpose, Configuration::UpdateFirmware);

    // The configuration holds its protocol through a base pointer, so the concrete record has to
    // be recovered by a cast. A wrong type gives null, and the ASSERT stops the test before the
    // dereferences below.
    auto* rmi = dynamic_cast<commonlib::RmiI2cProtocol*>(config.protocol.get());
    ASSERT_NE(rmi, nullptr);
    EXPECT_TRUE(rmi->supported);
    EXPECT_EQ(rmi->i2cAddress, 0x2C);
    EXPECT_EQ(rmi->i2cSpeed, 400u);
    EXPECT_EQ(rmi->vdd, 1800u);
    EXPECT_EQ(rmi->vled, 3300u);
    EXPECT_EQ(rmi->vbus, 3000u);                          // pugixml's 0x
    // The field is unsigned, so a negative text wraps around: -16 is stored as 4294967280.
    EXPECT_EQ(rmi->vddtx, static_cast<uint32_t>(-16));  // 0X and the sign honoured

    // Enabled entries in document order; unknown names become placeholders.
    std::vector<std::string> names;
    for (const quorin::Property* property : config.properties) names.push_back(property->name);
    EXPECT_EQ(names, (std::vector<std::string>{"FlashEnabled", "MoraineID", "ProductID", "SensorID", "THQA",
                                               "ConfigID", "~Serial"}));
    // The map and the ordered list must hold the same number of entries. A property listed but not
    // indexed, or two listed under one name, would make the sizes differ.
    EXPECT_EQ(config.propertiesByName.size(), names.size());
    // The placeholder stays in the list under its marked name, so code that walks the properties
    // must expect entries that are not defined.
    EXPECT_FALSE(loaded.Property("~Serial")->IsDefined());

    auto* sensor = dynamic_cast<quorin::SensorID*>(loaded.Property("SensorID"));
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->pinMask, 0xF0A5);  // low 16 bits of 0x1F0A5
    EXPECT_EQ(sensor->pullupMask, 258);
    auto* thqa = dynamic_cast<quorin::ByteArrayProperty*>(loaded.Property("THQA"));
    ASSERT_NE(thqa, nullptr);
    EXPECT_EQ(thqa->outputFile, "thqa.bin");
    auto* configId = dynamic_cast<quorin::ByteArrayProperty*>(loaded.Property("ConfigID"));
    ASSERT_NE(configId, nullptr);
    // An output file is optional for a byte-array property: THQA above names one, ConfigID has
    // none, and the absence is an empty string.
    EXPECT_TRUE(configId->outputFile.empty());

    ASSERT_EQ(config.classifiers.size(), 2u);
    const quorin::Classifier& good = *config.classifiers[0];
    EXPECT_EQ(good.name, "Good");
    // A combined action carries two numbers, with id1 for the reflash image and id2 for the
    // external tool. Here they are 2 and 7, and both are found again in the lists checked further
    // down.
    EXPECT_EQ(good.action, quorin::ActionReflashThenExternalTool);
    EXPECT_EQ(good.id1, 2);
    EXPECT_EQ(good.id2, 7);
    ASSERT_EQ(good.checkers.size(), 4u);
    // The checkers keep the order of their conditions, one for each value kind: bool, int, string,
    // bytes. The accessors for strings and bytes return pointers, so these are tested for null
    // before use.
    EXPECT_TRUE(good.checkers[0]->PredefinedBool());
    EXPECT_EQ(good.checkers[1]->PredefinedInt(), 16);
    ASSERT_NE(good.checkers[2]->PredefinedString(), nullptr);
    EXPECT_EQ(*good.checkers[2]->PredefinedString(), "S3203");
    // Only a bare pointer comes back, without a size. The 3 used below must agree with the length
    // of the THQA property, which is checked next.
    const uint8_t* bytes = good.checkers[3]->PredefinedBytes();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C}));
    // The predefined value fixes the THQA length; its buffer keeps what the property needs.
    EXPECT_EQ(thqa->length, 3);
    EXPECT_TRUE(thqa->lengthFromConfiguration);
    // Length and buffer size are separate values. Comparison needs 3 bytes, but the buffer stays
    // at 256, so shrinking it to the configured length would break this check.
    EXPECT_EQ(thqa->bytes.size(), 256u);
    EXPECT_EQ(config.classifiers[1]->action, quorin::ActionFailure);
    // A classifier without conditions is accepted and simply has no checkers.
    EXPECT_TRUE(config.classifiers[1]->checkers.empty());

    const ReflashSettings& reflash = config.reflash;
    EXPECT_EQ(reflash.program, "tools/reflash");
    EXPECT_EQ(reflash.update, ReflashSettings::UpdateConfiguration);
    EXPECT_EQ(reflash.timeoutSeconds, 45);
    // The timeout is stored in seconds and converted on request: 45 * 1000 = 45000.
    EXPECT_EQ(reflash.TimeoutMilliseconds(), 45000);
    EXPECT_EQ(reflash.retryCount, 3);
    EXPECT_EQ(reflash.parameter, "-force -speed 100");
    ASSERT_EQ(reflash.imageFiles.size(), 2u);
    ASSERT_NE(reflash.FindImageFile(1), nullptr);
    EXPECT_EQ(*reflash.FindImageFile(1), "images/one.img");
    ASSERT_NE(reflash.FindImageFile(2), nullptr);
    EXPECT_EQ(*reflash.FindImageFile(2), "C:\\images\\two.img");
    // An ID that was not configured gives null, not an empty path. The two differ, because an
    // empty path can be a configured value.
    EXPECT_EQ(reflash.FindImageFile(3), nullptr);

    auto checked = config.externalTools.Find(7);
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->id, 7);
    EXPECT_EQ(checked->path, "tools/check me");
    EXPECT_EQ(checked->parameter, "--all \"quoted arg\" ; $(id) | more");  // text, never a shell's
    EXPECT_EQ(checked->timeoutSeconds, 30);
    EXPECT_TRUE(checked->checkExitCode);
    auto longest = config.externalTools.Find(8);
    ASSERT_NE(longest, nullptr);
    EXPECT_FALSE(longest->checkExitCode);
    EXPECT_TRUE(longest->parameter.empty());
    // The largest 32-bit timeout becomes 2147483647000 milliseconds, which does not fit 32 bits.
    // The int64_t operand makes the expected product 64-bit as well.
    EXPECT_EQ(longest->TimeoutMilliseconds(), int64_t{2147483647} * 1000);

    EXPECT_TRUE(config.outputFile.enabled);
    // The $ parts are still literal text after loading, so expanding them is not the loader's
    // task.
    EXPECT_EQ(config.outputFile.folder, "out/$year");
    EXPECT_EQ(config.outputFile.filenameTemplate, "info_$month$day.txt");
    EXPECT_TRUE(config.log.enabled);
    EXPECT_EQ(config.log.minLevel, 2);
    EXPECT_TRUE(config.log.usePrefix);
    EXPECT_EQ(config.log.filenamePattern, "logs/quorin_");

    EXPECT_TRUE(config.options.Boolean("PauseAtTheEnd"));
    EXPECT_FALSE(config.options.Boolean("SilentMode"));
    // Options are not limited to a fixed set of keys: one with free text is kept and can be read
    // back as text.
    ASSERT_NE(config.options.Value("Custom"), nullptr);
    EXPECT_EQ(*config.options.Value("Custom"), "anything");

    // The warning uses the name without the ~ that marks the placeholder in the property list.
    // Comparing the whole vector also proves that nothing else in this file was warned about.
    EXPECT_EQ(config.warnings, std::vector<std::string>{"Serial is not supported"});
}

// With the DisplayInfo purpose the nodes for classifying, flashing and tools leave no trace in the
// configuration, and no warning either. The values seen are the same defaults a new Configuration
// holds.
TEST(LoadNodes, DisplayInfoReadsNeitherClassifiersNorReflashNorTools) {
    Loaded loaded("display_info.config");
    ASSERT_TRUE(loaded.result.ok()) << loaded.config.errorDetail;
    EXPECT_EQ(loaded.config.purpose, Configuration::DisplayInfo);
    EXPECT_TRUE(loaded.config.classifiers.empty());
    EXPECT_TRUE(loaded.config.reflash.program.empty());
    // 120 seconds and one try are the built-in defaults, so the settings object is usable even
    // when no value was taken for it.
    EXPECT_EQ(loaded.config.reflash.timeoutSeconds, 120);
    EXPECT_EQ(loaded.config.reflash.retryCount, 1);
    EXPECT_TRUE(loaded.config.externalTools.Tools().empty());
    EXPECT_TRUE(loaded.config.warnings.empty());
    EXPECT_FALSE(loaded.config.outputFile.enabled);
    EXPECT_FALSE(loaded.config.log.enabled);
}

// One row of the table below: the file to load, the protocol record it must give, and the values
// expected in it. The numbers count only for the Rmi and HidI2c kinds; the other two kinds return
// before they are compared, so their rows carry zeros.
struct ConnectionCase {
    const char* file;
    enum Kind { Rmi, HidI2c, HidInsystem, HidUsb } kind;
    uint8_t address;
    uint32_t vdd, vled, vbus, vddtx;
};

// Adds nothing to the parameterized base. The name is only what ties the test body to its table of
// files.
class Connection : public testing::TestWithParam<ConnectionCase> {};

// Checks the concrete type first, then compares the fields that both bridge records share through
// their common base, so the comparisons are written once.
TEST_P(Connection, GivesItsProtocolRecord) {
    const ConnectionCase& expected = GetParam();
    Loaded loaded(expected.file);
    ASSERT_TRUE(loaded.result.ok()) << loaded.config.errorDetail;
    commonlib::Protocol* protocol = loaded.config.protocol.get();
    EXPECT_TRUE(protocol->supported);
    const commonlib::I2cBridgeProtocol* bridge = nullptr;
    switch (expected.kind) {
        case ConnectionCase::Rmi:
            ASSERT_NE(dynamic_cast<commonlib::RmiI2cProtocol*>(protocol), nullptr);
            // The same object is viewed again as its bridge base. The null check after the switch
            // covers this second cast for both kinds.
            bridge = dynamic_cast<commonlib::I2cBridgeProtocol*>(protocol);
            break;
        case ConnectionCase::HidI2c:
            ASSERT_NE(dynamic_cast<commonlib::HidI2cProtocol*>(protocol), nullptr);
            bridge = dynamic_cast<commonlib::I2cBridgeProtocol*>(protocol);
            break;
        case ConnectionCase::HidInsystem:
            ASSERT_NE(dynamic_cast<commonlib::HidI2cInsystemProtocol*>(protocol), nullptr);
            // There is no bridge view to compare for this kind, so the test ends here. Falling out
            // of the switch would fail on the null bridge.
            return;
        case ConnectionCase::HidUsb:
            ASSERT_NE(dynamic_cast<commonlib::HidUsbProtocol*>(protocol), nullptr);
            return;
    }
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->i2cAddress, expected.address);
    EXPECT_EQ(bridge->vdd, expected.vdd);
    EXPECT_EQ(bridge->vled, expected.vled);
    EXPECT_EQ(bridge->vbus, expected.vbus);
    EXPECT_EQ(bridge->vddtx, expected.vddtx);
    // The speed is not part of the table because it is 400 for every row that reaches this line.
    EXPECT_EQ(bridge->i2cSpeed, 400u);
}

// The first two files write one address in two notations, as 0x2C is 44. The upper-hex and absent
// files both give address 0 and still load, so a caller cannot tell from the address alone that
// none was read.
INSTANTIATE_TEST_SUITE_P(
    Files, Connection,
    testing::Values(ConnectionCase{"conn_address_hex.config", ConnectionCase::Rmi, 44, 1800, 3300, 3000, 2800},
                    ConnectionCase{"conn_address_decimal.config", ConnectionCase::Rmi, 44, 1800, 3300, 3000, 2800},
                    ConnectionCase{"conn_address_upper_hex.config", ConnectionCase::Rmi, 0, 1800, 3300, 3000, 2800},
                    ConnectionCase{"conn_address_wide.config", ConnectionCase::Rmi, 44, 1800, 3300, 3000, 2800},
                    ConnectionCase{"conn_address_absent.config", ConnectionCase::Rmi, 0, 1800, 3300, 3000, 2800},
                    ConnectionCase{"conn_hid_i2c.config", ConnectionCase::HidI2c, 0x20, 1800, 3300, 3000, 2800},
                    ConnectionCase{"conn_hid_insystem_false.config", ConnectionCase::HidI2c, 0x20, 1800, 3300,
                                   3000, 2800},
                    ConnectionCase{"conn_hid_insystem.config", ConnectionCase::HidInsystem, 0, 0, 0, 0, 0},
                    // InSystem without HID: RMI over I2C, and no Power node gives 0 for every supply.
                    ConnectionCase{"conn_rmi_insystem.config", ConnectionCase::Rmi, 0x20, 0, 0, 0, 0},
                    ConnectionCase{"conn_usb.config", ConnectionCase::HidUsb, 0, 0, 0, 0, 0}));

// Takes each form of the Action text through the parser. A form that is not understood becomes
// action 0 with both IDs 0, the same values as a plain Success, so only the warnings tell the two
// apart.
TEST(LoadNodes, ActionsFollowTheirGrammar) {
    Loaded loaded("actions.config");
    ASSERT_TRUE(loaded.result.ok()) << loaded.config.errorDetail;
    // Rows stand in the order of the classifiers in the file. For example {"rt", 4, 1, 2} expects
    // the combined action with image 1 and tool 2, and {"t", 3, 16, 0} a tool action whose single
    // number lands in id1.
    struct Expected {
        const char* name;
        int32_t action, id1, id2;
    } expected[] = {
        {"s", 0, 0, 0},     {"f", 1, 0, 0},     {"r", 2, 3, 0},      {"t", 3, 16, 0},  {"rt", 4, 1, 2},
        {"minus", 0, 0, 0}, {"update", 0, 0, 0}, {"four", 0, 0, 0},  {"three", 0, 0, 0}, {"none", 0, 0, 0},
        {"lower", 0, 0, 0}, {"", 1, 0, 0},
    };
    // Must be an ASSERT: the loop indexes classifiers by the length of the table, and a shorter
    // list would be read past its end.
    ASSERT_EQ(loaded.config.classifiers.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const quorin::Classifier& classifier = *loaded.config.classifiers[i];
        EXPECT_EQ(classifier.name, expected[i].name);
        // The name is streamed so that a failing row can be told from the others in the loop.
        EXPECT_EQ(classifier.action, expected[i].action) << classifier.name;
        EXPECT_EQ(classifier.id1, expected[i].id1) << classifier.name;
        EXPECT_EQ(classifier.id2, expected[i].id2) << classifier.name;
    }
    // Six classifiers fall back to Success, each with its own line, and the repeated 'r' adds a
    // seventh line but no classifier. The one with an empty name is accepted without a warning and
    // keeps its Failure action.
    EXPECT_EQ(loaded.config.warnings,
              (std::vector<std::string>{
                  "Classifier 'minus'  has invalid Action format ('-' is not found), set it to 'Success'",
                  "Classifier 'update'  has Action (Update) which is not supported, set it to 'Success'",
                  "Classifier 'four'  has Action (Reflash-1-Tool-2) which is not supported, set it to 'Success'",
                  "Classifier 'three'  has invalid Action format ('-' is not found), set it to 'Success'",
                  "Classifier 'none'  does not define Action, set it to 'Success'",
                  "Classifier 'lower'  has invalid Action format ('-' is not found), set it to 'Success'",
                  "Classifier 'r' is duplicate and not created",
              }));
}

// Unrecognized texts leave the defaults in place and are reported one by one, so a single bad
// attribute does not spoil the rest of the node.
TEST(LoadNodes, ReflashDefaultsAndDuplicateImages) {
    Loaded loaded("reflash_defaults.config");
    ASSERT_TRUE(loaded.result.ok()) << loaded.config.errorDetail;
    const ReflashSettings& reflash = loaded.config.reflash;
    EXPECT_EQ(reflash.update, ReflashSettings::UpdateFirmware);
    EXPECT_EQ(reflash.timeoutSeconds, 120);
    EXPECT_EQ(reflash.retryCount, 1);
    EXPECT_TRUE(reflash.parameter.empty());
    ASSERT_NE(reflash.FindImageFile(1), nullptr);
    // The first entry with an ID wins. A later one with the same ID is dropped and reported, and
    // does not replace this path.
    EXPECT_EQ(*reflash.FindImageFile(1), "first.img");
    ASSERT_NE(reflash.FindImageFile(2), nullptr);  // a missing File attribute is an empty path
    EXPECT_EQ(*reflash.FindImageFile(2), "");
    EXPECT_EQ(loaded.config.warnings, (std::vector<std::string>{
                                          "Reflash 'Update' is not recognized, set to 'Firmware'",
                                          "Reflash 'TimeoutSecond' is not recognized, set to default",
                                          "Reflash 'RetryCount' is not recognized, set to default",
                                          "Reflash file ID 1 is duplicate, ignore others",
                                      }));
}

// Zero and negative numbers are treated like unreadable text: the default stays and the same
// warning is given, so a caller never sees a timeout or a retry count below 1 from these files.
TEST(LoadNodes, ReflashValuesAtOrBelowZeroKeepTheirDefaults) {
    Loaded bad("reflash_bad_values.config");
    ASSERT_TRUE(bad.result.ok()) << bad.config.errorDetail;
    EXPECT_EQ(bad.config.reflash.update, ReflashSettings::UpdateFirmware);
    EXPECT_EQ(bad.config.reflash.timeoutSeconds, 120);  // -5 would end every run at once
    EXPECT_EQ(bad.config.reflash.retryCount, 1);
    EXPECT_EQ(bad.config.warnings, (std::vector<std::string>{
                                       "Reflash 'Update' is not recognized, set to 'Firmware'",
                                       "Reflash 'TimeoutSecond' is not recognized, set to default",
                                       "Reflash 'RetryCount' is not recognized, set to default",
                                   }));

    // A number past the 32-bit range reads as 0, so it too keeps the default.
    Loaded wide("reflash_firmware.config");
    ASSERT_TRUE(wide.result.ok()) << wide.config.errorDetail;
    EXPECT_EQ(wide.config.reflash.timeoutSeconds, 120);
    // The attributes are judged separately: the retry count of 2 is taken although the timeout
    // beside it was refused.
    EXPECT_EQ(wide.config.reflash.retryCount, 2);
    EXPECT_EQ(wide.config.warnings,
              std::vector<std::string>{"Reflash 'TimeoutSecond' is not recognized, set to default"});
}

// The default timeout, the first-entry rule and the strict reading of booleans are checked per
// tool ID.
TEST(LoadNodes, ExternalTools) {
    Loaded loaded("tools.config");
    ASSERT_TRUE(loaded.result.ok()) << loaded.config.errorDetail;
    const quorin::ExternalToolList& tools = loaded.config.externalTools;
    // The repeated ID does not count, so three entries remain.
    ASSERT_EQ(tools.Tools().size(), 3u);
    EXPECT_EQ(tools.Find(1)->timeoutSeconds, 120);
    EXPECT_EQ(tools.Find(1)->path, "no-timeout");
    EXPECT_FALSE(tools.Find(1)->checkExitCode);
    EXPECT_EQ(tools.Find(2)->timeoutSeconds, 30);
    EXPECT_EQ(tools.Find(2)->path, "thirty");  // the duplicate ID is dropped without a warning
    EXPECT_EQ(tools.Find(2)->parameter, "a b");
    EXPECT_FALSE(tools.Find(2)->checkExitCode);  // "1" is not true by the reader's rule
    EXPECT_EQ(tools.Find(3)->timeoutSeconds, 120);
    EXPECT_TRUE(tools.Find(3)->checkExitCode);
    // Only the tools that lack a timeout are named. Unlike repeated images, options and
    // classifiers, a repeated tool ID leaves no line here, so it can be noticed only through the
    // values kept.
    EXPECT_EQ(loaded.config.warnings,
              (std::vector<std::string>{"External tool 'ID 1' does not define 'TimeoutSecond', set to default",
                                        "External tool 'ID 3' does not define 'TimeoutSecond', set to default"}));
}

// Each node is read only when its enable is true; otherwise the remaining fields keep their
// initial values, as the empty folder and level 0 show.
TEST(LoadNodes, OutputFileAndLogNeedTheirEnable) {
    Loaded disabled("outputs_disabled.config");
    ASSERT_TRUE(disabled.result.ok());
    EXPECT_FALSE(disabled.config.outputFile.enabled);  // "yes" is not true
    EXPECT_TRUE(disabled.config.outputFile.folder.empty());
    EXPECT_FALSE(disabled.config.log.enabled);
    EXPECT_EQ(disabled.config.log.minLevel, 0);
    EXPECT_FALSE(disabled.config.log.usePrefix);

    Loaded empty("outputs_empty.config");
    ASSERT_TRUE(empty.result.ok());
    // Enabling needs nothing else. Folder, template and pattern may be empty, so code that builds
    // file names from them has to cope with empty texts.
    EXPECT_TRUE(empty.config.outputFile.enabled);
    EXPECT_TRUE(empty.config.outputFile.folder.empty());
    EXPECT_TRUE(empty.config.outputFile.filenameTemplate.empty());
    EXPECT_TRUE(empty.config.log.enabled);
    EXPECT_EQ(empty.config.log.minLevel, 0);
    EXPECT_FALSE(empty.config.log.usePrefix);
    EXPECT_TRUE(empty.config.log.filenamePattern.empty());
}

// Lookup has two sides: Boolean gives false both for a false value and for an unknown key, while
// Has tells whether the key was present.
TEST(LoadNodes, OptionsKeepTheFirstValueOfAKey) {
    Loaded loaded("options.config");
    ASSERT_TRUE(loaded.result.ok());
    const OptionList& options = loaded.config.options;
    // The file gives this key twice. The first value, true, stays, and the later false appears
    // only in the warning below.
    EXPECT_TRUE(options.Boolean("TreatWarningAsError"));
    EXPECT_FALSE(options.Boolean("ShowPassFailAtTheEnd"));
    EXPECT_TRUE(options.Has("ShowPassFailAtTheEnd"));
    // An option without a value still counts as present.
    EXPECT_TRUE(options.Has("NoValue"));
    EXPECT_FALSE(options.Has("PauseAtTheEnd"));
    EXPECT_FALSE(options.Boolean("PauseAtTheEnd"));
    EXPECT_FALSE(options.Has("treatwarningaserror"));  // keys match exactly
    EXPECT_EQ(loaded.config.warnings,
              std::vector<std::string>{"Option: (TreatWarningAsError, false) is duplicate, ignored"});
}

// Looks at what each kind of condition leaves behind: the checkers in its classifier, the length
// it sets on a property, and the warning it causes. Whether the checkers match is left to the next
// test.
TEST(LoadNodes, ConditionsByKind) {
    Loaded loaded("conditions.config");
    ASSERT_TRUE(loaded.result.ok()) << loaded.config.errorDetail;
    const auto& classifiers = loaded.config.classifiers;
    ASSERT_EQ(classifiers.size(), 5u);

    // Orders of booleans and unknown keywords never hold.
    ASSERT_EQ(classifiers[0]->checkers.size(), 1u);
    ASSERT_EQ(classifiers[1]->checkers.size(), 1u);

    // Six digits fix ConfigID to three bytes; five decode nothing and are flagged.
    auto* configId = dynamic_cast<quorin::ByteArrayProperty*>(loaded.Property("ConfigID"));
    auto* bootloaderId = dynamic_cast<quorin::ByteArrayProperty*>(loaded.Property("BootloaderID"));
    ASSERT_TRUE(configId && bootloaderId);
    EXPECT_EQ(configId->length, 3);
    EXPECT_TRUE(configId->lengthFromConfiguration);
    // Five digits hold two whole pairs, 5 / 2 = 2, so the length is 2 although neither pair is
    // decoded.
    EXPECT_EQ(bootloaderId->length, 2);
    EXPECT_EQ(bootloaderId->bytes.size(), 4u);  // what its own read needs
    ASSERT_EQ(classifiers[2]->checkers.size(), 2u);
    const uint8_t* zero = classifiers[2]->checkers[1]->PredefinedBytes();
    ASSERT_NE(zero, nullptr);
    // The undecoded bytes are zeros and still take part in the comparison, so this condition tests
    // against 00 00.
    EXPECT_EQ(zero[0], 0);
    EXPECT_EQ(zero[1], 0);

    // A byte-array condition without CheckFor adds nothing, silently.
    ASSERT_EQ(classifiers[3]->checkers.size(), 1u);
    auto* thqa = dynamic_cast<quorin::ByteArrayProperty*>(loaded.Property("THQA"));
    ASSERT_NE(thqa, nullptr);
    // No condition supplied a value, so the property keeps its own length of 256 and is not marked
    // as set from the configuration.
    EXPECT_EQ(thqa->length, 256);
    EXPECT_FALSE(thqa->lengthFromConfiguration);

    // Property names in conditions match exactly: the condition on "Moraineid" is not set.
    ASSERT_EQ(classifiers[4]->checkers.size(), 1u);
    // The action survives the lost condition. A classifier that matched too easily here would
    // start a flash, which is why the next test checks that it does not match.
    EXPECT_EQ(classifiers[4]->action, quorin::ActionReflash);

    // Names are compared with case: 'Moraineid' is refused although MoraineID is a property of
    // this very file.
    EXPECT_EQ(loaded.config.warnings,
              (std::vector<std::string>{
                  "'CheckFor' of 'FlashEnabled' is not supported, default to 'always false'",
                  "'CheckFor' of 'MoraineID' is not supported, default to 'always false'",
                  "'PredefinedValue' of 'BootloaderID' is not hexadecimal digit pairs, the undecoded bytes are 0",
                  "property 'Moraineid' is not supported, condition is not set for Unknown",
              }));
}

// Every property read and matching: only the conditions decide, and a
// condition that could not be set keeps its classifier from matching.
TEST(LoadNodes, LoadedClassifiersSortADevice) {
    Loaded loaded("conditions.config");
    ASSERT_TRUE(loaded.result.ok());
    // Marks every property as read, so a classifier that fails to match below fails because of its
    // conditions and not because a value was missing.
    for (quorin::Property* property : loaded.config.properties) property->retrieved = true;
    dynamic_cast<quorin::BoolProperty*>(loaded.Property("FlashEnabled"))->value = true;
    dynamic_cast<quorin::IntProperty*>(loaded.Property("MoraineID"))->value = 5;
    auto* configId = dynamic_cast<quorin::ByteArrayProperty*>(loaded.Property("ConfigID"));
    configId->bytes = {0x0A, 0x0B, 0x0C};
    auto* bootloaderId = dynamic_cast<quorin::ByteArrayProperty*>(loaded.Property("BootloaderID"));
    // Four bytes are supplied, but the configured length is 2, so 00 01 is the part that counts.
    bootloaderId->bytes = {0x00, 0x01, 0x00, 0x00};

    const auto& classifiers = loaded.config.classifiers;
    EXPECT_FALSE(classifiers[0]->AllMatched());  // bool "greaterthan"
    EXPECT_FALSE(classifiers[1]->AllMatched());  // "EqualTo" is not a keyword
    // This one has to match. Without it, a matcher that always answered false would pass the other
    // three checks.
    EXPECT_TRUE(classifiers[2]->AllMatched());   // 0A0B0C equal; 00 01 differs from the two zero bytes
    EXPECT_FALSE(classifiers[4]->AllMatched());  // the Reflash-1 classifier lost its condition
}

}  // namespace
