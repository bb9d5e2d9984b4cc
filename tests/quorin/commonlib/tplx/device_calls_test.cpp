// The exact Tplx_ calls of the four library devices, against a library that
// records them (tests/helpers/quorin/scripted_tplx.cpp).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/kelvo_test_env.h"
#include "quorin/commonlib/device/waits.h"
#include "quorin/commonlib/tplx/devices.h"

namespace commonlib::tplx {
namespace device_calls_test {

// The devices are given this .dll name while Script opens the .so by its path. Both must end up at
// one loaded library, or the calls would be logged in an instance the test never reads.
constexpr char kScripted[] = "QuorinScriptedTplx.dll";

// The stand-in's script controls, from the same loaded instance the devices use.
class Script {
  public:
    Script() {
        // dlopen counts references to one loaded instance, so the devices' calls land in the log
        // read here. If it fails, the function pointers stay null, loaded() is false and SetUp()
        // stops the test before its body uses them.
        handle_ = dlopen(ORVANE_BIN_DIR "/libQuorinScriptedTplx.so", RTLD_NOW);
        if (handle_ == nullptr) return;
        reset_ = reinterpret_cast<void (*)()>(dlsym(handle_, "ScriptedTplx_Reset"));
        setResult_ = reinterpret_cast<void (*)(const char*, int)>(dlsym(handle_, "ScriptedTplx_SetResult"));
        setAnswering_ = reinterpret_cast<void (*)(int)>(dlsym(handle_, "ScriptedTplx_SetAnsweringAddress"));
        setCreate_ = reinterpret_cast<void (*)(bool)>(dlsym(handle_, "ScriptedTplx_SetCreateGivesHandle"));
        logSize_ = reinterpret_cast<int (*)()>(dlsym(handle_, "ScriptedTplx_LogSize"));
        logLine_ = reinterpret_cast<const char* (*)(int)>(dlsym(handle_, "ScriptedTplx_LogLine"));
        reset_();
    }
    ~Script() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr && logLine_ != nullptr; }

    void setResult(const char* name, int result) { setResult_(name, result); }
    void setAnsweringAddress(int address) { setAnswering_(address); }
    void setCreateGivesHandle(bool gives) { setCreate_(gives); }
    // The calls recorded since the last take.
    std::vector<std::string> take() {
        // The library's log keeps growing and taken_ marks how far it was read: after an open that
        // logs 7 calls, the next take() starts at index 7. Tests also call it just to drop calls
        // they do not compare.
        std::vector<std::string> lines;
        for (int i = taken_; i < logSize_(); ++i) lines.emplace_back(logLine_(i));
        taken_ = logSize_();
        return lines;
    }

  private:
    void* handle_ = nullptr;
    void (*reset_)() = nullptr;
    void (*setResult_)(const char*, int) = nullptr;
    void (*setAnswering_)(int) = nullptr;
    void (*setCreate_)(bool) = nullptr;
    int (*logSize_)() = nullptr;
    const char* (*logLine_)(int) = nullptr;
    int taken_ = 0;
};

using Lines = std::vector<std::string>;

// Compared element by element, so order counts: the target is powered off and deconfigured before
// the link is dropped, and the handle goes last.
const Lines kBridgeClose{"Tplx_PowerOff 0,1000", "Tplx_Deconfig 0,1000", "Tplx_Disconnect", "Tplx_Destroy"};

class DeviceCallsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(script.loaded()) << dlerror(); }

    // Scale 0 takes the fixed hardware waits out of the tests. As the first member it is set
    // before script is built and restored after script is gone.
    kelvotest::ScopedEnv scale_{"ORVANE_SLEEP_SCALE", "0"};
    Script script;
};

