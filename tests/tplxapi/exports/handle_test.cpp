// The flat exports as a client binds them from libTplxApi.so: bad handles are
// refused instead of crashing, texts stay within their documented buffers, and
// the functions without a bridge answer defined values.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/flat_library.h"
#include "tplx/tplx_api.h"

namespace handle_test {

using orvane::test::FlatLibrary;

// Calls the flat functions through pointers looked up in the loaded library, with arguments that
// must be refused or that sit at the edge of what is accepted. BIND declares a local pointer with
// the function's own name and header type, so the calls below read like direct ones but go to the
// library under test. The fixture loads the library for each test, and each test binds what it
// needs before calling. Bad handles and transactions come first, then creation, text buffers and
// version queries. Many outputs are filled with a marker beforehand, so that a check can tell a
// written value from an untouched one.
#define BIND(lib, name) auto* name = (lib).Get<decltype(::name)>(#name)

// The two values the tests treat as bad handles: null, and the constant that the traces below call
// "all ones".
const TplxHandle kBadHandles[] = {nullptr, TPLX_INVALID_HANDLE};

// Loads the library for each test. The assertion is fatal, so when loading fails the test body is
// skipped and no function is looked up; dlerror supplies the reason.
class FlatHandleTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(lib_.loaded()) << dlerror(); }
    FlatLibrary lib_{"libTplxApi.so"};
};

