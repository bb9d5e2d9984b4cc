// The flat functions of libTplxApi.so on a HID-over-I2C module behind the bench's bridge: after
// Tplx_ConfigHidOverI2C the register calls go over HID reports and see the model's bytes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/behind_a_read.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace flat_test {

class FlatLibrary {
  public:
    FlatLibrary() { handle_ = dlopen((std::string(ORVANE_BIN_DIR) + "/libTplxApi.so").c_str(), RTLD_NOW | RTLD_LOCAL); }
    ~FlatLibrary() {
        if (handle_) dlclose(handle_);
    }
    bool loaded() const { return handle_ != nullptr; }
    template <class F>
    F* Get(const char* name) const {
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

  private:
    void* handle_ = nullptr;
};

#define BIND(lib, name) auto* name = (lib).Get<decltype(::name)>(#name)

constexpr uint32_t kTimeout = 3000;
constexpr int kStreamOptionAddress = 13;

// Starts a bench bridge whose module speaks HID over I2C and connects a new handle to it.
void ConnectToHidModule(const FlatLibrary& lib, orvane::test::VbenchProcess& bench, TplxHandle* h) {
    BIND(lib, Tplx_CreateByTplxType);
    BIND(lib, Tplx_SetStreamOption);
    BIND(lib, Tplx_Connect);
    orvane::test::VbenchScenario scenario;
    orvane::test::VbenchModule module;
    module.extra = "hid_over_i2c = on\n";
    scenario.bridges[0].modules = {module};
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, h), ESuccess);
    const std::string address = "127.0.0.1:" + std::to_string(bench.port());
    ASSERT_EQ(Tplx_SetStreamOption(*h, kStreamOptionAddress, address.c_str()), ESuccess);
    ASSERT_EQ(Tplx_Connect(*h), ESuccess);
}

// Switches the connected handle's target 0 to HID over I2C and powers the module.
void ConfigureHidOverI2c(const FlatLibrary& lib, TplxHandle h) {
    BIND(lib, Tplx_ConfigHidOverI2C);
    BIND(lib, Tplx_PowerOnEx);
    ASSERT_EQ(Tplx_ConfigHidOverI2C(h, 0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow,
                                    kTimeout),
              ESuccess);
    ASSERT_EQ(Tplx_PowerOnEx(h, 0, 3300, 1800, 0, 0, kTimeout), ESuccess);
}

TEST(HidFlatFunctions, RegistersGoOverHidBehindTheBridge) {
    FlatLibrary lib;
    ASSERT_TRUE(lib.loaded()) << dlerror();
    BIND(lib, Tplx_ReadRegister8Data);
    BIND(lib, Tplx_WriteRegister8Data);
    BIND(lib, Tplx_Destroy);

    orvane::test::VbenchProcess bench;
    TplxHandle h = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectToHidModule(lib, bench, &h));
    ASSERT_NO_FATAL_FAILURE(ConfigureHidOverI2c(lib, h));

    for (uint32_t count : {1u, 60u, 61u, 62u, 63u, 200u}) {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(count + 3 * i);
        uint32_t done = 0;
        ASSERT_EQ(Tplx_WriteRegister8Data(h, 0, 0x2C, 0x0300, bytes.data(), count, &done, kTimeout), ESuccess);
        EXPECT_EQ(done, count);
        EXPECT_EQ(bench.ReadRegisters(0x0300, count), bytes);
        std::vector<uint8_t> back(count);
        ASSERT_EQ(Tplx_ReadRegister8Data(h, 0, 0x2C, 0x0300, back.data(), count, &done, kTimeout), ESuccess);
        EXPECT_EQ(done, count);
        EXPECT_EQ(back, bytes);
    }
    // The bench saw HID set-up, not plain RMI register writes.
    EXPECT_NE(bench.Control("hid-i2c").find("mode=2"), std::string::npos);
    Tplx_Destroy(h);
}

