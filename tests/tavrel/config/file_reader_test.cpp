// The configuration and test definition files, read from the fixtures folder
// (the program reads them relative to its own folder, its working directory).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/config/file_reader.h"
#include "tavrel/config/load.h"
#include "tavrel/plan/test_names.h"

namespace file_reader_test {

using namespace Pellumo::ConfigFile;

// Has to be an absolute path, because one test uses it after moving the working folder elsewhere.
const std::string kFixtures = ORVANE_SOURCE_DIR "/tests/tavrel/config/fixtures";

// Binary mode keeps line ends as they are, so offsets and replacements see the real bytes. A file
// that cannot be opened gives an empty string, which then shows up as a failed search in Mutated.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is closed on return, so the text is on disk before a reader opens the path.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Expected text for a node that was looked for and not found; the table of malformed files pairs
// it with result 6.
std::string Missing(const std::string& name) {
    return "Node '" + name + "' can't be found in the config xml file";
}

// Runs each test in the fixtures folder, with a private folder for files it makes.
class ConfigFileTest : public ::testing::Test {
  protected:
    // The old working folder is saved first, since the move to the fixtures would lose it. From
    // then on, fixture names without a folder resolve, including the definition file named inside
    // a configuration.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(kFixtures);
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-config-XXXXXX").string();
        // mkdtemp fills in the six X characters in place, which is why the pattern is a writable
        // string and is copied to scratch_ only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }
    // The working folder is put back before the private one is deleted, because a test may have
    // made the private folder its working folder.
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(scratch_);
    }

