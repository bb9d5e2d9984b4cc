/*
 * Checks the settings objects on their own, without loading a file: first the values a new
 * Configuration starts with, then the rules for adding entries to the image, tool and option
 * lists. The loader tests rely on both, because a refused value leaves the default and a repeated
 * key leaves the first entry.
 */
#include <gtest/gtest.h>

#include "quorin/config/configuration.h"

namespace config_settings_test {

TEST(Settings, NewConfigurationHoldsTheDefaults) {
    Configuration config;
    // The comparison keywords are stored in lower case, and this spelling is the one conditions
    // are measured against.
    EXPECT_EQ(config.equalTo, "equalto");
    EXPECT_EQ(config.notEqualTo, "notequalto");
    EXPECT_EQ(config.greaterThan, "greaterthan");
    EXPECT_EQ(config.lessThan, "lessthan");
    EXPECT_TRUE(config.path.empty());
    EXPECT_TRUE(config.errorDetail.empty());
    EXPECT_TRUE(config.warnings.empty());
    EXPECT_EQ(config.purpose, Configuration::DisplayInfo);
    ASSERT_NE(dynamic_cast<commonlib::NullProtocol*>(config.protocol.get()), nullptr);
    EXPECT_FALSE(config.protocol->supported);
    EXPECT_TRUE(config.reflash.program.empty());
    EXPECT_TRUE(config.reflash.parameter.empty());
    EXPECT_EQ(config.reflash.timeoutSeconds, 120);
    EXPECT_EQ(config.reflash.update, ReflashSettings::UpdateFirmware);
    EXPECT_EQ(config.reflash.retryCount, 1);
    EXPECT_TRUE(config.reflash.imageFiles.empty());
    EXPECT_TRUE(config.externalTools.Tools().empty());
    EXPECT_FALSE(config.outputFile.enabled);
    EXPECT_FALSE(config.log.enabled);
    EXPECT_EQ(config.log.minLevel, 0);
    EXPECT_FALSE(config.log.usePrefix);
    EXPECT_TRUE(config.options.Entries().empty());
    EXPECT_TRUE(config.properties.empty());
    EXPECT_TRUE(config.classifiers.empty());
}

// Each adder reports through its bool whether the entry was stored, and a refused call changes
// nothing.
TEST(Settings, AddersKeepTheFirstEntryAndRefuseMissingTexts) {
    ReflashSettings reflash;
    EXPECT_TRUE(reflash.AddImageFile(1, "a.img"));
    EXPECT_FALSE(reflash.AddImageFile(1, "b.img"));
    // Null means a missing text and is refused, so ID 2 stays unknown afterwards.
    EXPECT_FALSE(reflash.AddImageFile(2, nullptr));
    EXPECT_EQ(*reflash.FindImageFile(1), "a.img");
    EXPECT_EQ(reflash.FindImageFile(2), nullptr);

    quorin::ExternalToolList tools;
    EXPECT_TRUE(tools.Add(4, "tool", "-a", 30, true));
    EXPECT_FALSE(tools.Add(4, "other", "", 120, false));
    // A refused duplicate leaves path and timeout alone: 30 seconds from the first call give 30000
    // milliseconds, not the 120000 of the second.
    EXPECT_EQ(tools.Find(4)->path, "tool");
    EXPECT_EQ(tools.Find(4)->TimeoutMilliseconds(), 30000);
    EXPECT_EQ(tools.Find(5), nullptr);

    OptionList options;
    // Upper case is accepted for a boolean value, whereas keys are matched with their case.
    EXPECT_TRUE(options.Add("Key", "TRUE"));
    EXPECT_FALSE(options.Add("Key", "false"));
    EXPECT_FALSE(options.Add(nullptr, "x"));
    EXPECT_FALSE(options.Add("Other", nullptr));
    EXPECT_TRUE(options.Boolean("Key"));
    EXPECT_FALSE(options.Boolean("Missing"));
    EXPECT_EQ(options.Value("Other"), nullptr);
}

}  // namespace
