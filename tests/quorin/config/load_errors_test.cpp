/*
 * Checks how loading a configuration fails: the result's code and message, the detail text kept in
 * the configuration, and what was already loaded by then. One parameterised test covers the
 * failures that differ only in their fixture file. Separate tests cover parse errors, paths that
 * aren't regular files, a null path and partly loaded contents. Fixtures are loaded through
 * Loaded, which gives every load its own property registry.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_files.h"
#include "tests/quorin/config/fake_properties.h"

namespace load_errors_test {

using configtest::FixturePath;
using configtest::Loaded;

// Holds plain pointers, so every text given to a row must live until the parameterised tests have
// run.
struct FatalCase {
    const char* file;
    int32_t code;
    const char* message;
    const char* detail;
};

// Returns a temporary string, whose c_str() would dangle in a FatalCase; the results are therefore
// stored in kMissingNodes first.
std::string NodeMissing(const std::string& node) { return "Node '" + node + "' can't be found in the config xml file"; }

class FatalLoad : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalLoad, GivesItsCodeMessageAndDetail) {
    const FatalCase& expected = GetParam();
    Loaded loaded(expected.file);
    EXPECT_EQ(loaded.result.code, expected.code);
    // The message is a C string and needs a comparison by content. The detail below is compared
    // through std::string, so the plain form does the same.
    EXPECT_STREQ(loaded.result.message, expected.message);
    EXPECT_EQ(loaded.config.errorDetail, expected.detail);
    // The path is recorded even though the load failed.
    EXPECT_EQ(loaded.config.path, FixturePath(expected.file));
}

constexpr const char* k1001 = "config file format is not compatible";
constexpr const char* k1002 = "specific element in config file is not found";
constexpr const char* k1011 = "value in config file is incorrect";

// The rows below refer to these by position, from 0 for Quorin to 13 for ExePath. Add new names at
// the end, since one put in the middle would shift the text of every later row.
const std::string kMissingNodes[] = {NodeMissing("Quorin"),        NodeMissing("Connection"), NodeMissing("Purpose"),
                                     NodeMissing("Properties"),    NodeMissing("Classification"),
                                     NodeMissing("Reflash"),       NodeMissing("Options"),    NodeMissing("Protocol"),
                                     NodeMissing("I2C"),           NodeMissing("Power"),      NodeMissing("ExeName"),
                                     NodeMissing("ImageFiles"),    NodeMissing("ExternalTools"),
                                     NodeMissing("ExePath")};

// Code 1002 stands for an element that is missing or a layer that isn't supported, 1011 for a bad
// value. A bad Purpose is quoted at the start of its detail, so with an empty one the text begins
// with a blank. The three condition rows expect an empty detail because their explanation goes
// into the warnings instead.
INSTANTIATE_TEST_SUITE_P(
    Files, FatalLoad,
    testing::Values(
        FatalCase{"root_other.config", 1002, k1002, kMissingNodes[0].c_str()},
        FatalCase{"no_connection.config", 1002, k1002, kMissingNodes[1].c_str()},
        FatalCase{"no_purpose.config", 1002, k1002, kMissingNodes[2].c_str()},
        FatalCase{"no_properties.config", 1002, k1002, kMissingNodes[3].c_str()},
        FatalCase{"no_classification.config", 1002, k1002, kMissingNodes[4].c_str()},
        FatalCase{"no_reflash.config", 1002, k1002, kMissingNodes[5].c_str()},
        FatalCase{"no_options.config", 1002, k1002, kMissingNodes[6].c_str()},
        FatalCase{"no_protocol.config", 1002, k1002, kMissingNodes[7].c_str()},
        FatalCase{"i2c_no_i2c.config", 1002, k1002, kMissingNodes[8].c_str()},
        FatalCase{"i2c_no_power.config", 1002, k1002, kMissingNodes[9].c_str()},
        FatalCase{"i2c_bad_data_layer.config", 1002, k1002,
                  "Neither 'RMI' nor 'HID' of data layer for physical layer 'I2C' can be found in the config xml "
                  "file"},
        FatalCase{"usb_rmi.config", 1002, k1002,
                  "Data layer 'HID' can't be found for physical layer 'USB' in the config xml file"},
        FatalCase{"bad_physical_layer.config", 1002, k1002,
                  "Neither 'I2C' nor 'USB' of physical layer can't be found in the config xml file"},
        FatalCase{"bad_purpose.config", 1011, k1011, "displayinfo is not a valid 'Purpose' node"},
        FatalCase{"empty_purpose.config", 1011, k1011, " is not a valid 'Purpose' node"},
        FatalCase{"no_exename.config", 1002, k1002, kMissingNodes[10].c_str()},
        FatalCase{"no_imagefiles.config", 1002, k1002, kMissingNodes[11].c_str()},
        FatalCase{"no_externaltools.config", 1002, k1002, kMissingNodes[12].c_str()},
        FatalCase{"tool_no_exepath.config", 1002, k1002, kMissingNodes[13].c_str()},
        FatalCase{"condition_no_value.config", 1011, k1011, ""},
        FatalCase{"condition_no_checkfor.config", 1011, k1011, ""},
        FatalCase{"bytes_condition_no_value.config", 1011, k1011, ""}));

// A plain TEST doesn't use the class FatalLoad as its fixture, so GetParam() isn't available here.
// The parameterised tests run under the name "Files/FatalLoad" and don't clash with this suite.
TEST(FatalLoad, ParseErrorsNamePathStatusAndOffset) {
    struct {
        const char* file;
        const char* status;
        // Tied to the exact bytes of the fixture: an edit before the mismatched tag in
        // malformed.config moves the 26. An empty or absent file reports 0.
        const char* offset;
    } cases[] = {
        {"malformed.config", "Start-end tags mismatch", "26"},
        {"empty.config", "No document element found", "0"},
        {"does_not_exist.config", "File was not found", "0"},
    };
    for (const auto& expected : cases) {
        Loaded loaded(expected.file);
        EXPECT_EQ(loaded.result.code, 1001) << expected.file;
        EXPECT_STREQ(loaded.result.message, k1001);
        EXPECT_EQ(loaded.config.errorDetail, "\"" + FixturePath(expected.file) + "\" is parsed with error: " +
                                                 expected.status + " (offset " + expected.offset + ")");
    }
}

TEST(FatalLoad, AFolderOrAFifoIsAFormatErrorWithItsReasonNeverAWait) {
    testsupport::TempFolder folder("quorin-config-input");
    // Nothing opens the other end of this FIFO, so a load that simply opened it for reading would
    // never return.
    const std::string fifo = folder.path() + "/quorin.config";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {{folder.path(), "is a folder"}, {fifo, "is not a regular file"}};
    for (const auto& c : cases) {
        Configuration config;
        const Result result = config.Load(c.path.c_str());
        EXPECT_EQ(result.code, 1001) << c.path;
        // Shares code 1001 with the parse errors but has its own wording, "can't be read". A file
        // that doesn't exist takes the other form, "is parsed with error", as the test above
        // shows.
        EXPECT_EQ(config.errorDetail, "\"" + c.path + "\" can't be read: " + c.reason);
    }
}

TEST(FatalLoad, NullPathIsANullPointer) {
    Configuration config;
    const Result result = config.Load(nullptr);
    EXPECT_EQ(result.code, 1);
    EXPECT_STREQ(result.message, "nullPointer");
    // The null pointer is refused before a path is recorded, unlike the failures above, which keep
    // theirs.
    EXPECT_TRUE(config.path.empty());
}

TEST(FatalLoad, WhatWasReadBeforeTheFailureStays) {
    // The first tool was added, the bad second one ends loading, the third is never read.
    Loaded tools("tool_no_exepath.config");
    // Ends the test if the load went differently, since the checks below only make sense for this
    // failure.
    ASSERT_EQ(tools.result.code, 1002);
    EXPECT_EQ(tools.config.externalTools.Tools().size(), 1u);
    EXPECT_NE(tools.config.externalTools.Find(1), nullptr);
    // The purpose was read before the tools, so it too survives the failure.
    EXPECT_EQ(tools.config.purpose, Configuration::ClassifyDevice);

    // A condition without its value adds its warning; its classifier is kept
    // and the next one is never read.
    Loaded condition("condition_no_value.config");
    ASSERT_EQ(condition.result.code, 1011);
    // The size is asserted before the element is used, because indexing an empty vector is
    // undefined.
    ASSERT_EQ(condition.config.warnings.size(), 1u);
    // A warning starts with the classifier's name and the property's name, joined by a bar, and
    // the rest must match letter for letter.
    EXPECT_EQ(condition.config.warnings[0],
              "First|MoraineID: 'PredefindValue' and 'CheckFor' can't both be found, condition is not set");
    ASSERT_EQ(condition.config.classifiers.size(), 1u);
    EXPECT_EQ(condition.config.classifiers[0]->name, "First");
    // The classifier is added before its conditions are complete, so after this failure it exists
    // without checkers. Code that uses a partly loaded configuration has to expect that.
    EXPECT_TRUE(condition.config.classifiers[0]->checkers.empty());

    // ConfigID is registered as a byte array and MoraineID as an integer, so the same warning is
    // checked for both kinds of value.
    Loaded bytes("bytes_condition_no_value.config");
    ASSERT_EQ(bytes.config.warnings.size(), 1u);
    EXPECT_EQ(bytes.config.warnings[0],
              "C|ConfigID: 'PredefindValue' and 'CheckFor' can't both be found, condition is not set");

    // The protocol is only replaced by a good Connection.
    Loaded layer("usb_rmi.config");
    // The pointer can be followed even after a failed load: it refers to a NullProtocol that
    // reports itself as not supported.
    EXPECT_FALSE(layer.config.protocol->supported);
    EXPECT_NE(dynamic_cast<commonlib::NullProtocol*>(layer.config.protocol.get()), nullptr);
}

}  // namespace