    // The full fixture with each `from` replaced by its `to`, written to the private folder.
    std::string Mutated(const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string text = ReadText("full.config.xml");
        // Changes are applied in order, each to the result of the one before, and only to the
        // first match. Choose a `from` that first occurs at the intended place.
        for (const auto& [from, to] : changes) {
            const size_t at = text.find(from);
            // A `from` that is absent is reported, as the case would otherwise run on an unchanged
            // file. EXPECT is needed here because ASSERT cannot return from a function with a
            // string result.
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        // Each call overwrites the same file, so a path must be loaded before the next call in
        // that test. The copy still finds its definition file, as that name is resolved against
        // the working folder and not the folder of the configuration.
        const std::string path = scratch_ + "/mutated.config.xml";
        WriteText(path, text);
        return path;
    }

    std::filesystem::path previous_;
    std::string scratch_;
};

// Every field of a configuration as text, so one table covers both fixtures.
struct Field {
    const char* name;
    // Turns the field into text, so numbers, flags and whole lists share one comparison.
    std::function<std::string(const QubrikConfigFile&)> get;
    // Expected after loading full.config.xml; the next member is the same for minimal.config.xml.
    std::string full;
    std::string minimal;
};

std::string Flag(bool value) {
    return value ? "true" : "false";
}

// Only the position tells the values apart: "false false false true false 16" means that
// ResetAtTheEnd alone is on, with a timeout of 16 seconds.
std::string Settings(const TestItem& item) {
    return Flag(item.DisableInterrupt) + " " + Flag(item.DisableCbc) + " " + Flag(item.SetNoSleep) + " " +
           Flag(item.ResetAtTheEnd) + " " + Flag(item.AskForUserInputs) + " " + std::to_string(item.TimeoutSecond);
}

std::string Items(const QubrikConfigFile& c) {
    std::string text;
    // Items are written in the order the list returns them, so a changed order fails as well. Each
    // entry ends with a blank, which the expected strings carry too.
    for (const auto& item : c.TestItems.Items.Items()) {
        text += std::to_string(item->Id) + ":" + item->Name + ":" + Flag(item->Enable) + "[" + Settings(*item) + "] ";
    }
    return text;
}

std::string OptionsText(const QubrikConfigFile& c) {
    std::string text;
    // The quotes make an empty name or value visible: an option with neither appears as ''=''.
    for (const auto& [name, value] : c.Options.Values()) text += "'" + name + "'='" + value + "' ";
    return text;
}

// Each of these macros expands to two initializers, the path as text and a getter for it, so a row
// needs just the two expected values after it. The path is pasted behind `c.` and may therefore
// hold member access and an index.
#define INT_FIELD(path) #path, [](const QubrikConfigFile& c) { return std::to_string(c.path); }
#define BOOL_FIELD(path) #path, [](const QubrikConfigFile& c) { return Flag(c.path); }
#define TEXT_FIELD(path) #path, [](const QubrikConfigFile& c) { return c.path; }

const std::vector<Field>& Fields() {
    // Words in the full file become numbers here: USB reads as 2, HID as 1, HighActive as 0, Low
    // as 1, Configuration as 1 and SurfaceLaminate as 3. The reset delay is written 0x20 there,
    // hence 32. The static table is built on the first call and the returned reference stays
    // valid.
    static const std::vector<Field> fields = {
        {TEXT_FIELD(VersionText), "16.2.0.0", "0.0.0.0"},
        {INT_FIELD(Version[0]), "16", "0"},
        {INT_FIELD(Connection.MaxNumberDevice), "0", "0"},
        {INT_FIELD(Connection.PhysicalLayer), "2", "1"},
        {INT_FIELD(Connection.DataLayer), "1", "0"},
        {BOOL_FIELD(Connection.InSystem), "true", "false"},
        {INT_FIELD(Connection.Power.Vdd), "3300", "0"},
        {INT_FIELD(Connection.Power.Vled), "3000", "0"},
        {INT_FIELD(Connection.Power.Vbus), "5000", "0"},
        {INT_FIELD(Connection.Power.Vddtx), "-1800", "0"},
        // The bracketed 0x20 and 400 apply only when the node is never reached.
        {INT_FIELD(Connection.I2C.Address), "44", "0"},
        {INT_FIELD(Connection.I2C.Speed), "100", "0"},
        {BOOL_FIELD(Connection.I2C.PullUp), "true", "false"},
        {BOOL_FIELD(Connection.I2C.AttnPullUp), "false", "false"},
        {BOOL_FIELD(Connection.SPI.PullUp), "true", "false"},
        {BOOL_FIELD(Connection.SPI.AttnPullUp), "true", "false"},
        {INT_FIELD(Connection.SPI.SlaveSelect), "0", "1"},
        {INT_FIELD(Connection.SPI.ByteDelay), "7", "0"},
        {INT_FIELD(Connection.SPI.BitRate), "1000", "0"},
        {INT_FIELD(Connection.SPI.Mode), "1", "0"},
        {INT_FIELD(Connection.AttentionLevel), "1", "0"},
        {BOOL_FIELD(Reflash.Enable), "true", "false"},
        {INT_FIELD(Reflash.UpdateArea), "1", "0"},
        {TEXT_FIELD(Reflash.Image), "Images\\PR1234.img", "a.img"},
        // Later parameters win; element names do not matter.
        {INT_FIELD(Reflash.EraseDelayMillisecond), "150", "2000"},
        {INT_FIELD(Reflash.ResetDelayMillisecond), "32", "2000"},
        {BOOL_FIELD(Reflash.ExitAfterReset), "true", "false"},
        // Missing means enabled; "1" is not the word true.
        {BOOL_FIELD(TestItems.Enable), "true", "false"},
        {INT_FIELD(TestItems.Phase), "3", "0"},
        {TEXT_FIELD(TestItems.TestDefinitionFile), "full.definition.xml", "minimal.definition.xml"},
        // Unknown names and the reference-image entry are no tests; a later
        // TestSetting entry replaces an earlier one whole.
        {"TestItems.Items", Items,
         "8:FullRawCapacitanceTest:true[false false false true false 16] "
         "9:HighResistanceTest:false[true true true true true 60] "
         "10:AttentionTest:true[false true false true false 16] "
         "12:GpioShorts:false[false true false true false 16] ",
         "4:ThqaTest:false[true true true false false 0] "},
        {BOOL_FIELD(DefaultSettings.DisableInterrupt), "false", "true"},
        {BOOL_FIELD(DefaultSettings.DisableCbc), "true", "true"},
        {BOOL_FIELD(DefaultSettings.SetNoSleep), "false", "true"},
        {BOOL_FIELD(DefaultSettings.ResetAtTheEnd), "true", "false"},
        {BOOL_FIELD(DefaultSettings.AskForUserInputs), "false", "false"},
        {INT_FIELD(DefaultSettings.TimeoutSecond), "16", "0"},
        {TEXT_FIELD(TestLimit.SensorTest), "Limits\\Sensor.xls", ""},
        {TEXT_FIELD(TestLimit.CommonTest), "Limits\\Common & more.xml", ""},
        {BOOL_FIELD(Log.Enable), "true", "false"},
        {TEXT_FIELD(Log.Folder), "Logs\\$year-$month", ""},
        {TEXT_FIELD(Log.Filename), "$day_$hour$min$sec_$result.txt", ""},
        // The first value of a repeated name stays.
        {"Options", OptionsText, "''='' 'PauseAtTheEnd'='false' 'TakeUserApprovalToExecute'='true' ", ""},
    };
    return fields;
}

TEST_F(ConfigFileTest, EveryNodeOfTheFullFileAndEveryDefaultOfTheMinimalOne) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "full" : "minimal");
        // A new configuration and reader for each pass keep values and warnings of the full file
        // from showing up in the minimal one.
        QubrikConfigFile config;
        ConfigFileReader reader;
        ASSERT_EQ(reader.Load(full ? "full.config.xml" : "minimal.config.xml", config), 0) << reader.ErrorText();
        EXPECT_EQ(reader.ErrorText(), "");
        for (const Field& field : Fields()) EXPECT_EQ(field.get(config), full ? field.full : field.minimal) << field.name;
        // A repeated option is only a warning: the load above still returned 0 and left the error
        // text empty.
        EXPECT_EQ(reader.Warnings(), full ? std::vector<std::string>{"Duplicate option of key 'PauseAtTheEnd' is found "
                                                                     "in the config xml file"}
                                          : std::vector<std::string>{});
        // An unknown option name reads as empty text, the same as an option stored with an empty
        // value.
        EXPECT_EQ(config.Options.Get("absent"), "");
    }
}