// Wraps each function that returns an EError in a lambda without parameters, so that functions of
// very different signatures fit in one table and one loop can call them all. Each must answer
// EErrorInvalidHandle for both bad handles.
TEST_F(FlatHandleTest, EveryFunctionWithAResultRefusesABadHandle) {
    BIND(lib_, Tplx_Connect);
    BIND(lib_, Tplx_Identify);
    BIND(lib_, Tplx_GetControllerInfo);
    BIND(lib_, Tplx_GetControllerInfoEx);
    BIND(lib_, Tplx_SetControllerOptionAsString);
    BIND(lib_, Tplx_SetControllerOptionAsUInteger32);
    BIND(lib_, Tplx_SetTargetOptionAsString);
    BIND(lib_, Tplx_SetTargetOptionAsUInteger32);
    BIND(lib_, Tplx_GetTargetOptionAsString);
    BIND(lib_, Tplx_GetTargetOptionAsUInteger32);
    BIND(lib_, Tplx_SetStreamOption);
    BIND(lib_, Tplx_SetStreamIntOption);
    BIND(lib_, Tplx_ConfigDebugServerOverI2C);
    BIND(lib_, Tplx_ConfigI2CReg);
    BIND(lib_, Tplx_ConfigI2CRegEx);
    BIND(lib_, Tplx_ConfigI2CRegEx2);
    BIND(lib_, Tplx_ConfigHidOverI2C);
    BIND(lib_, Tplx_ConfigRmiOverSMBus);
    BIND(lib_, Tplx_ConfigRmiOverSMBusHostAddress);
    BIND(lib_, Tplx_ConfigRmiNative);
    BIND(lib_, Tplx_ConfigSpiRmi);
    BIND(lib_, Tplx_ConfigPs2);
    BIND(lib_, Tplx_ConfigRmiOverPs2);
    BIND(lib_, Tplx_ConfigAcw);
    BIND(lib_, Tplx_ConfigMep3W);
    BIND(lib_, Tplx_ConfigMepI2CSlaveOnly);
    BIND(lib_, Tplx_Deconfig);
    BIND(lib_, Tplx_PowerOnVoltage);
    BIND(lib_, Tplx_PowerOnEx);
    BIND(lib_, Tplx_PowerOn);
    BIND(lib_, Tplx_PowerOff);
    BIND(lib_, Tplx_ReadDeviceVoltage);
    BIND(lib_, Tplx_ReadDeviceCurrent);
    BIND(lib_, Tplx_ReadDeviceLedCurrent);
    BIND(lib_, Tplx_ReadDeviceAttnPeriod);
    BIND(lib_, Tplx_MeasureAttentionPeriod);
    BIND(lib_, Tplx_PulseResetPin);
    BIND(lib_, Tplx_Calibrate);
    BIND(lib_, Tplx_WriteRegister);
    BIND(lib_, Tplx_WriteRegister8Data);
    BIND(lib_, Tplx_WriteRegister16Data);
    BIND(lib_, Tplx_WriteRegister8DataAddressMode);
    BIND(lib_, Tplx_WriteRegister16DataAddressMode);
    BIND(lib_, Tplx_ReadRegister);
    BIND(lib_, Tplx_ReadRegister8Data);
    BIND(lib_, Tplx_ReadRegister16Data);
    BIND(lib_, Tplx_ReadRegister8DataAddressMode);
    BIND(lib_, Tplx_ReadRegister16DataAddressMode);
    BIND(lib_, Tplx_ReadRegister8DataByType);
    BIND(lib_, Tplx_SetLineCallback);
    BIND(lib_, Tplx_SetFreshDataIntCallback);
    BIND(lib_, Tplx_Packet_SetRxCallbackCdecl);
    BIND(lib_, Tplx_Packet_SetRxCallbackStdcall);
    BIND(lib_, Tplx_Packet_Read);
    BIND(lib_, Tplx_Packet_Write);
    BIND(lib_, Tplx_Packet_Tx);
    BIND(lib_, Tplx_Packet_Write_Encode_Parity_Error);
    BIND(lib_, Tplx_Ps2_Inhibit);
    BIND(lib_, Tplx_AttentionListener_Wait);
    BIND(lib_, Tplx_AttentionListener_Read);
    BIND(lib_, Tplx_WriteCommandReadResponse);
    BIND(lib_, Tplx_GpioConfigure);
    BIND(lib_, Tplx_GpioRead);
    BIND(lib_, Tplx_GpioWrite);
    BIND(lib_, Tplx_GetDriverInfoEx);
    BIND(lib_, Tplx_GetDriverInfo);

    // Storage for the outputs, giving the calls real addresses to point at. Several calls share a
    // variable, and some pass the same one twice, because the test looks at the returned code and
    // not at these values.
    uint16_t u16 = 0;
    uint32_t u32 = 0, a = 0, b = 0, c = 0, d = 0;
    float f1 = 0, f2 = 0, f3 = 0;
    // Large enough for the counts passed below: Packet_Read is told of 4 bytes, and the calls
    // using words pass a count of 1.
    uint8_t bytes[4] = {};
    uint16_t words[2] = {};
    char text[256] = {};
    const char* textPointer = nullptr;
    bool level = false;
    for (TplxHandle h : kBadHandles) {
        // Adds the kind of handle to each failure message in this pass, since the table's names
        // are the same in both passes.
        SCOPED_TRACE(h ? "all ones" : "null");
        // The lambdas capture by reference, the loop's h included, so the table is built anew for
        // each handle and used before that pass ends. A new function with an EError result needs a
        // BIND line above and a row here; the row's text is just the label shown on failure.
        const std::vector<std::pair<const char*, std::function<EError()>>> calls = {
            {"Connect", [&] { return Tplx_Connect(h); }},
            {"Identify", [&] { return Tplx_Identify(h, &u16, &a, &b, &c, &d, text); }},
            {"GetControllerInfo",
             [&] { return Tplx_GetControllerInfo(h, &u16, &a, &b, &c, &d, text, &u32, &u32); }},
            {"GetControllerInfoEx",
             [&] { return Tplx_GetControllerInfoEx(h, &u16, &a, &b, &u32, &c, &d, text, &u32, &u32); }},
            {"SetControllerOptionAsString",
             [&] { return Tplx_SetControllerOptionAsString(h, "n", "v", 10); }},
            {"SetControllerOptionAsUInteger32",
             [&] { return Tplx_SetControllerOptionAsUInteger32(h, "n", 1, 10); }},
            {"SetTargetOptionAsString", [&] { return Tplx_SetTargetOptionAsString(h, 0, 0, "2c", 10); }},
            {"SetTargetOptionAsUInteger32", [&] { return Tplx_SetTargetOptionAsUInteger32(h, 0, 0, 1, 10); }},
            {"GetTargetOptionAsString",
             [&] { return Tplx_GetTargetOptionAsString(h, 0, 2, &textPointer, 10); }},
            {"GetTargetOptionAsUInteger32",
             [&] { return Tplx_GetTargetOptionAsUInteger32(h, 0, 2, &u32, 10); }},
            {"SetStreamOption", [&] { return Tplx_SetStreamOption(h, 11, "1"); }},
            {"SetStreamIntOption", [&] { return Tplx_SetStreamIntOption(h, 10, 1); }},
            {"ConfigDebugServerOverI2C", [&] { return Tplx_ConfigDebugServerOverI2C(h, 0, 1, 400, 10); }},
            {"ConfigI2CReg", [&] { return Tplx_ConfigI2CReg(h, 0, true, 400, eAttentionLow, 10); }},
            {"ConfigI2CRegEx",
             [&] { return Tplx_ConfigI2CRegEx(h, 0, eRmiAddress8Bit, ePullupsOn, 400, eAttentionLow, 10); }},
            {"ConfigI2CRegEx2",
             [&] {
                 return Tplx_ConfigI2CRegEx2(h, 0, eRmiAddress8Bit, ePullupsOn, ePullupsOn, 400,
                                             eAttentionLow, 10);
             }},
            {"ConfigHidOverI2C",
             [&] {
                 return Tplx_ConfigHidOverI2C(h, 0, eRmiAddress8Bit, ePullupsOn, ePullupsOn, 400,
                                              eAttentionLow, 10);
             }},
            {"ConfigRmiOverSMBus", [&] { return Tplx_ConfigRmiOverSMBus(h, 0, ePullupsOn, 100, 10); }},
            {"ConfigRmiOverSMBusHostAddress",
             [&] { return Tplx_ConfigRmiOverSMBusHostAddress(h, 0, ePullupsOn, 100, 0x10, 10); }},
            {"ConfigRmiNative", [&] { return Tplx_ConfigRmiNative(h, 0, eAttentionLow, 10); }},
            {"ConfigSpiRmi",
             [&] {
                 return Tplx_ConfigSpiRmi(h, 0, eRmiAddress8Bit, eModuleModeMaster, ePullupsOn,
                                          eSlaveSelectActiveLow, 0, 1000, 3, eAttentionLow, 10);
             }},
            {"ConfigPs2", [&] { return Tplx_ConfigPs2(h, 0, true, 10); }},
            {"ConfigRmiOverPs2", [&] { return Tplx_ConfigRmiOverPs2(h, 0, true, false, 10); }},
            {"ConfigAcw", [&] { return Tplx_ConfigAcw(h, 0, 10); }},
            {"ConfigMep3W", [&] { return Tplx_ConfigMep3W(h, 0, true, 10); }},
            {"ConfigMepI2CSlaveOnly",
             [&] { return Tplx_ConfigMepI2CSlaveOnly(h, 0, true, 400, eAttentionLow, 1, 0x20, 10); }},
            {"Deconfig", [&] { return Tplx_Deconfig(h, 0, 10); }},
            {"PowerOnVoltage", [&] { return Tplx_PowerOnVoltage(h, 0, 3300, 3300, 3300, 10); }},
            {"PowerOnEx", [&] { return Tplx_PowerOnEx(h, 0, 3300, 3300, 3300, 0, 10); }},
            {"PowerOn", [&] { return Tplx_PowerOn(h, 0, 10); }},
            {"PowerOff", [&] { return Tplx_PowerOff(h, 0, 10); }},
            {"ReadDeviceVoltage", [&] { return Tplx_ReadDeviceVoltage(h, 0, &f1, &f2, &f3, 10); }},
            {"ReadDeviceCurrent", [&] { return Tplx_ReadDeviceCurrent(h, 0, &f1, &f2, &f3, 10); }},
            {"ReadDeviceLedCurrent", [&] { return Tplx_ReadDeviceLedCurrent(h, 0, &f1, &f2, &f3, 10); }},
            {"ReadDeviceAttnPeriod",
             [&] { return Tplx_ReadDeviceAttnPeriod(h, 0, true, &f1, &f2, &f3, 10); }},
            {"MeasureAttentionPeriod",
             [&] { return Tplx_MeasureAttentionPeriod(h, 0, 0x14, eAttentionLow, &f1, &f2, &f3, 10); }},
            {"PulseResetPin",
             [&] { return Tplx_PulseResetPin(h, 0, 10, ePulseLevelLow, ePinOutputPushPull, 10); }},
            {"Calibrate", [&] { return Tplx_Calibrate(h, 10); }},
            {"WriteRegister", [&] { return Tplx_WriteRegister(h, 0, 0x2C, 0, words, 1, &u32, 10); }},
            {"WriteRegister8Data",
             [&] { return Tplx_WriteRegister8Data(h, 0, 0x2C, 0, bytes, 1, &u32, 10); }},
            {"WriteRegister16Data",
             [&] { return Tplx_WriteRegister16Data(h, 0, 0x2C, 0, words, 1, &u32, 10); }},
            {"WriteRegister8DataAddressMode",
             [&] {
                 return Tplx_WriteRegister8DataAddressMode(h, 0, 0x2C, eRmiAddress8Bit, 0, bytes, 1, &u32,
                                                           10);
             }},
            {"WriteRegister16DataAddressMode",
             [&] {
                 return Tplx_WriteRegister16DataAddressMode(h, 0, 0x2C, eRmiAddress8Bit, 0, words, 1, &u32,
                                                            10);
             }},
            {"ReadRegister", [&] { return Tplx_ReadRegister(h, 0, 0x2C, 0, 1, &u32, words, 10); }},
            {"ReadRegister8Data", [&] { return Tplx_ReadRegister8Data(h, 0, 0x2C, 0, bytes, 1, &u32, 10); }},
            {"ReadRegister16Data",
             [&] { return Tplx_ReadRegister16Data(h, 0, 0x2C, 0, words, 1, &u32, 10); }},
            {"ReadRegister8DataAddressMode",
             [&] {
                 return Tplx_ReadRegister8DataAddressMode(h, 0, 0x2C, eRmiAddress8Bit, 0, bytes, 1, &u32, 10);
             }},
            {"ReadRegister16DataAddressMode",
             [&] {
                 return Tplx_ReadRegister16DataAddressMode(h, 0, 0x2C, eRmiAddress8Bit, 0, words, 1, &u32,
                                                           10);
             }},
            {"ReadRegister8DataByType",
             [&] {
                 return Tplx_ReadRegister8DataByType(h, 0, 0x2C, eRegisterTypeStandard, eRmiAddress8Bit, 0,
                                                     bytes, 1, &u32, 10);
             }},
            {"SetLineCallback", [&] { return Tplx_SetLineCallback(h, nullptr, nullptr); }},
            {"SetFreshDataIntCallback", [&] { return Tplx_SetFreshDataIntCallback(h, nullptr, nullptr); }},
            {"Packet_SetRxCallbackCdecl",
             [&] { return Tplx_Packet_SetRxCallbackCdecl(h, nullptr, nullptr); }},
            {"Packet_SetRxCallbackStdcall",
             [&] { return Tplx_Packet_SetRxCallbackStdcall(h, nullptr, nullptr); }},
            {"Packet_Read", [&] { return Tplx_Packet_Read(h, 0, bytes, 4, &u32, 10); }},
            {"Packet_Write", [&] { return Tplx_Packet_Write(h, 0, bytes, 1, 10); }},
            {"Packet_Tx", [&] { return Tplx_Packet_Tx(h, 0, bytes, 1, 10); }},
            {"Packet_Write_Encode_Parity_Error",
             [&] { return Tplx_Packet_Write_Encode_Parity_Error(h, 0, bytes, 1, 1, 10); }},
            {"Ps2_Inhibit", [&] { return Tplx_Ps2_Inhibit(h, 0, true); }},
            {"AttentionListener_Wait", [&] { return Tplx_AttentionListener_Wait(h, 10); }},
            {"AttentionListener_Read", [&] { return Tplx_AttentionListener_Read(h, &level, 10); }},
            {"WriteCommandReadResponse",
             [&] { return Tplx_WriteCommandReadResponse(h, "identify", text, sizeof(text), 10); }},
            {"GpioConfigure", [&] { return Tplx_GpioConfigure(h, 0, 1, 0, 0, 1, 0, 0, 0, 10); }},
            {"GpioRead", [&] { return Tplx_GpioRead(h, 0, &u32, 10); }},
            {"GpioWrite", [&] { return Tplx_GpioWrite(h, 0, 1, 1, 10); }},
            {"GetDriverInfoEx", [&] { return Tplx_GetDriverInfoEx(h, text, sizeof(text), &a, &b); }},
            {"GetDriverInfo", [&] { return Tplx_GetDriverInfo(h, text, &a, &b); }},
        };
        for (const auto& [name, call] : calls) {
            // Calling an empty std::function throws, so a row without a callable stops the test
            // here instead.
            ASSERT_NE(call, nullptr);
            // A non-fatal check, so one function with a wrong answer does not keep the rest of the
            // table from being tried.
            EXPECT_EQ(call(), EErrorInvalidHandle) << name;
        }
    }
}