TEST_F(DeviceCallsTest, RmiOverI2cOpensSelectsPagesAndCloses) {
    RmiI2cProtocol protocol(0x2C);
    protocol.vdd = 3300;
    RmiI2cDevice device(protocol, kScripted);
    ASSERT_TRUE(device.open().ok());
    // The log is in decimal: 44 is address 0x2C, 255 the page register 0xFF, and 233 is 0xE9,
    // where the 6-byte PDT entry starts. The record's vdd of 3300 reaches the power call.
    EXPECT_EQ(script.take(), (Lines{"Tplx_CreateByTplxType 1", "Tplx_Connect", "Tplx_Deconfig 0,1000",
                                    "Tplx_ConfigI2CRegEx2 0,1,0,0,400,0,1000",
                                    "Tplx_PowerOnEx 0,3300,3000,3000,3000,1000",
                                    "Tplx_ReadRegister8Data 44,255,1,100",
                                    "Tplx_ReadRegister8Data 44,233,6,100"}));
    uint8_t bytes[2] = {};
    RegisterRequest request{0x0312, 2, bytes};
    ASSERT_TRUE(device.read(&request, 250).ok());
    request.address = 0x0320;
    ASSERT_TRUE(device.write(&request, 250).ok());
    // 0x0312 splits into page 3 and offset 0x12, logged as 18. 0x0320 is on the same page, so only
    // its offset 32 is sent. The buffer began as zeros, so the [90,90] written is what the read
    // left in it.
    EXPECT_EQ(script.take(), (Lines{"Tplx_WriteRegister8Data 44,255,1,1000 [3]", "Tplx_ReadRegister8Data 44,18,2,250",
                                    "Tplx_WriteRegister8Data 44,32,2,250 [90,90]"}));
    ASSERT_TRUE(device.close().ok());
    EXPECT_EQ(script.take(), kBridgeClose);
}

TEST_F(DeviceCallsTest, HidOverI2cUsesFullAddressesAndOpensTheHidSideAtTheDetectedAddress) {
    HidI2cProtocol protocol(0x2C);
    protocol.i2cSpeed = 100;
    script.setAnsweringAddress(0x20);
    HidI2cDevice device(protocol, kScripted);
    ASSERT_TRUE(device.open().ok());
    Lines expected{"Tplx_CreateByTplxType 1", "Tplx_Connect", "Tplx_Deconfig 0,1000",
                   "Tplx_ConfigHidOverI2C 0,2,0,0,100,0,1000", "Tplx_PowerOnEx 0,1800,3000,3000,3000,1000",
                   "Tplx_ReadRegister8Data 44,255,1,100"};
    // The configured 0x2C does not answer, so detection walks up from 0x08 until 0x20 does, 25
    // reads in all. Only there is the PDT entry read, and the same address, 32, then opens the HID
    // side.
    for (int address = 0x08; address <= 0x20; ++address)
        expected.push_back("Tplx_ReadRegister8Data " + std::to_string(address) + ",255,1,100");
    expected.push_back("Tplx_ReadRegister8Data 32,233,6,100");
    expected.push_back("Tplx_SetTargetOptionAsUInteger32 0,1,32,1000");
    EXPECT_EQ(script.take(), expected);
    EXPECT_TRUE(device.isRmiModeOn());

    uint8_t byte = 0;
    // 786 in the log is the whole of 0x0312: this device sends full addresses and so needs no page
    // write.
    RegisterRequest request{0x0312, 1, &byte};
    ASSERT_TRUE(device.read(&request, 250).ok());
    ASSERT_TRUE(device.setRmiMode(true).ok());
    EXPECT_EQ(script.take(), (Lines{"Tplx_ReadRegister8Data 32,786,1,250",
                                    "Tplx_SetTargetOptionAsUInteger32 0,2,2,1000"}));
    uint16_t a = 0, b = 0, c = 0;
    EXPECT_EQ(device.getHidAttributes(a, b, c).code, 5);
    ASSERT_TRUE(device.close().ok());
    EXPECT_EQ(script.take(), kBridgeClose);  // RMI mode is left as it is through the bridge
}