TEST_F(ConfigFileTest, AFreshConfigurationHoldsTheBracketedValues) {
    // No file is loaded, so these are the values that stand until a node is reached. They differ
    // from the minimal file's results: the I2C address is 0x20 here, but 0 after loading a file
    // whose node gives none.
    const QubrikConfigFile config;
    EXPECT_EQ(config.Connection.I2C.Address, 0x20);
    EXPECT_EQ(config.Connection.I2C.Speed, 400);
    EXPECT_TRUE(config.Connection.I2C.PullUp && config.Connection.I2C.AttnPullUp);
    EXPECT_TRUE(config.Connection.SPI.PullUp && config.Connection.SPI.AttnPullUp);
    EXPECT_EQ(config.Connection.SPI.SlaveSelect, kSlaveSelectLowActive);
    EXPECT_EQ(config.Connection.SPI.ByteDelay, 100);
    EXPECT_EQ(config.Connection.SPI.BitRate, 500);
    EXPECT_EQ(config.Connection.SPI.Mode, 3);
    EXPECT_EQ(config.Reflash.EraseDelayMillisecond, 2000);
    EXPECT_EQ(config.Reflash.ResetDelayMillisecond, 2000);
    EXPECT_FALSE(config.TestItems.Enable);
    EXPECT_EQ(config.DefaultSettings.TimeoutSecond, 30);
    EXPECT_TRUE(config.DefaultSettings.DisableInterrupt && config.DefaultSettings.ResetAtTheEnd);
    EXPECT_FALSE(config.DefaultSettings.AskForUserInputs);
}

