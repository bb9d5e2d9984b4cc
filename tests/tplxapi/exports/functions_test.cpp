// The flat exports of libTplxApi.so, read from the file's dynamic symbol table:
// every documented name is there, spelt exactly, and nothing else carries the
// flat prefixes.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/elf_exports.h"

namespace functions_test {

using orvane::test::Difference;
using orvane::test::DynamicExports;
using orvane::test::ExportKind;
using orvane::test::Join;
using orvane::test::ReadFileBytes;

// Checks the library's flat interface by comparing sets of names from three sources: the two
// tables below, the dynamic symbol table of the built library, and the declarations in the public
// headers. The fixture reads the library afresh for each of its tests and keeps the names with a
// flat prefix, and the tests then take differences in each direction. Adding or removing a
// function therefore means changing the header, the matching table and the expected table size
// together. The last test turns to the symbol reader itself and feeds it input it must refuse.
const std::string kLibraryPath = std::string(ORVANE_BIN_DIR) + "/libTplxApi.so";

// The flat table of the interface (94 functions).
const std::set<std::string> kFlatTable = {
    "Tplx_Initialize",
    "Tplx_CreateByTplxType",
    "Tplx_CreateByDescriptor",
    "Tplx_CreateBySerialNumber",
    "Tplx_CreateFromStream",
    "Tplx_Destroy",
    "Tplx_Uninitialize",
    "Tplx_Connect",
    "Tplx_Disconnect",
    "Tplx_IsConnected",
    "Tplx_Identify",
    "Tplx_GetControllerInfo",
    "Tplx_GetControllerInfoEx",
    "Tplx_GetLastErrorMsgString",
    "Tplx_SetControllerOptionAsString",
    "Tplx_SetControllerOptionAsUInteger32",
    "Tplx_SetTargetOptionAsString",
    "Tplx_SetTargetOptionAsUInteger32",
    "Tplx_GetTargetOptionAsString",
    "Tplx_GetTargetOptionAsUInteger32",
    "Tplx_SetStreamOption",
    "Tplx_SetStreamIntOption",
    "Tplx_ConfigDebugServerOverI2C",
    "Tplx_ConfigI2CReg",
    "Tplx_ConfigI2CRegEx",
    "Tplx_ConfigI2CRegEx2",
    "Tplx_ConfigHidOverI2C",
    "Tplx_ConfigRmiOverSMBus",
    "Tplx_ConfigRmiOverSMBusHostAddress",
    "Tplx_ConfigRmiNative",
    "Tplx_ConfigSpiRmi",
    "Tplx_ConfigPs2",
    "Tplx_ConfigRmiOverPs2",
    "Tplx_ConfigAcw",
    "Tplx_ConfigMep3W",
    "Tplx_ConfigMepI2CSlaveOnly",
    "Tplx_Deconfig",
    "Tplx_PowerOnVoltage",
    "Tplx_PowerOnEx",
    "Tplx_PowerOn",
    "Tplx_PowerOff",
    "Tplx_ReadDeviceVoltage",
    "Tplx_ReadDeviceCurrent",
    "Tplx_ReadDeviceLedCurrent",
    "Tplx_ReadDeviceAttnPeriod",
    "Tplx_MeasureAttentionPeriod",
    "Tplx_PulseResetPin",
    "Tplx_Calibrate",
    "Tplx_WriteRegister",
    "Tplx_WriteRegister8Data",
    "Tplx_WriteRegister16Data",
    "Tplx_WriteRegister8DataAddressMode",
    "Tplx_WriteRegister16DataAddressMode",
    "Tplx_ReadRegister",
    "Tplx_ReadRegister8Data",
    "Tplx_ReadRegister16Data",
    "Tplx_ReadRegister8DataAddressMode",
    "Tplx_ReadRegister16DataAddressMode",
    "Tplx_ReadRegister8DataByType",
    "Tplx_RmiTransactionNew",
    "Tplx_RmiTransactionNewEx",
    "Tplx_RmiTransactionDelete",
    "Tplx_RmiTransactionRead2",
    "Tplx_RmiTransactionRead",
    "Tplx_RmiTransactionWrite2",
    "Tplx_RmiTransactionWrite",
    "Tplx_RmiTransactionWaitOn",
    "Tplx_RmiTransactionSetWaitOnTimeout",
    "Tplx_RmiTransactionExecute",
    "Tplx_SetLineCallback",
    "Tplx_SetFreshDataIntCallback",
    "Tplx_Packet_SetRxCallbackCdecl",
    "Tplx_Packet_SetRxCallbackStdcall",
    "Tplx_Packet_Read",
    "Tplx_Packet_Write",
    "Tplx_Packet_Tx",
    "Tplx_Packet_Write_Encode_Parity_Error",
    "Tplx_Ps2_Inhibit",
    "Tplx_AttentionListener_Initialize",
    "Tplx_AttentionListener_Wait",
    "Tplx_AttentionListener_Read",
    "Tplx_WriteCommandReadResponse",
    "Tplx_GpioConfigure",
    "Tplx_GpioRead",
    "Tplx_GpioWrite",
    "Tplx_StartProgramController",
    "Tplx_CancelProgramController",
    "Tplx_GetProgramControllerError",
    "Tplx_GetDllVersion",
    "Tplx_GetDllVersionEx",
    "Tplx_GetDriverVersion",
    "Tplx_GetDriverFileVersion",
    "Tplx_GetDriverInfoEx",
    "Tplx_GetDriverInfo",
    "Tplx_GetModuleLocation",
};

// Descriptors, lists, listeners, streams and controllers.
const std::set<std::string> kEnumerationTable = {
    "TplxControllerDescriptorList_Create",
    "TplxControllerDescriptorList_Destroy",
    "TplxControllerDescriptorList_GetCount",
    "TplxControllerDescriptorList_GetItem",
    "TplxControllerDescriptorList_Populate",
    "TplxControllerDescriptor_GetValue",
    "TplxControllerDescriptor_GetValueAsInt",
    "TplxControllerDescriptor_GetValueAsString",
    "TplxControllerDescriptor_GetValueAsUint",
    "TplxController_CreateByDescriptor",
    "TplxController_CreateBySerialNumber",
    "TplxController_CreateByTplxType",
    "TplxController_Destroy",
    "TplxController_ListCreate",
    "TplxController_ListDestroy",
    "TplxController_RegisterListener",
    "TplxController_RegisterListenerWindow",
    "TplxController_RegisterStdListener",
    "TplxController_UnregisterListener",
    "TplxController_UnregisterListenerByContext",
    "TplxController_UnregisterListenerWindow",
    "TplxController_UnregisterStdListener",
    "TplxStream_CreateByDescriptor",
    "TplxStream_CreateByDescriptorInterface",
    "TplxStream_CreateBySerialNumber",
    "TplxStream_CreateByTplxType",
    "TplxStream_Destroy",
    "TplxStream_IsSupported",
};

// "TplxController" has no trailing underscore on purpose of matching: it takes in
// TplxController_Destroy as well as TplxControllerDescriptor_GetValue and
// TplxControllerDescriptorList_Create. Names such as TplxBrindle_CreateByTplxType match none of
// the three prefixes and stay out of these comparisons.
bool HasFlatPrefix(const std::string& name) {
    return name.starts_with("Tplx_") || name.starts_with("TplxController") || name.starts_with("TplxStream_");
}

// Names declared with an export marker in a public header.
std::set<std::string> DeclaredExports(const std::string& header, const std::string& marker) {
    // A header that cannot be opened gives an empty text and so an empty set, which then fails the
    // comparison with its table.
    std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/include/tplx/" + header);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The marker is pasted in as part of the pattern, so it must hold no regex special characters.
    // The name must be followed by an opening parenthesis: in "TPLX_EXPORT TplxHandle
    // Tplx_Initialize(" the type TplxHandle is passed over and Tplx_Initialize is captured.
    const std::regex declaration(marker + R"([^;(]*?\b(Tplx\w+)\s*\()");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator();
         ++it) {
        // Group 1 is the bare function name. A function declared twice still counts once, since
        // the names go into a set.
        names.insert((*it)[1].str());
    }
    return names;
}

