// A reconnect over a pipe that still brings an answer of the connection before:
// read A gives up while the bridge holds its answer, the caller disconnects and
// connects again, and the answer comes out of the board's pipe on the new
// connection. The connect succeeds the first time, and no read after it
// returns A's bytes. Through the flat functions of the shipped library, over
// the bench's USB bridges and its kernel-driver bridges.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "flat_tplx.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"
#include "tplxapi/streams/kernel_driver/bench_fixture.h"

namespace usb_reconnect_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

constexpr uint16_t kBus = 0x2C;
constexpr int kRegisters = 4;
constexpr uint32_t kReadBytes = 4;

using tplxtest::RegisterAddress;
using tplxtest::RegisterBytes;

class UsbReconnect : public ::testing::TestWithParam<bool>, protected tplxtest::FlatTplx {
  protected:
    bool KernelDriver() const { return GetParam(); }

    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();
        VbenchScenario scenario;
        orvane::test::VbenchModule module = tplxtest::AnyBusModule();
        for (int k = 0; k < kRegisters; ++k)
            module.registers.push_back({RegisterAddress(k), RegisterBytes(k, kReadBytes)});
        scenario.bridges[0].modules = {module};
        if (KernelDriver()) {
            ASSERT_TRUE(bench_.StartWithText(kernel_driver_bench::KernelDriverScenario(scenario))) << bench_.error();
        } else {
            ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        }
        setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionUsb, &h_), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << LastError();
        SetUpModule();
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
        unsetenv("ORVANE_VIRTUAL_HW");
    }
    void SetUpModule() {
        ASSERT_EQ(SetUpI2cModule(h_), ESuccess) << LastError();
    }
    std::string LastError() {
        return ErrorText(h_);
    }
    EError Read(int k, uint32_t timeoutMs, std::vector<uint8_t>* data) {
        data->assign(kReadBytes, 0);
        uint32_t count = 0;
        return Tplx_ReadRegister8Data(h_, 0, kBus, RegisterAddress(k), data->data(), kReadBytes, &count, timeoutMs);
    }

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
};

// The bridge holds read A's answer until the next line it receives, which comes
// on the new connection: the connect succeeds the first time, and every read
// after it, of A's length, returns its own bytes.
TEST_P(UsbReconnect, ALateAnswerOfTheConnectionBeforeReachesNoCall) {
    for (int round = 0; round < 3; ++round) {
        const std::string what = "round " + std::to_string(round);
        std::vector<uint8_t> data;
        ASSERT_TRUE(bench_.SetFault("once on rmi hold"));
        ASSERT_EQ(Read(0, 100, &data), EErrorReadTimeout) << what;
        Tplx_Disconnect(h_);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << what << ": " << LastError();
        for (int i = 1; i <= 6; ++i) {
            const int k = i % kRegisters;
            ASSERT_EQ(Read(k, 3000, &data), ESuccess) << what << " read " << i << ": " << LastError();
            EXPECT_EQ(data, RegisterBytes(k, kReadBytes)) << what << " read " << i;
        }
    }
}

// A reconnect that fails leaves a handle that says so, whichever way the bridge
// failed it: Tplx_IsConnected says false, a read fails at once with "no
// connection" (not a time-out), and once the bridge answers again the next
// connect succeeds and reads return their own bytes. Each way on a handle of its
// own, so that what one way taught the handle of the bridge's pace is not the
// next one's case.
TEST_P(UsbReconnect, AFailedReconnectLeavesTheHandleUnconnected) {
    struct Way {
        const char* name;
        const char* fault;
    };
    const Way ways[] = {
        {"answers after the connect gave up", "late 1500"},
        {"answers nothing", "silent"},
        {"refuses every line", "refuse 501 refused"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (h_) Tplx_Destroy(h_);
        h_ = nullptr;
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionUsb, &h_), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << LastError();
        SetUpModule();
        std::vector<uint8_t> data;
        ASSERT_TRUE(bench_.SetFault(way.fault));
        ASSERT_NE(Read(0, 200, &data), ESuccess);
        Tplx_Disconnect(h_);
        ASSERT_NE(Tplx_Connect(h_), ESuccess);
        EXPECT_FALSE(Tplx_IsConnected(h_));
        EXPECT_EQ(Read(1, 2000, &data), EErrorNoUsb) << LastError();

        // Answers still owed from before may come on the new connection: the first
        // request gets back in step first.
        ASSERT_TRUE(bench_.SetFault("none"));
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << LastError();
        EXPECT_TRUE(Tplx_IsConnected(h_));
        for (int i = 1; i <= 4; ++i) {
            const int k = i % kRegisters;
            ASSERT_EQ(Read(k, 3000, &data), ESuccess) << "read " << i << ": " << LastError();
            EXPECT_EQ(data, RegisterBytes(k, kReadBytes)) << "read " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Pipes, UsbReconnect, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KernelDriver" : "WinUsb");
                         });

}  // namespace usb_reconnect_bench_test