// One expected failure, made either from changes to the full fixture or from a fixture that is
// already malformed.
struct Malformed {
    std::vector<std::pair<std::string, std::string>> changes;  // to full.config.xml; none: `file` as it is
    // Used only when `changes` is empty.
    std::string file;
    // Codes in the table: 3 for no definition file name, 5 for a file that cannot be opened or
    // parsed, 6 for a missing node, 7 for a test listed twice, 8 for an unrecognized word and 9
    // for a delay out of range.
    int32_t result;
    // Compared with the whole error text, so its spelling and punctuation count.
    std::string text;
};

// "@CONFIG@" stands for the path of the file loaded.
const std::string kNoDefinitionText = "The setting 'TestDefinitionFile' of node 'TestItems' is empty in the config "
                                      "xml file \"@CONFIG@\": it must name the test definition file";

const std::vector<Malformed>& MalformedFiles() {
    // Where an element has a closing tag, both tags are renamed; one alone would break the XML and
    // give 5 instead of 6. The delay rows sit just outside the range at -1 and 20001. The row with
    // 99999999999 matters because ParseInt turns an overflow into 0, which would pass as a valid
    // delay; the message must quote the original text.
    static const std::vector<Malformed> cases = {
        {{}, "broken.config.xml", 5, "\"broken.config.xml is parsed with error: Start-end tags mismatch (offset 54)"},
        {{}, "absent.config.xml", 5, "\"absent.config.xml is parsed with error: File was not found (offset 0)"},
        {{}, "other_root.config.xml", 6, Missing("QubrikConfig") + ")"},
        {{{"<Connection>", "<Connections>"}, {"</Connection>", "</Connections>"}}, "", 6, Missing("Connection")},
        // Looked for in order: Reflash before Log.
        {{{"<Reflash ", "<Reflashes "}, {"</Reflash>", "</Reflashes>"}, {"<Log ", "<Logs "}, {"</Log>", "</Logs>"}},
         "", 6, Missing("Reflash")},
        {{{"<TestItems ", "<Tests "}, {"</TestItems>", "</Tests>"}}, "", 6, Missing("TestItems")},
        {{{"<TestLimit>", "<Limits>"}, {"</TestLimit>", "</Limits>"}}, "", 6, Missing("TestLimit")},
        {{{"<Log ", "<Logs "}, {"</Log>", "</Logs>"}}, "", 6, Missing("Log")},
        {{{"<Options>", "<Option_>"}, {"</Options>", "</Option_>"}}, "", 6, Missing("Options")},
        {{{"<MaxNumberDevice>4</MaxNumberDevice>", ""}}, "", 6, Missing("MaxNumberDevice")},
        {{{"<Protocol ", "<Protocols "}}, "", 6, Missing("Protocol")},
        {{{"PhysicalLayer=\"USB\"", "PhysicalLayer=\"i2c\""}}, "", 8, "Can't inedtify i2c for physical layer."},
        {{{" PhysicalLayer=\"USB\"", ""}}, "", 8, "Can't inedtify  for physical layer."},
        {{{"DataLayer=\"HID\"", "DataLayer=\"Hid\""}}, "", 8, "Can't inedtify Hid for data layer."},
        {{{"<Power ", "<Supply "}}, "", 6, Missing("Power")},
        {{{"<I2C ", "<I2c "}}, "", 6, Missing("I2C")},
        {{{"<SPI ", "<Spi "}}, "", 6, Missing("SPI")},
        {{{"SlaveSelect=\"HighActive\"", "SlaveSelect=\"high\""}}, "", 8, "Can't inedtify high for SPI slave slect."},
        {{{"<Attn>Low</Attn>", "<Attn>low</Attn>"}}, "", 8, "Can't inedtify low for attention level."},
        {{{"<Attn>Low</Attn>", ""}}, "", 6, Missing("Attn")},
        {{{"<UpdateArea>Configuration</UpdateArea>", "<UpdateArea/>"}}, "", 6, Missing("UpdateArea")},
        {{{"<Image>Images\\PR1234.img</Image>", ""}}, "", 6, Missing("Image")},
        {{{"Phase=\"SurfaceLaminate\"", "Phase=\"surfacelaminate\""}}, "", 8,
         "Can't inedtify surfacelaminate for test phase"},
        {{{" Phase=\"SurfaceLaminate\"", ""}}, "", 8, "Can't inedtify  for test phase"},
        {{{"TestDefinitionFile=\"full.definition.xml\"", "TestDefinitionFile=\"\""}}, "", 3, kNoDefinitionText},
        {{{"TestDefinitionFile=\"full.definition.xml\"", ""}}, "", 3, kNoDefinitionText},
        {{{"full.definition.xml", "absent.definition.xml"}}, "", 5,
         "\"absent.definition.xml is parsed with error: File was not found (offset 0)"},
        {{{"full.definition.xml", "broken.definition.xml"}}, "", 5,
         "\"broken.definition.xml is parsed with error: Start-end tags mismatch (offset 105)"},
        {{{"full.definition.xml", "without_defaults.definition.xml"}}, "", 6, Missing("DisableInterrupt")},
        {{{"full.definition.xml", "without_timeout.definition.xml"}}, "", 6, Missing("TimeoutSecond")},
        {{{"<Test Name=\"GpioShorts\" Enable=\"1\"/>",
           "<Test Name=\"GpioShorts\" Enable=\"1\"/><Test Name=\"FullRawCapacitanceTest\" Enable=\"false\"/>"}},
         "", 7, "Test item (FullRawCapacitanceTest) has been defined already"},
        {{{"<SensorTest>Limits\\Sensor.xls</SensorTest>", ""}}, "", 6, Missing("SensorTest")},
        // The reflash step's sleeps are bounded as the console reflash program bounds them.
        {{{"Value=\"150\"", "Value=\"-1\""}}, "", 9,
         "Reflash 'EraseDelayMillisecond' value '-1' is not a number of milliseconds from 0 to 20000"},
        {{{"Value=\"0x20\"", "Value=\"99999999999\""}}, "", 9,
         "Reflash 'ResetDelayMillisecond' value '99999999999' is not a number of milliseconds from 0 to 20000"},
        {{{"Value=\"150\"", "Value=\"20001\""}}, "", 9,
         "Reflash 'EraseDelayMillisecond' value '20001' is not a number of milliseconds from 0 to 20000"},
        {{{"<CommonTest><![CDATA[Limits\\Common & more.xml]]></CommonTest>", ""}}, "", 6, Missing("CommonTest")},
    };
    return cases;
}

