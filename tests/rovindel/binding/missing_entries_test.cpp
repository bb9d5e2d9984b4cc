// A library or an entry a protocol needs that is missing is an engine error
// with its text, and leaves nothing bound.
#include <string>

#include "binding/standin_fixture.h"

namespace rovindel::test {
namespace missing_entries_test {

struct MissingCase {
    const char* variant;
    int protocol;
    bool serial;
    uint32_t code;
    const char* text;
};

// Texts are compared to the last character, newline included, and don't always name the entry that
// is absent: without Tplx_ConfigI2CRegEx2 the message speaks of Tplx_ConfigI2CReg, and protocol 9
// still reports TplxApi.dll as not found. Some variants appear under two protocols, such as
// Tplx_ConfigSpiRmi with 2 and 4, because both need the entry.
const MissingCase kMissingCases[] = {
    {"no_such_variant", 1, false, 38, "The TplxApi.dll library was not found.\n"},
    {"no_such_variant", 9, false, 38, "The TplxApi.dll library was not found.\n"},
    {"no_Tplx_CreateBySerialNumber", 1, true, 42,
     "Unable to load \"Tplx_CreateBySerialNumber\" function. Do you have the expected version of the "
     "TplxApi.dll?\n"},
    {"no_Tplx_Initialize", 1, false, 41,
     "Unable to load \"Tplx_Initialize\" function. Do you have the expected version of the TplxApi.dll?\n"},
    {"no_Tplx_PowerOnVoltage", 1, false, 40,
     "Unable to load \"Tplx_PowerOnVoltage\" function. Do you have the expected version of the TplxApi.dll?\n"},
    {"no_Tplx_PowerOff", 1, false, 39,
     "Unable to load \"Tplx_PowerOff\" function. Do you have the expected version of the TplxApi.dll?\n"},
    {"no_Tplx_WriteRegister8Data", 1, false, 44, "Unable to load \"Tplx_WriteRegister8DataAddressMode\" function\n"},
    {"no_Tplx_ReadRegister8Data", 2, false, 43, "Unable to load \"Tplx_ReadRegister8DataAddressMode\" function\n"},
    {"no_Tplx_SetLineCallback", 7, false, 46, "Unable to load \"Tplx_SetLineCallback\" function\n"},
    {"no_Tplx_ConfigI2CRegEx2", 1, false, 45, "Unable to load \"Tplx_ConfigI2CReg\" function\n"},
    {"no_Tplx_ConfigI2CRegEx2", 6, false, 45, "Unable to load \"Tplx_ConfigI2CReg\" function\n"},
    {"no_Tplx_ConfigRmiOverSMBus", 6, false, 80, "Unable to load \"Tplx_ConfigRmiOverSMBus\" function\n"},
    {"no_Tplx_SetTargetOptionAsUInteger32", 6, false, 77,
     "Unable to load \"Tplx_SetTargetOptionAsUInteger32\" function\n"},
    {"no_Tplx_SetTargetOptionAsUInteger32", 8, false, 77,
     "Unable to load \"Tplx_SetTargetOptionAsUInteger32\" function\n"},
    {"no_Tplx_ConfigSpiRmi", 2, false, 47, "Unable to load \"Tplx_ConfigSpiRmi\" function\n"},
    {"no_Tplx_ConfigSpiRmi", 4, false, 47, "Unable to load \"Tplx_ConfigSpiRmi\" function\n"},
    {"no_Tplx_ConfigPs2", 3, false, 48, "Unable to load \"Tplx_ConfigPs2\" function\n"},
    {"no_Tplx_Packet_Tx", 3, false, 50, "Unable to load \"Tplx_Packet_Tx\" function\n"},
    {"no_Tplx_Packet_SetRxCallbackCdecl", 3, false, 51, "Unable to load \"Tplx_Packet_SetRxCallbackCdecl\" function\n"},
    {"no_Tplx_ConfigRmiNative", 7, false, 79, "Unable to load \"Tplx_ConfigNative\" function\n"},
    {"no_Tplx_ConfigHidOverI2C", 8, false, 81, "Unable to load \"Tplx_ConfigHidOverI2C\" function\n"},
    {"no_Tplx_ConfigHidOverUsb", 9, false, 82, "Unable to load \"Tplx_ConfigHidOverUsb\" function\n"},
};

class MissingEntryTest : public StandinTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingEntryTest, GivesItsCodeAndTextAndBindsNothing) {
    const MissingCase& c = GetParam();
    UseVariant(c.variant);
    ASSERT_EQ(engine_->SetOptionAsInt(PHYSICAL_PROTOCOL, c.protocol), 0u);
    // Tplx_CreateBySerialNumber is needed only once a serial number is set, so without this the
    // row expecting 42 would initialise normally.
    if (c.serial) {
        ASSERT_EQ(engine_->SetOptionAsInt(SERIAL_NUMBER, 1234), 0u);
    }
    EXPECT_EQ(engine_->Initialize(), c.code);
    // The text is read after the failure has released the library, so it must not depend on the
    // library still being bound.
    EXPECT_STREQ(engine_->GetErrorMessage(static_cast<int>(c.code)), c.text);
    EXPECT_FALSE(engine_->flash().initialized());
    EXPECT_EQ(engine_->flash().library(), nullptr);
    EXPECT_EQ(engine_->flash().handle, nullptr);
    // After a failed Initialize there is nothing to undo, and that counts as success.
    EXPECT_EQ(engine_->Uninitialize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Variants, MissingEntryTest, ::testing::ValuesIn(kMissingCases),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             // Test names must be unique and may hold only letters, digits and
                             // underscores. The variant alone would repeat, so the protocol is
                             // added: no_Tplx_ConfigSpiRmi_protocol2 and
                             // no_Tplx_ConfigSpiRmi_protocol4.
                             return std::string(info.param.variant) + "_protocol" +
                                    std::to_string(info.param.protocol) + (info.param.serial ? "_serial" : "");
                         });

// The counterpart of the table's serial row: the same variant and the default options, but no
// serial number, so the absent entry is no error.
TEST_F(StandinTest, ALibraryWithoutSerialNumberCreationServesWhenNoSerialIsSet) {
    UseVariant("no_Tplx_CreateBySerialNumber");
    EXPECT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    EXPECT_TRUE(engine_->flash().initialized());
}

TEST_F(StandinTest, LumeBackEndWithoutItsEntriesOrRefusingInit) {
    UseVariant("lume_no_delete");
    ASSERT_EQ(engine_->SetOptionAsBool(ROVINDEL_OPTIONS_LUME_CONNECTION, true), 0u);
    // Code 41 is shared with a missing Tplx_Initialize, so only the text tells the causes apart.
    // The Lume texts end without a newline, unlike those in the table.
    EXPECT_EQ(engine_->Initialize(), 41u);
    EXPECT_STREQ(engine_->GetErrorMessage(41), "Can't load the Lume library");

    UseVariant("full");
    ASSERT_EQ(engine_->SetOptionAsBool(ROVINDEL_OPTIONS_LUME_CONNECTION, true), 0u);
    // Here the library has its entries but refuses to start, so the failure comes after loading
    // and the library has to be released again.
    setenv("FAKE_TPLX_LUME_FAILS", "1", 1);
    EXPECT_EQ(engine_->Initialize(), 41u);
    EXPECT_STREQ(engine_->GetErrorMessage(41), "Can't initialize Lume client");
    EXPECT_EQ(engine_->flash().library(), nullptr);
}

}  // namespace
}  // namespace rovindel::test