// Covers functions that cannot report EErrorInvalidHandle because they return nothing, a bool or a
// pointer. Refusal shows as false, as null or as an untouched buffer; for the calls with nothing
// to compare, returning at all is the check.
TEST_F(FlatHandleTest, FunctionsWithoutAnErrorResultDoNothingForABadHandle) {
    BIND(lib_, Tplx_Destroy);
    BIND(lib_, Tplx_Uninitialize);
    BIND(lib_, Tplx_Disconnect);
    BIND(lib_, Tplx_IsConnected);
    BIND(lib_, Tplx_GetLastErrorMsgString);
    BIND(lib_, Tplx_AttentionListener_Initialize);
    BIND(lib_, Tplx_RmiTransactionNew);
    BIND(lib_, Tplx_RmiTransactionNewEx);
    BIND(lib_, Tplx_RmiTransactionDelete);
    BIND(lib_, Tplx_StartProgramController);
    BIND(lib_, Tplx_CancelProgramController);
    BIND(lib_, Tplx_GetProgramControllerError);
    for (TplxHandle h : kBadHandles) {
        Tplx_Destroy(h);
        Tplx_Uninitialize(h);
        Tplx_Disconnect(h);
        Tplx_AttentionListener_Initialize(h);
        EXPECT_FALSE(Tplx_IsConnected(h));
        // The marker text must survive the call: for a bad handle the function writes neither a
        // message nor an empty string, so a caller has to initialise its buffer before asking.
        char text[8] = "keep";
        Tplx_GetLastErrorMsgString(h, text);
        EXPECT_STREQ(text, "keep");
        EXPECT_EQ(Tplx_RmiTransactionNew(h), nullptr);
        EXPECT_EQ(Tplx_RmiTransactionNewEx(h, 4, 0, 0, 0xFFFF, 10), nullptr);
        // Both arguments are bad here, the handle and the transaction, and the call must still
        // return.
        Tplx_RmiTransactionDelete(h, nullptr);
        EXPECT_FALSE(Tplx_StartProgramController(h, "file", nullptr, nullptr));
        EXPECT_FALSE(Tplx_CancelProgramController(h));
        // Null stands for a bad handle only. A valid handle on which no programming has run gives
        // a text, as a later test shows.
        EXPECT_EQ(Tplx_GetProgramControllerError(h), nullptr);
    }
}