TEST_F(ConfigFileTest, EachMalformedFileGivesItsCodeAndMessage) {
    for (const Malformed& bad : MalformedFiles()) {
        // Unchanged fixtures are loaded by their bare name, as their expected messages contain
        // that name.
        const std::string path = bad.changes.empty() ? bad.file : Mutated(bad.changes);
        SCOPED_TRACE(bad.text);
        QubrikConfigFile config;
        ConfigFileReader reader;
        // A mismatch does not end the loop, so one run reports each row that fails; the trace
        // above tells which.
        EXPECT_EQ(reader.Load(path, config), bad.result);
        std::string text = bad.text;
        // The path is known only at run time, since mkdtemp picks the folder name. The 8 is the
        // length of the placeholder, and the table's own text stays unchanged because a copy is
        // edited.
        if (const size_t at = text.find("@CONFIG@"); at != std::string::npos) text.replace(at, 8, path);
        EXPECT_EQ(reader.ErrorText(), text);
    }
}

TEST_F(ConfigFileTest, AFailedLoadKeepsWhatWasReadAndTheBracketedRest) {
    QubrikConfigFile config;
    ConfigFileReader reader;
    // Nodes are stored as they are read, and the bad attention level stops the load midway. The
    // version and the I2C address come before it and hold the file's values. Reflash comes after
    // it, so its delay is still the initial 2000 and not the file's 150, and no test item has been
    // added.
    ASSERT_EQ(reader.Load(Mutated({{"<Attn>Low</Attn>", "<Attn>low</Attn>"}}), config), 8);
    EXPECT_EQ(config.VersionText, "16.2.0.0");
    EXPECT_EQ(config.Connection.PhysicalLayer, 2);
    EXPECT_EQ(config.Connection.I2C.Address, 44);
    EXPECT_EQ(config.Connection.AttentionLevel, 0);
    EXPECT_FALSE(config.Reflash.Enable);
    EXPECT_EQ(config.Reflash.EraseDelayMillisecond, 2000);
    EXPECT_TRUE(config.TestItems.Items.Empty());
}

