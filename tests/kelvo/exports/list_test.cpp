// The names libOrvane.Kelvo.so exports, read from its dynamic symbol table:
// clients test whether a name exists, so the set must be exactly the
// interface's, nothing of the library's inner code and none of the bridge
// library's own functions.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/elf_exports.h"

namespace list_test {

using orvane::test::Difference;
using orvane::test::DynamicExportsOfFile;
using orvane::test::Join;

// The HID library's interface: the bridge library's flat functions less the
// bridge-only ones, plus the HID-only ones and the generic version functions.
const std::set<std::string> kKelvoExports = {
    // Handles, identity, errors, options.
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
    // Bus configuration.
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
    // Power and measurement.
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
    // Registers.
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
    // Transactions.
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
    // Callbacks and unsolicited data.
    "Tplx_SetLineCallback",
    "Tplx_SetFreshDataIntCallback",
    "Tplx_Packet_SetRxCallbackCdecl",
    "Tplx_Packet_SetRxCallbackStdcall",
    "Tplx_Packet_Read",
    "Tplx_Packet_Write",
    "Tplx_Packet_Tx",
    "Tplx_AttentionListener_Initialize",
    "Tplx_AttentionListener_Wait",
    "Tplx_AttentionListener_Read",
    "Tplx_WriteCommandReadResponse",
    // Bridge firmware update, versions, driver.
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
    // Enumeration and descriptors.
    "TplxController_ListCreate",
    "TplxController_ListDestroy",
    "TplxControllerDescriptorList_Create",
    "TplxControllerDescriptorList_Destroy",
    "TplxControllerDescriptorList_GetItem",
    "TplxControllerDescriptorList_GetCount",
    "TplxControllerDescriptorList_Populate",
    "TplxControllerDescriptor_GetValue",
    "TplxControllerDescriptor_GetValueAsUint",
    "TplxControllerDescriptor_GetValueAsInt",
    "TplxControllerDescriptor_GetValueAsString",
    // Listeners, streams and controllers (stubs over HID).
    "TplxController_RegisterListener",
    "TplxController_RegisterListenerWindow",
    "TplxController_UnregisterListener",
    "TplxController_UnregisterListenerByContext",
    "TplxController_UnregisterListenerWindow",
    "TplxStream_IsSupported",
    "TplxStream_CreateByTplxType",
    "TplxStream_CreateByDescriptor",
    "TplxStream_CreateByDescriptorInterface",
    "TplxStream_CreateBySerialNumber",
    "TplxStream_Destroy",
    "TplxController_CreateByTplxType",
    "TplxController_CreateByDescriptor",
    "TplxController_CreateBySerialNumber",
    "TplxController_Destroy",
    // Only in the HID library.
    "Tplx_ConfigHidOverUsb",
    "Tplx_GetControllerInfoHid",
    "HID_RegisterRawInputCallback",
    "HID_UnregisterRawInputCallback",
    "HID_GetParsedRawReportData",
    "HID_GetCollectionCount",
    "HID_GetInputUsageValueCaps",
    "GetDllVersion",
    "GetDllVersionEx",
};

// Functions only the bridge library has.
const std::set<std::string> kBridgeOnly = {
    "Tplx_ConfigDebugServerOverI2C",
    "Tplx_GpioConfigure",
    "Tplx_GpioRead",
    "Tplx_GpioWrite",
    "Tplx_Ps2_Inhibit",
    "Tplx_Packet_Write_Encode_Parity_Error",
    "TplxController_RegisterStdListener",
    "TplxController_UnregisterStdListener",
};

// The comparison runs in both directions because each one catches a different mistake: a listed
// name the library lost, and an exported name nobody listed. A function added to or removed from
// the library must change kKelvoExports in the same step, or this test fails.
TEST(KelvoExportsTest, DynamicSymbolsAreExactlyTheInterface) {
    const auto exported = DynamicExportsOfFile(std::string(ORVANE_BIN_DIR) + "/libOrvane.Kelvo.so");
    // This has to be an ASSERT: the lines below dereference the optional, which is undefined when
    // it holds nothing. An unreadable file thus ends the test here with its own message instead of
    // showing up as a long list of missing names.
    ASSERT_TRUE(exported.has_value()) << "cannot read the library's dynamic symbols";
    // Listed names that the library does not export. Both directions are EXPECTs, so one run
    // reports the missing and the surplus names together, and a renamed function appears once in
    // each list.
    EXPECT_TRUE(Difference(kKelvoExports, *exported).empty())
        << "missing: " << Join(Difference(kKelvoExports, *exported));
    // Exported names that are not listed, such as an inner function left visible. A bridge-only
    // function that slipped in, say Tplx_GpioRead, is reported here too, since kKelvoExports does
    // not hold it.
    EXPECT_TRUE(Difference(*exported, kKelvoExports).empty())
        << "not part of the interface: " << Join(Difference(*exported, kKelvoExports));
}

// Ties the two lists to the bridge library's real exports, so neither can drift from it unnoticed.
// A Tplx function new in both libraries goes into kKelvoExports, one only the bridge has goes into
// kBridgeOnly, and one only the HID library has must also be excluded by name in the loop below.
TEST(KelvoExportsTest, SameFlatNamesAsTheBridgeLibraryLessItsOwn) {
    const auto bridge = DynamicExportsOfFile(std::string(ORVANE_BIN_DIR) + "/libTplxApi.so");
    // The skip returns from the test, so the dereference below is reached only with a value. The
    // HID library's own test fails in the same situation, because there the library is the subject
    // and not just the reference.
    if (!bridge.has_value()) GTEST_SKIP() << "the bridge library is not built";
    std::set<std::string> bridgeFlat;
    for (const auto& name : *bridge) {
        // The capture adapters' functions live in the bridge library alone.
        if (name.rfind("Tplx", 0) == 0 && name.rfind("TplxBrindle_", 0) != 0) bridgeFlat.insert(name);
    }
    // Rebuilds the bridge's flat names from the HID list: take out what only the HID library has,
    // then add what only the bridge has.
    std::set<std::string> expected;
    for (const auto& name : kKelvoExports) {
        // rfind with position 0 can match only at the start, so it is a prefix test. Of the nine
        // names under "Only in the HID library", it drops seven: the five HID_ ones, GetDllVersion
        // and GetDllVersionEx. The other two begin with Tplx and have to be excluded by name.
        // Tplx_GetDllVersion stays, as its prefix is there.
        if (name.rfind("Tplx", 0) == 0 && name != "Tplx_ConfigHidOverUsb" &&
            name != "Tplx_GetControllerInfoHid") {
            expected.insert(name);
        }
    }
    // These names skip the prefix test, so each must begin with Tplx: one that did not would be
    // expected here yet filtered out of bridgeFlat, and the comparison would fail.
    expected.insert(kBridgeOnly.begin(), kBridgeOnly.end());
    // Both sets iterate in sorted order, so equal sets give equal joined texts whatever order the
    // names were inserted in, and a failure prints both lists whole.
    EXPECT_EQ(Join(bridgeFlat), Join(expected));
}

// The reader must answer with no value, not with an empty set, when it cannot parse a file; the
// has_value checks in the tests above rely on that difference.
TEST(KelvoExportsTest, MalformedFilesAreRefused) {
    // Two separate ways to fail: a path that cannot be opened, and below it a file of plain text
    // that is no ELF library.
    EXPECT_FALSE(DynamicExportsOfFile("/nonexistent/libnothing.so").has_value());
    EXPECT_FALSE(DynamicExportsOfFile(std::string(ORVANE_SOURCE_DIR) + "/README.md").has_value());
}

}  // namespace