// Gives each test the library's exported function names that carry a flat prefix. The assertions
// in SetUp are fatal, so with an unreadable library the test body does not run and no comparison
// is made against an empty set.
class ExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<uint8_t> image = ReadFileBytes(kLibraryPath);
        ASSERT_FALSE(image.empty()) << "cannot read " << kLibraryPath;
        auto names = DynamicExports(image, ExportKind::kFunctions);
        ASSERT_TRUE(names.has_value()) << kLibraryPath << " has no readable dynamic symbol table";
        for (const auto& name : *names) {
            if (HasFlatPrefix(name)) flat_.insert(name);
        }
    }
    // Filled by SetUp; googletest builds a new fixture object for each test, so nothing carries
    // over between them.
    std::set<std::string> flat_;
};

// The documented 94 and the module location the programs name their module locks after.
TEST(ExportsTableTest, FlatTableHasItsNinetyFiveNames) {
    // A set drops repeated entries, so a name listed twice in a table brings its size below the
    // expected number and fails here.
    EXPECT_EQ(kFlatTable.size(), 95u);
    EXPECT_EQ(kEnumerationTable.size(), 28u);
}

// Difference keeps what is in its first argument and not in its second, so the result here is the
// table names the library does not export.
TEST_F(ExportsTest, NoDocumentedNameIsMissing) {
    std::set<std::string> expected = kFlatTable;
    expected.insert(kEnumerationTable.begin(), kEnumerationTable.end());
    EXPECT_EQ(Difference(expected, flat_), std::set<std::string>{})
        << "missing: " << Join(Difference(expected, flat_));
}

