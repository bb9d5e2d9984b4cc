// The slots that run commands, the error wall around every slot, and the
// values, message and version slots.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "binding/standin_fixture.h"
#include "interface/fake_image.h"
#include "rovindel/interface/rovindel_object.h"

namespace rovindel::test {
namespace interface_commands_test {

class CommandsTest : public StandinTest {
  protected:
    // Replaces the whole engine, so options set before this call are lost. The library folder
    // belongs to the engine and has to be set again on the new one.
    void UseFakeImage() {
        engine_ = std::make_unique<CRovindel>(std::make_unique<FakeImage>(&image_));
        engine_->flash().libraryFolder = StandinFolder("full");
    }
    FakeImageState image_;
};

TEST_F(CommandsTest, TheConstructorHandsTheErrorContextToTheImage) {
    UseFakeImage();
    // Compares addresses: image and engine share one error context rather than a copy.
    EXPECT_EQ(image_.context, &engine_->errors());
}

TEST_F(CommandsTest, CommandsOpenTheEngineAndHandTheSourceToTheImage) {
    UseFakeImage();
    // The stand-in library's module answers zeros: no PDT, so no F01.
    EXPECT_EQ(engine_->FlashFirmware("/images/a.img"), 53u);
    // The command failed with 53, yet the engine stays open, and the file name had reached the
    // image before the scan failed.
    EXPECT_TRUE(engine_->flash().initialized());
    EXPECT_EQ(image_.fileName, "/images/a.img");
    EXPECT_STREQ(engine_->GetErrorMessage(53), "Bootloader F01 page description table not found.\n");
    EXPECT_EQ(engine_->ReadModuleInformation(), 53u);
    // The text "5120" travels through the same SetFileName call as a path does; the source type 1
    // is handed over beside it.
    EXPECT_EQ(engine_->LockdownCommand("5120", 1), 53u);
    EXPECT_EQ(image_.sourceType, 1);
    EXPECT_EQ(image_.fileName, "5120");
}

TEST_F(CommandsTest, BadArgumentsAreRefusedBeforeTheDeviceIsOpened) {
    UseFakeImage();
    EXPECT_EQ(engine_->FlashFirmware(nullptr), 3u);
    // Source type 2 is out of range, while 0 and 1 are taken by other tests here.
    EXPECT_EQ(engine_->FlashFirmwareCommand("a.img", 2), 3u);
    EXPECT_EQ(engine_->WriteConfigurationReadFromData(nullptr, 4), 3u);
    const unsigned char data[4] = {};
    EXPECT_EQ(engine_->WriteConfigurationReadFromData(data, 0), 3u);
    EXPECT_EQ(engine_->WriteConfigurationLockdownFromData(data, 4, nullptr, 4), 3u);
    EXPECT_EQ(engine_->QuerySensorID(1, 1, nullptr), 3u);
    unsigned char buffer[4];
    EXPECT_EQ(engine_->ReadConfigurationBlock(buffer, -1), 3u);
    EXPECT_EQ(engine_->WriteSelectedConfigurationReadFromData(nullptr, 4, 0), 3u);
    EXPECT_EQ(engine_->FlashGuestCodeByType("g.img", 7), 3u);
    EXPECT_EQ(engine_->ConvertHexToBaseImage("a.hex", nullptr, "out.img"), 3u);
    EXPECT_STREQ(engine_->GetErrorMessage(3), "Invalid parameter value\n");
    // Together these two checks prove the order: arguments are checked before the library gets its
    // first call. A check made after opening would still return 3 but leave the engine
    // initialized.
    EXPECT_FALSE(engine_->flash().initialized());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CommandsTest, EveryCommandSlotOpensTheEngineFirst) {
    UseFakeImage();
    const unsigned char data[4] = {};
    unsigned char buffer[4];
    unsigned id = 0;
    // Each entry pairs a name for failure output with a call whose arguments are valid, so a 53
    // can only come from the device side. The lambdas capture data, buffer and id by reference, so
    // these must live as long as the table.
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> slots = {
        {"ReadConfigurationWriteToFile", [&] { return engine_->ReadConfigurationWriteToFile("c.bin"); }},
        {"WriteConfigurationReadFromFile", [&] { return engine_->WriteConfigurationReadFromFile("a.img"); }},
        {"PerformCrcValidation", [&] { return engine_->PerformCrcValidation("a.img"); }},
        {"WriteConfigurationReadFromData", [&] { return engine_->WriteConfigurationReadFromData(data, 4); }},
        {"WriteConfigurationLockdownFromData",
         [&] { return engine_->WriteConfigurationLockdownFromData(data, 4, data, 4); }},
        {"QuerySensorID", [&] { return engine_->QuerySensorID(0xF, 0x3, &id); }},
        {"ReadConfigurationBlock", [&] { return engine_->ReadConfigurationBlock(buffer, 4); }},
        {"WriteSelectedConfigurationReadFromData",
         [&] { return engine_->WriteSelectedConfigurationReadFromData(data, 4, 1); }},
        {"FlashGuestCodeByType", [&] { return engine_->FlashGuestCodeByType("g.img", 0); }},
    };
    // The stand-in module answers zeros: every command reaches the PDT scan and finds no F01.
    for (const auto& [name, run] : slots) {
        // Closes the engine before each command. Without this, the first command's opening would
        // make initialized() true for all the later ones. The first round closes an engine that
        // was never opened, which also has to return 0.
        ASSERT_EQ(engine_->Uninitialize(), 0u);
        EXPECT_EQ(run(), 53u) << name;
        EXPECT_TRUE(engine_->flash().initialized()) << name;
        EXPECT_STREQ(engine_->GetErrorMessage(53), "Bootloader F01 page description table not found.\n") << name;
    }
}

TEST_F(CommandsTest, ACommandFailsWithTheOpeningError) {
    UseFakeImage();
    engine_->flash().libraryFolder = StandinFolder("no_such_variant");
    // The opening error comes back unchanged: 38 from the missing library, not the 53 that the
    // scan would give.
    EXPECT_EQ(engine_->FlashFirmwareCommand("a.img", 0), 38u);
    EXPECT_STREQ(engine_->GetErrorMessage(38), "The TplxApi.dll library was not found.\n");
}

TEST_F(CommandsTest, ReadOnlyCommandsKeepTheModeOnlyForThemselves) {
    UseFakeImage();
    engine_->ReadModuleInformation();
    EXPECT_TRUE(engine_->flash().settings.keepMode);
    // A flashing command takes keepMode from the exit-after-reset option, not from the read before
    // it: false here, and true once the option is set below.
    engine_->FlashFirmware("a.img");
    EXPECT_FALSE(engine_->flash().settings.keepMode);
    ASSERT_EQ(engine_->SetOptionAsBool(ROVINDEL_OPTIONS_EXIT_AFTER_RESET, true), 0u);
    engine_->FlashFirmware("a.img");
    EXPECT_TRUE(engine_->flash().settings.keepMode);
}

TEST_F(CommandsTest, AnythingButAnEngineErrorBecomes65NamingTheSlot) {
    UseFakeImage();
    // From here on SetLocale and ConvertHexFileToBaseImage of the double throw a
    // std::runtime_error. It must not leave a slot, since the host may be plain C.
    image_.throwOnUse = true;
    // The text names SetOption although SetOptionAsInt was called, so the name in the message is
    // not always the method's exact name.
    EXPECT_EQ(engine_->SetOptionAsInt(ROVINDEL_OPTIONS_LOCALE, 1), 65u);
    EXPECT_STREQ(engine_->GetErrorMessage(65), "Unknown Reflash exception while doing CRovindel::SetOption\n");
    EXPECT_EQ(engine_->ConvertHexToBaseImage("a.hex", "g.bin", "out.img"), 65u);
    EXPECT_STREQ(engine_->GetErrorMessage(65),
                 "Unknown Reflash exception while doing CRovindel::ConvertHexToBaseImage\n");
}

TEST_F(CommandsTest, ValuesBeforeModuleInformationAre72AndGetValueIsAlways3) {
    unsigned char byte = 0;
    bool flag = false;
    unsigned value = 0;
    EXPECT_EQ(engine_->GetValueAsUchar(ROVINDEL_VALUE_DEVICE_STATUS, 0, &byte), 72u);
    EXPECT_EQ(engine_->GetValueAsUcharOfArray(ROVINDEL_VALUE_PRODUCT_ID, 0, 0, &byte), 72u);
    EXPECT_EQ(engine_->GetValueAsBool(ROVINDEL_VALUE_IN_BOOTLOADER, 0, &flag), 72u);
    EXPECT_EQ(engine_->GetValueAsUint(ROVINDEL_VALUE_BUILD_NUMBER, 0, &value), 72u);
    EXPECT_STREQ(engine_->GetErrorMessage(72), "Unable to get value before read Module information\n");
    // A null output pointer gives 3 even though no module information was read, so the pointer
    // check comes before the 72.
    EXPECT_EQ(engine_->GetValueAsUint(ROVINDEL_VALUE_BUILD_NUMBER, 0, nullptr), 3u);
    std::vector<unsigned char> list{1, 2};
    // The list goes in with two entries and comes out with two: a refused call leaves it alone.
    EXPECT_EQ(engine_->GetValue(ROVINDEL_VALUE_PUBLIC_FUNCTIONS, 0, &list), 3u);
    EXPECT_EQ(list.size(), 2u);
    // Count and data start with values other than 0 and null, so the checks below show that the
    // flat function resets both even when it fails.
    int count = 9;
    unsigned char* data = &byte;
    EXPECT_EQ(Rovindel_GetValueAsFunctionList(engine_.get(), ROVINDEL_VALUE_PUBLIC_FUNCTIONS, 0, &count, &data), 3u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(data, nullptr);
}

TEST_F(CommandsTest, ErrorMessagesStayUntilTheNextErrorAndMarkMismatches) {
    EXPECT_STREQ(engine_->GetErrorMessage(0), "");
    EXPECT_EQ(engine_->SetOptionAsBool(99, true), 7u);
    EXPECT_STREQ(engine_->GetErrorMessage(7), "Option is unsupported\n");
    // Reading a message doesn't use it up.
    EXPECT_STREQ(engine_->GetErrorMessage(7), "Option is unsupported\n");
    // The last error is 7, so asking for 3 returns the text of 7 behind a line saying that the
    // codes don't match.
    EXPECT_STREQ(engine_->GetErrorMessage(3), "Unmatched error code\nOption is unsupported\n");
    EXPECT_EQ(engine_->SetOptionAsInt(VOLTAGE_BSR, 999), 3u);
    // The new error replaced the record of 7 instead of being added to it.
    EXPECT_EQ(engine_->errors().records.size(), 1u);
    EXPECT_STREQ(engine_->GetErrorMessage(3), "Invalid parameter value\n");
}

TEST_F(CommandsTest, VersionOfAProgramWithoutAStampIs67) {
    // This test program links the engine statically and carries no version stamp.
    VersionInfo version{};
    EXPECT_EQ(engine_->GetVersionInfo(&version), 67u);
    EXPECT_STREQ(engine_->GetErrorMessage(67), "Error code:61\n");
    // The null check comes before the search for a stamp; otherwise this would be 67 as well.
    EXPECT_EQ(engine_->GetVersionInfo(nullptr), 3u);
}

TEST_F(CommandsTest, DestroyingAnOpenEngineLetsTheDeviceGoWithoutPoweringOff) {
    ASSERT_EQ(engine_->Initialize(), 0u);
    // Destroys the engine without an Uninitialize call, so the destructor alone has to give the
    // device back.
    engine_.reset();
    EXPECT_TRUE(Called("Tplx_Destroy ours"));
    EXPECT_FALSE(Called("Tplx_PowerOff 0"));
}

TEST(RovindelCreateTest, CreationAndDestructionRules) {
    // Must start as null, because Rovindel_Create refuses a pointer that already holds something.
    RovindelInterface* engine = nullptr;
    EXPECT_EQ(Rovindel_Create(nullptr, 1), 3u);
    EXPECT_EQ(Rovindel_Create(&engine, 0), 3u);
    EXPECT_EQ(engine, nullptr);
    ASSERT_EQ(Rovindel_Create(&engine, 1), 0u);
    ASSERT_NE(engine, nullptr);
    RovindelInterface* kept = engine;
    // A second creation into the same variable returns 3 and leaves the pointer as it was, so the
    // first engine can't be lost by overwriting it.
    EXPECT_EQ(Rovindel_Create(&engine, 1), 3u);
    EXPECT_EQ(engine, kept);
    EXPECT_EQ(Rovindel_SetOptionAsBool(engine, REPRORT_PROGRESS, 0x100), 0u);  // low byte 0: false
    // The default is true, so false here proves that the option was taken.
    EXPECT_FALSE(static_cast<CRovindel*>(engine)->flash().settings.reportProgress);
    EXPECT_EQ(Rovindel_Destroy(engine), 0u);
    // Null engines are answered differently by each function: 6 from destroy, a null text from the
    // message call and 2 from initialize. Callers can't test for one common code.
    EXPECT_EQ(Rovindel_Destroy(nullptr), 6u);
    EXPECT_EQ(Rovindel_GetErrorMessage(nullptr, 0), nullptr);
    EXPECT_EQ(Rovindel_Initialize(nullptr), 2u);
}

}  // namespace
}  // namespace rovindel::test