TEST_F(ConfigFileTest, AnUnknownUpdateAreaSelectsTheFirmwareWithAWarning) {
    QubrikConfigFile config;
    ConfigFileReader reader;
    // Only the case of the first letter differs, so the match is exact. Unlike an unknown physical
    // layer or test phase, which gives 8, an unknown area lets the load succeed.
    ASSERT_EQ(reader.Load(Mutated({{"<UpdateArea>Configuration<", "<UpdateArea>configuration<"}}), config), 0);
    EXPECT_EQ(config.Reflash.UpdateArea, kUpdateFirmware);
    // The second warning is the fixture's repeated option. Reflash is read before Options, which
    // puts the area's warning at index 0.
    ASSERT_EQ(reader.Warnings().size(), 2u);
    EXPECT_EQ(reader.Warnings()[0], "Reflash 'UpdateArea' is not recognized, set to 'Firmware'");
}

TEST_F(ConfigFileTest, VersionPiecesAreParsedBoundedToSixteenBits) {
    // Each piece is parsed as an integer and cut to its low 16 bits: 65537 - 65536 = 1, -1 becomes
    // 65535, and 0x1FFFF keeps 0xFFFF = 65535. A piece that is no number or overflows the parser
    // counts as 0, so 99999999999 gives 0. Absent pieces are filled with 0 and a fifth is dropped.
    for (const auto& [version, text] : std::vector<std::pair<std::string, std::string>>{
             {"1.2.3", "1.2.3.0"}, {"2.0", "2.0.0.0"}, {"0x10.2", "16.2.0.0"}, {"", "0.0.0.0"},
             {"1.2.3.4.5", "1.2.3.4"}, {"65537.x.-1", "1.0.65535.0"}, {"99999999999.0x1FFFF", "0.65535.0.0"}}) {
        QubrikConfigFile config;
        ConfigFileReader reader;
        ASSERT_EQ(reader.Load(Mutated({{"Version=\"0x10.2\"", "Version=\"" + version + "\""}}), config), 0);
        EXPECT_EQ(config.VersionText, text) << version;
    }
}

TEST_F(ConfigFileTest, LoadConfigurationInstallsTheFileAndPrintsWarningsOrTheError) {
    std::ostringstream out;
    const std::string good = "full.config.xml";
    // The path goes in by pointer because null has a meaning of its own, the default file.
    // Searching backwards from position 0 can match only at the very start, so the check below
    // compares a prefix and leaves the rest of the plan open.
    EXPECT_EQ(LoadConfiguration(&good, out), 0);
    // The warning, then the test plan.
    EXPECT_EQ(out.str().rfind("Duplicate option of key 'PauseAtTheEnd' is found in the config xml file\n"
                              "\nTest items: \n  Test phase 3\n",
                              0),
              0u)
        << out.str();
    ASSERT_NE(GetConfiguration(), nullptr);
    // The installed configuration is shared state that outlives this call, so the next load has to
    // replace it and not add to it.
    EXPECT_EQ(GetConfiguration()->Options.Get("TakeUserApprovalToExecute"), "true");

    // A failed load is installed too, replacing the earlier configuration.
    std::ostringstream failed;
    // Without Attn the load fails after the I2C node and before Options.
    const std::string bad = Mutated({{"<Attn>Low</Attn>", ""}});
    EXPECT_EQ(LoadConfiguration(&bad, failed), 6);
    EXPECT_EQ(failed.str(), "Error during config file parsing - " + Missing("Attn") + "\n\n");
    ASSERT_NE(GetConfiguration(), nullptr);
    // Options were not reached this time, so the "true" of the earlier load must be gone.
    EXPECT_EQ(GetConfiguration()->Options.Get("TakeUserApprovalToExecute"), "");
    // 44 comes from the file, while a fresh configuration would hold 0x20, that is 32. What was
    // installed is therefore the partly read configuration and not a blank one.
    EXPECT_EQ(GetConfiguration()->Connection.I2C.Address, 44);
}