// These functions take the transaction alone and no bridge handle, so the transaction pointer is
// the one thing they can check. Each must refuse both bad values before it uses the buffer or
// address arguments, which are ordinary ones here.
TEST_F(FlatHandleTest, TransactionFunctionsRefuseABadTransaction) {
    BIND(lib_, Tplx_RmiTransactionRead2);
    BIND(lib_, Tplx_RmiTransactionRead);
    BIND(lib_, Tplx_RmiTransactionWrite2);
    BIND(lib_, Tplx_RmiTransactionWrite);
    BIND(lib_, Tplx_RmiTransactionWaitOn);
    BIND(lib_, Tplx_RmiTransactionSetWaitOnTimeout);
    BIND(lib_, Tplx_RmiTransactionExecute);
    uint8_t bytes[2] = {};
    // Both entries are cast to the same pointer type because the loop's list needs a single
    // element type, and a bare nullptr has its own. ~uintptr_t{0} sets every bit at the width of a
    // pointer.
    for (ITplxRmiTransaction* t : {static_cast<ITplxRmiTransaction*>(nullptr),
                                   reinterpret_cast<ITplxRmiTransaction*>(~uintptr_t{0})}) {
        EXPECT_EQ(Tplx_RmiTransactionRead2(t, bytes, 1, 0, 0), EErrorInvalidHandle);
        EXPECT_EQ(Tplx_RmiTransactionRead(t, bytes, 1, 0, 0), EErrorInvalidHandle);
        EXPECT_EQ(Tplx_RmiTransactionWrite2(t, bytes, 1, 0, 0x2C), EErrorInvalidHandle);
        EXPECT_EQ(Tplx_RmiTransactionWrite(t, bytes, 1, 0, 0x2C), EErrorInvalidHandle);
        EXPECT_EQ(Tplx_RmiTransactionWaitOn(t, true), EErrorInvalidHandle);
        EXPECT_EQ(Tplx_RmiTransactionSetWaitOnTimeout(t, 10), EErrorInvalidHandle);
        EXPECT_EQ(Tplx_RmiTransactionExecute(t), EErrorInvalidHandle);
    }
}