// A transaction a caller made before the target was switched to HID over I2C speaks to the device the
// engine started: it is not set up again (one RESET), and its lines reach the module's address.
TEST(HidFlatFunctions, ATransactionMadeBeforeTheSwitchUsesTheStartedDevice) {
    FlatLibrary lib;
    ASSERT_TRUE(lib.loaded()) << dlerror();
    BIND(lib, Tplx_ConfigI2CRegEx2);
    BIND(lib, Tplx_ConfigHidOverI2C);
    BIND(lib, Tplx_PowerOnEx);
    BIND(lib, Tplx_ReadRegister8Data);
    BIND(lib, Tplx_RmiTransactionNewEx);
    BIND(lib, Tplx_RmiTransactionRead2);
    BIND(lib, Tplx_RmiTransactionWrite2);
    BIND(lib, Tplx_RmiTransactionExecute);
    BIND(lib, Tplx_RmiTransactionDelete);
    BIND(lib, Tplx_Destroy);

    orvane::test::VbenchProcess bench;
    TplxHandle h = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectToHidModule(lib, bench, &h));
    // One made while nothing is configured, one while the target speaks plain I2C.
    ITplxRmiTransaction* unconfigured = Tplx_RmiTransactionNewEx(h, 0x4, 0, 0, 0xFFFF, kTimeout);
    ASSERT_NE(unconfigured, nullptr);
    ASSERT_EQ(Tplx_ConfigI2CRegEx2(h, 0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionNone,
                                   kTimeout),
              ESuccess);
    ITplxRmiTransaction* overI2c = Tplx_RmiTransactionNewEx(h, 0x4, 0, 0, 0xFFFF, kTimeout);
    ASSERT_NE(overI2c, nullptr);
    ASSERT_EQ(Tplx_ConfigHidOverI2C(h, 0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow,
                                    kTimeout),
              ESuccess);
    ASSERT_EQ(Tplx_PowerOnEx(h, 0, 3300, 1800, 0, 0, kTimeout), ESuccess);
    // The engine starts the device.
    std::vector<uint8_t> engineRead(4);
    uint32_t done = 0;
    ASSERT_EQ(Tplx_ReadRegister8Data(h, 0, 0x2C, 0x0010, engineRead.data(), 4, &done, kTimeout), ESuccess);
    ASSERT_NE(bench.Control("hid-i2c").find("resets=1"), std::string::npos) << bench.Control("hid-i2c");

    uint8_t pattern = 0x40;
    for (ITplxRmiTransaction* transaction : {unconfigured, overI2c}) {
        SCOPED_TRACE(transaction == unconfigured ? "made unconfigured" : "made over I2C");
        std::vector<uint8_t> bytes = {pattern, static_cast<uint8_t>(pattern + 1), static_cast<uint8_t>(pattern + 2)};
        std::vector<uint8_t> back(3);
        ASSERT_EQ(Tplx_RmiTransactionWrite2(transaction, bytes.data(), 3, 0x0300, 0xFFFF), ESuccess);
        ASSERT_EQ(Tplx_RmiTransactionRead2(transaction, back.data(), 3, 0x0300, 0xFFFF), ESuccess);
        EXPECT_EQ(Tplx_RmiTransactionExecute(transaction), ESuccess);
        EXPECT_EQ(bench.ReadRegisters(0x0300, 3), bytes);
        EXPECT_EQ(back, bytes);
        const std::string hid = bench.Control("hid-i2c");
        EXPECT_NE(hid.find("resets=1"), std::string::npos) << hid;
        EXPECT_NE(hid.find("mode=2"), std::string::npos) << hid;
        pattern += 0x10;
    }
    Tplx_RmiTransactionDelete(h, unconfigured);
    Tplx_RmiTransactionDelete(h, overI2c);
    Tplx_Destroy(h);
}

// Making a transaction on a HID-over-I2C target sends nothing: it returns at once while another
// thread's read without time-out, which holds the engine's started device, waits on a silent bridge.
TEST(HidFlatFunctions, MakingATransactionNeverWaitsForAnotherThreadsRead) {
    FlatLibrary lib;
    ASSERT_TRUE(lib.loaded()) << dlerror();
    BIND(lib, Tplx_ReadRegister8Data);
    BIND(lib, Tplx_RmiTransactionNew);
    BIND(lib, Tplx_RmiTransactionNewEx);
    BIND(lib, Tplx_Destroy);

    orvane::test::VbenchProcess bench;
    TplxHandle h = nullptr;
    ASSERT_NO_FATAL_FAILURE(ConnectToHidModule(lib, bench, &h));
    ASSERT_NO_FATAL_FAILURE(ConfigureHidOverI2c(lib, h));
    std::vector<uint8_t> data(4);
    uint32_t done = 0;
    ASSERT_EQ(Tplx_ReadRegister8Data(h, 0, 0x2C, 0x0010, data.data(), 4, &done, kTimeout), ESuccess);

    ASSERT_TRUE(bench.SetFault("silent"));
    EError readResult = ESuccess;
    long long tookMs = -1;
    ITplxRmiTransaction* plain = nullptr;
    ITplxRmiTransaction* made = nullptr;
    const auto run = orvane::test::RunBehindARead(
        bench,
        [&] {
            std::vector<uint8_t> bytes(4);
            uint32_t count = 0;
            readResult = Tplx_ReadRegister8Data(h, 0, 0x2C, 0x0010, bytes.data(), 4, &count, TIMEOUT_INFINITE);
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            plain = Tplx_RmiTransactionNew(h);
            made = Tplx_RmiTransactionNewEx(h, 0x4, 0, 0, 0xFFFF, kTimeout);
            tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                         .count();
        },
        std::chrono::milliseconds(2000), [&] { Tplx_Destroy(h); });
    EXPECT_TRUE(run.readSent);
    EXPECT_NE(plain, nullptr);
    EXPECT_NE(made, nullptr);
    EXPECT_LT(tookMs, 1000);
    EXPECT_EQ(readResult, EErrorInvalidHandle);
}

}  // namespace

// The macro is this file's own: other sources of a unity batch follow.
#undef BIND