TEST_F(ConfigFileTest, WithoutAPathTheDefaultFileIsReadUnderTheWorkingFolder) {
    // The private folder is still empty, so the default file cannot be found in the first half of
    // the test.
    std::filesystem::current_path(scratch_);
    std::ostringstream missing;
    EXPECT_EQ(LoadConfiguration(nullptr, missing), 5);
    EXPECT_EQ(missing.str(), "Error during config file parsing - \"ConfigFile\\Pellumo.config.xml is parsed with "
                             "error: File was not found (offset 0)\n\n");

    // The default name is printed with a backslash, yet the file made under this folder is found,
    // so the separator is translated before opening.
    std::filesystem::create_directory(scratch_ + "/ConfigFile");
    std::string text = ReadText(kFixtures + "/minimal.config.xml");
    const std::string name = "minimal.definition.xml";
    // The definition file is named by its full path, because its bare name would now be looked up
    // in the private folder, where it does not exist.
    text.replace(text.find(name), name.size(), kFixtures + "/" + name);
    WriteText(scratch_ + "/ConfigFile/Pellumo.config.xml", text);
    std::ostringstream out;
    EXPECT_EQ(LoadConfiguration(nullptr, out), 0) << out.str();
    // This image name is the minimal fixture's, which shows that the file just written is the one
    // that was read.
    EXPECT_EQ(GetConfiguration()->Reflash.Image, "a.img");
}

TEST(TestItemListTest, AddsOneItemPerIdAndFindsIt) {
    TestItemList list;
    TestItem item;
    item.Id = 8;
    item.Name = "FullRawCapacitanceTest";
    EXPECT_FALSE(list.Contains(8));
    EXPECT_TRUE(list.Add(item));
    // Changing the item after adding it does two jobs: the second Add is refused on the id alone,
    // whatever the name, and the lookup below shows that the list keeps its own copy with the
    // first name.
    item.Name = "Other";
    EXPECT_FALSE(list.Add(item));
    EXPECT_TRUE(list.Contains(8));
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Find(8)->Name, "FullRawCapacitanceTest");
    // An id that was not added gives null, so a caller has to test the pointer before using it.
    EXPECT_EQ(list.Find(9), nullptr);
}

TEST(TestNameTest, NamesResolveExactlyAndTheReferenceImageEntryIsNoTest) {
    for (const auto& [name, id] : std::vector<std::pair<std::string, int32_t>>{
             {"GuardPinShort", 19}, {"ExtendedHighResistanceTest", 13}, {"TRxToTRxAndTRxToVddTest", 18},
             {"ExtendedHighResistance_RefImage", 0}, {"fullrawcapacitancetest", 0}, {"", 0}}) {
        // Id 0 stands for no test. A name in the wrong case, an empty one and the reference-image
        // entry all end there, which is how a configuration can list them without creating a test
        // item.
        EXPECT_EQ(FindTestName(name).id, id) << name;
    }
    // An unknown name still yields an entry to read, one called "None", so callers compare the id
    // and need no null check.
    EXPECT_EQ(FindTestName("nothing").name, "None");
    // Both sizes are fixed here, so adding or removing a test name means adjusting these counts as
    // well.
    EXPECT_EQ(TestNameTable().size(), 21u);
    EXPECT_EQ(TestNameRegistry().size(), 20u);
}

}  // namespace file_reader_test