TEST_F(DeviceCallsTest, HidOverUsbOpensAndClosesTheHidSide) {
    HidUsbProtocol protocol;
    HidUsbDevice device(protocol, kScripted);
    script.setAnsweringAddress(0);
    ASSERT_TRUE(device.open().ok());
    EXPECT_EQ(script.take(), (Lines{"Tplx_CreateByTplxType 1", "Tplx_Connect", "Tplx_Deconfig 0,1000",
                                    "Tplx_ConfigHidOverUsb 0,1000", "Tplx_PowerOnEx 0,0,0,0,0,1000",
                                    "Tplx_SetTargetOptionAsUInteger32 0,1,1,1000"}));
    uint8_t byte = 0;
    RegisterRequest request{0x0312, 1, &byte};
    // Over USB the address is split again: page 3 is written first, then offset 18 is read, both
    // at address 0.
    ASSERT_TRUE(device.read(&request, 250).ok());
    EXPECT_EQ(script.take(), (Lines{"Tplx_WriteRegister8Data 0,255,1,1000 [3]", "Tplx_ReadRegister8Data 0,18,1,250"}));

    uint16_t vendor = 0, product = 0, version = 0;
    ASSERT_TRUE(device.getHidAttributes(vendor, product, version).ok());
    EXPECT_EQ(vendor, 0x06CB);  // cut to 16 bits
    EXPECT_EQ(product, 0x7A13);
    EXPECT_EQ(version, 0x0321);
    script.take();

    ASSERT_TRUE(device.close().ok());
    // The mode switch goes through the handle, so it has to come before the four release calls.
    Lines close{"Tplx_SetTargetOptionAsUInteger32 0,2,0,1000"};
    close.insert(close.end(), kBridgeClose.begin(), kBridgeClose.end());
    EXPECT_EQ(script.take(), close);
    EXPECT_FALSE(device.isRmiModeOn());
}

TEST_F(DeviceCallsTest, InsystemHidConfiguresHidOverI2cAndSendsFullAddresses) {
    HidI2cInsystemProtocol protocol;
    HidI2cInsystemDevice device(protocol, kScripted);
    script.setAnsweringAddress(0);
    ASSERT_TRUE(device.open().ok());
    EXPECT_EQ(script.take(), (Lines{"Tplx_CreateByTplxType 1", "Tplx_Connect", "Tplx_Deconfig 0,1000",
                                    "Tplx_ConfigHidOverI2C 0,2,0,0,400,0,1000", "Tplx_PowerOnEx 0,0,0,0,0,1000",
                                    "Tplx_SetTargetOptionAsUInteger32 0,1,1,1000"}));
    uint8_t byte = 0;
    RegisterRequest request{0x0312, 1, &byte};
    ASSERT_TRUE(device.read(&request, 250).ok());
    EXPECT_EQ(script.take(), Lines{"Tplx_ReadRegister8Data 0,786,1,250"});
}

TEST_F(DeviceCallsTest, AFailedConnectStillReleasesTheHandleAtClose) {
    script.setResult("Tplx_Connect", 2);
    RmiI2cDevice device(RmiI2cProtocol(0x2C), kScripted);
    const Result opened = device.open();
    EXPECT_EQ(opened.code, 9);
    EXPECT_STREQ(opened.message, "library is not found");
    EXPECT_EQ(script.take(), (Lines{"Tplx_CreateByTplxType 1", "Tplx_Connect"}));
    // The handle exists although connecting failed, so close() runs the whole release sequence and
    // succeeds.
    EXPECT_TRUE(device.close().ok());
    EXPECT_EQ(script.take(), kBridgeClose);
}

TEST_F(DeviceCallsTest, AFailingCallEndsOpenWithTplxError) {
    // Of these three, only Tplx_Deconfig is called again by close(), which is why close is
    // expected to give 8 for it and 0 for the others.
    for (const char* failing : {"Tplx_Deconfig", "Tplx_ConfigI2CRegEx2", "Tplx_PowerOnEx"}) {
        // Resets the shared library for each round; otherwise the failure set for Tplx_Deconfig
        // would also end the next open, ahead of the call under test.
        Script fresh;
        fresh.setResult(failing, 45);
        RmiI2cDevice device(RmiI2cProtocol(0x2C), kScripted);
        const Result opened = device.open();
        EXPECT_EQ(opened.code, 8) << failing;
        const Lines calls = fresh.take();
        EXPECT_EQ(calls.back().rfind(failing, 0), 0u) << failing;  // nothing after the failure
        // Close reports the failing power-off or deconfiguration, after every release call.
        EXPECT_EQ(device.close().code, std::string(failing) == "Tplx_Deconfig" ? 8 : 0) << failing;
        EXPECT_EQ(fresh.take(), kBridgeClose) << failing;
    }
}