// The same comparison the other way round. A misspelt export shows up here under its wrong
// spelling, and in the test above as the correct name missing.
TEST_F(ExportsTest, NoUndocumentedOrMisspeltName) {
    std::set<std::string> expected = kFlatTable;
    expected.insert(kEnumerationTable.begin(), kEnumerationTable.end());
    EXPECT_EQ(Difference(flat_, expected), std::set<std::string>{})
        << "extra: " << Join(Difference(flat_, expected));
}

// Ties the headers to the tables, and through the two tests above to the library. Each header has
// its own export marker, so each is compared with its own table and a function declared in the
// wrong header fails.
TEST_F(ExportsTest, PublicHeadersDeclareExactlyTheExports) {
    const std::set<std::string> api = DeclaredExports("tplx_api.h", "TPLX_EXPORT");
    const std::set<std::string> enumeration = DeclaredExports("tplx_descriptor.h", "TPLX_DESCRIPTOR_API");
    EXPECT_EQ(api, kFlatTable) << "header only: " << Join(Difference(api, kFlatTable))
                               << "; table only: " << Join(Difference(kFlatTable, api));
    // The message lists just the names that are in the header alone; for a name in the table
    // alone, look at the two sets googletest prints.
    EXPECT_EQ(enumeration, kEnumerationTable)
        << "header only: " << Join(Difference(enumeration, kEnumerationTable));
}

TEST(ExportsReaderTest, RefusesWhatIsNotAnElfFile) {
    // 0x7F is the first byte of the ELF magic, but the next must be 'E', so this input agrees with
    // a real file in its first byte and no further.
    const std::vector<uint8_t> garbage(200, 0x7F);
    EXPECT_FALSE(DynamicExports(garbage).has_value());
    std::vector<uint8_t> truncated = ReadFileBytes(kLibraryPath);
    // Makes sure that the resize below cuts the file. A shorter file, or an empty one after a
    // failed read, would be padded with zeros instead.
    ASSERT_GT(truncated.size(), 64u);
    // What is left begins like a genuine library, magic included, but the contents its header
    // refers to are gone. The reader has to notice this and return no value.
    truncated.resize(64);
    EXPECT_FALSE(DynamicExports(truncated).has_value());
}

}  // namespace