// Checks what each way of creating a handle returns and what it does to the output on failure. An
// unknown type sets the output to null, while an unmatched serial number leaves it as it was.
// Tplx_Initialize has no output and returns the handle itself.
TEST_F(FlatHandleTest, CreationResultsAndOutputs) {
    BIND(lib_, Tplx_CreateByTplxType);
    BIND(lib_, Tplx_CreateByDescriptor);
    BIND(lib_, Tplx_CreateBySerialNumber);
    BIND(lib_, Tplx_Initialize);
    BIND(lib_, Tplx_Destroy);
    BIND(lib_, Tplx_IsConnected);

    TplxHandle h = TPLX_INVALID_HANDLE;
    for (uint32_t type : {0u, 4u, 0xFFFFFFFFu}) {
        // Reset on each pass: without it, the null left by the previous type would satisfy the
        // check even if this call wrote nothing.
        h = TPLX_INVALID_HANDLE;
        EXPECT_EQ(Tplx_CreateByTplxType(type, &h), EErrorConnectionTypeUnknown) << type;
        EXPECT_EQ(h, nullptr);
    }
    // The type is one that is accepted elsewhere in these tests, so it is the missing output
    // pointer that gets refused.
    EXPECT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, nullptr), EErrorInvalidParameter);

    // The braces zero the remaining fields, so the descriptor carries nothing but its connection
    // type.
    TplxControllerDescriptor socket{};
    socket.ConnectionType = eTplxConnectionSocket;
    h = TPLX_INVALID_HANDLE;
    // The socket type is refused when it comes in a descriptor, although Tplx_CreateByTplxType
    // accepts the same value. The code is the one given for an unknown type, and the output
    // becomes null.
    EXPECT_EQ(Tplx_CreateByDescriptor(&socket, &h), EErrorConnectionTypeUnknown);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Tplx_CreateByDescriptor(nullptr, &h), EErrorInvalidParameter);

    // No bridge is present here: no serial number matches, and out is left alone.
    h = TPLX_INVALID_HANDLE;
    EXPECT_EQ(Tplx_CreateBySerialNumber("123", &h), EErrorNoUsb);
    // The all-ones value is still there, so a caller must go by the returned code: testing the
    // handle for null would miss this failure.
    EXPECT_EQ(h, TPLX_INVALID_HANDLE);

    // There is no error code to look at, so both bad values are ruled out by hand. The new handle
    // exists but is not connected, and it has to be given back with Tplx_Destroy.
    TplxHandle first = Tplx_Initialize();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(first, TPLX_INVALID_HANDLE);
    EXPECT_FALSE(Tplx_IsConnected(first));
    Tplx_Destroy(first);
}