TEST_F(DeviceCallsTest, NoHandleFromTheLibraryIsNoDevice) {
    script.setCreateGivesHandle(false);
    script.setResult("Tplx_CreateByTplxType", 30);
    HidUsbProtocol protocol;
    HidUsbDevice device(protocol, kScripted);
    const Result opened = device.open();
    EXPECT_EQ(opened.code, 10);
    EXPECT_STREQ(opened.message, "no device is recognized");
    // Without a handle there is nothing to release: the device counts as closed, and the log still
    // holds the one create call.
    EXPECT_EQ(device.close().code, 3);
    EXPECT_EQ(script.take(), Lines{"Tplx_CreateByTplxType 1"});
}

TEST_F(DeviceCallsTest, DetectionGivesUpAfterEveryAddressAndKeepsTheConfiguredOne) {
    script.setAnsweringAddress(-1);
    RmiI2cDevice device(RmiI2cProtocol(0x2C), kScripted);
    const Result opened = device.open();
    EXPECT_EQ(opened.code, 11);
    EXPECT_EQ(static_cast<RmiI2cProtocol&>(device.getProtocol()).i2cAddress, 0x2C);
    // One failed read of the page register per address, the configured one
    // first, then 0x08 to 0x77 (the others are reserved); nothing is written.
    const Lines calls = script.take();
    // Five setup calls, one read at the configured address, then 0x08 to 0x77: 112 addresses less
    // 0x2C, which was already tried, leaves 111.
    ASSERT_EQ(calls.size(), 5u + 1u + 111u);
    EXPECT_EQ(calls[5], "Tplx_ReadRegister8Data 44,255,1,100");
    EXPECT_EQ(calls[6], "Tplx_ReadRegister8Data 8,255,1,100");
    EXPECT_EQ(calls.back(), "Tplx_ReadRegister8Data 119,255,1,100");
    for (const std::string& call : calls) EXPECT_EQ(call.find("Write"), std::string::npos) << call;
}

TEST_F(DeviceCallsTest, AFailedHidOpenIsATplxErrorAndLeavesRmiModeOff) {
    // Opening the HID side and switching the mode both use this function, so one scripted failure
    // makes open() fail and close() report 8 as well.
    script.setResult("Tplx_SetTargetOptionAsUInteger32", 45);
    HidI2cInsystemProtocol protocol;
    HidI2cInsystemDevice device(protocol, kScripted);
    const Result opened = device.open();
    EXPECT_EQ(opened.code, 8);
    EXPECT_FALSE(device.isRmiModeOn());
    // Close still releases the handle and reports the failed mode switch.
    EXPECT_EQ(device.close().code, 8);
}

TEST_F(DeviceCallsTest, AfterAResetOrBootloaderEntryThePageIsSelectedAgain) {
    RmiI2cDevice device(RmiI2cProtocol(0x2C), kScripted);
    ASSERT_TRUE(device.open().ok());
    uint8_t byte = 0;
    RegisterRequest request{0x0312, 1, &byte};
    ASSERT_TRUE(device.read(&request, 250).ok());
    script.take();
    // Each wait has to make the device forget its page. Otherwise the next read would send only
    // offset 18 and, with the hardware back on page 0, reach the wrong register. The first round's
    // read selects page 3 again, so the second wait starts from the same state.
    for (void (*wait)(Device&) : {&waitForReset, &waitForBootloaderEntry}) {
        wait(device);
        ASSERT_TRUE(device.read(&request, 250).ok());
        EXPECT_EQ(script.take(),
                  (Lines{"Tplx_WriteRegister8Data 44,255,1,1000 [3]", "Tplx_ReadRegister8Data 44,18,1,250"}));
    }
}

}  // namespace
}  // namespace commonlib::tplx