// Works on one real handle over the socket stream that is never connected. This reaches the error
// text, the driver query and the program controller calls past the handle check, with no bridge
// needed.
TEST_F(FlatHandleTest, ErrorTextAndDriverInfoStayWithinTheirBuffers) {
    BIND(lib_, Tplx_CreateByTplxType);
    BIND(lib_, Tplx_Destroy);
    BIND(lib_, Tplx_PowerOn);
    BIND(lib_, Tplx_GetLastErrorMsgString);
    BIND(lib_, Tplx_GetDriverInfoEx);
    BIND(lib_, Tplx_GetProgramControllerError);
    BIND(lib_, Tplx_StartProgramController);
    BIND(lib_, Tplx_CancelProgramController);
    TplxHandle h = nullptr;
    // Fatal, because the rest of the test depends on a valid handle.
    ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, &h), ESuccess);

    // Nothing has been connected, so powering on must fail, and the text read next must say the
    // same in words.
    EXPECT_EQ(Tplx_PowerOn(h, 0, 10), EErrorNoUsb);
    char text[TPLX_ERROR_TEXT_SIZE + 4];
    // The fill holds no zero byte, so the string comparison can succeed only if the function
    // writes its own terminator.
    std::memset(text, 'G', sizeof(text));
    Tplx_GetLastErrorMsgString(h, text);
    EXPECT_STREQ(text, "No connection to the controller");

    // The socket stream has no driver: an empty description, zero numbers, and
    // nothing at all written for a zero-sized buffer.
    char name[4] = {'G', 'G', 'G', 'G'};
    // Starts at 7 so that the zeros expected below prove the function wrote them.
    uint32_t major = 7, minor = 7;
    // A size of 0 leaves the name buffer alone but does not make the call fail: it returns
    // ESuccess and still sets both numbers.
    EXPECT_EQ(Tplx_GetDriverInfoEx(h, name, 0, &major, &minor), ESuccess);
    EXPECT_EQ(name[0], 'G');
    EXPECT_EQ(major, 0u);
    EXPECT_EQ(minor, 0u);
    // A size of 1 has room for the terminator alone. The first byte becomes zero, and the second
    // must keep its 'G', which shows that the function stayed within the stated size.
    EXPECT_EQ(Tplx_GetDriverInfoEx(h, name, 1, &major, &minor), ESuccess);
    EXPECT_EQ(name[0], '\0');
    EXPECT_EQ(name[1], 'G');

    // Read before any start is attempted, so this is the text a fresh handle gives.
    EXPECT_STREQ(Tplx_GetProgramControllerError(h), "Program controller was stopped");
    EXPECT_FALSE(Tplx_StartProgramController(h, "firmware.s19", nullptr, nullptr));
    // Cancelling succeeds even though the start just before was refused, so a true result does not
    // mean that something was running.
    EXPECT_TRUE(Tplx_CancelProgramController(h));
    Tplx_Destroy(h);
}

// Compares the two version queries with each other, then checks how the driver queries behave with
// no driver file present. The last part tries the file name rules: plain names pass, and anything
// that could point outside the driver folder is refused.
TEST_F(FlatHandleTest, VersionsComeFromTheFileAndDriverNamesStayInTheirFolder) {
    BIND(lib_, Tplx_GetDllVersion);
    BIND(lib_, Tplx_GetDllVersionEx);
    BIND(lib_, Tplx_GetDriverVersion);
    BIND(lib_, Tplx_GetDriverFileVersion);

    uint32_t major = 0, minor = 0, build = 0, revision = 0;
    Tplx_GetDllVersionEx(&major, &minor, &build, &revision);
    // The stamp is the project's version; it is never the "unknown" all ones.
    EXPECT_NE(major, 0xFFFFFFFFu);
    EXPECT_NE(minor, 0xFFFFFFFFu);
    EXPECT_NE(build, 0xFFFFFFFFu);
    // Starts at 1 where the variables above start at 0, so two functions that both wrote nothing
    // would not compare as equal.
    uint32_t major3 = 1, minor3 = 1, build3 = 1;
    Tplx_GetDllVersion(&major3, &minor3, &build3);
    EXPECT_EQ(major3, major);
    EXPECT_EQ(minor3, minor);
    EXPECT_EQ(build3, build);

    // No driver file is installed: the name is written, the version is unknown.
    char name[TPLX_DRIVER_NAME_SIZE + 2];
    std::memset(name, 'G', sizeof(name));
    Tplx_GetDriverVersion(&major, &minor, &build, &revision, name);
    EXPECT_STREQ(name, "Hbx02Usb.sys");
    // This index is the first byte past the documented size. The array is two bytes longer than
    // that size, so a write beyond the limit would replace the marker.
    EXPECT_EQ(name[TPLX_DRIVER_NAME_SIZE], 'G');
    EXPECT_EQ(major, 0xFFFFFFFFu);
    EXPECT_EQ(build, 0xFFFFFFFFu);
    // The name output is optional: a null pointer is accepted, and the version numbers are still
    // given.
    Tplx_GetDriverVersion(&major, &minor, &build, &revision, nullptr);
    EXPECT_EQ(revision, 0xFFFFFFFFu);

    TVersion version{};
    // True means that the name was accepted, not that the file exists. The missing file shows in
    // the version, which is all ones.
    EXPECT_TRUE(Tplx_GetDriverFileVersion("Hbx02Usb.sys", &version));
    EXPECT_EQ(version.major, 0xFFFFFFFFu);
    // The two strings sit on either side of the limit: exactly TPLX_MAX_PATH characters is
    // accepted, one more is refused.
    const std::string tooLong(TPLX_MAX_PATH + 1, 'a');
    const std::string longest(TPLX_MAX_PATH, 'a');
    // Covers null, empty, the parent folder, relative and absolute paths, and excessive length. A
    // backslash is refused as well, although Linux itself treats it as an ordinary character in a
    // file name.
    for (const char* refused : {static_cast<const char*>(nullptr), "", "../libTplxApi.so", "..", "a/b.sys",
                                "/etc/passwd", "sub\\x.sys", tooLong.c_str()}) {
        // Writing a null character pointer to a stream is undefined, so the failure message puts
        // "(null)" in its place.
        EXPECT_FALSE(Tplx_GetDriverFileVersion(refused, &version)) << (refused ? refused : "(null)");
    }
    EXPECT_TRUE(Tplx_GetDriverFileVersion(longest.c_str(), &version));
    // The name is the one accepted above, so the refusal here comes from the missing version
    // output.
    EXPECT_FALSE(Tplx_GetDriverFileVersion("Hbx02Usb.sys", nullptr));
}

}  // namespace

// The macro is this file's own: other sources of a unity batch follow.
#undef BIND
