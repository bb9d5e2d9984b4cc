// Tplx_Destroy of the HID library while four threads call on the handle: it waits
// for the calls inside, returns within their time-out, and the handle is
// refused afterwards. The library keeps the HID backend it first made, so the
// test runs in a process of its own, where the library first meets the bench.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/c_client_runner.h"
#include "support/destroy_under_threads.h"
#include "support/flat_library.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace threads_destroy_test {

using Clock = std::chrono::steady_clock;
using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

#define BIND(name) auto* name = lib.Get<decltype(::name)>(#name)

constexpr uint32_t kTimeoutMs = 500;
constexpr const char kChildVariable[] = "KELVO_DESTROY_TEST_CHILD";
constexpr uint16_t kPdtEntry = 0x00E9;

void DestroyUnderFourCallingThreads();
void DestroyUnderFourExecutingThreads();

// Runs one test of this file again in a child process that meets the bench first.
void RunInChild(const std::string& test) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = {VbenchHid{}};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    const orvane::test::ClientRun run = orvane::test::RunClientProgram({
        .arguments = {"/proc/self/exe", "--gtest_filter=" + test},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(), std::string(kChildVariable) + "=1"},
        .request_prefix = "\x01",
        .answer = [](const std::string&) { return false; },
        .deadline = std::chrono::seconds(120),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(HidDestroy, UnderFourCallingThreadsInALoop) {
    if (std::getenv(kChildVariable)) {
        DestroyUnderFourCallingThreads();
        return;
    }
    RunInChild("HidDestroy.UnderFourCallingThreadsInALoop");
}

TEST(HidDestroy, UnderFourThreadsExecutingTransactionsInALoop) {
    if (std::getenv(kChildVariable)) {
        DestroyUnderFourExecutingThreads();
        return;
    }
    RunInChild("HidDestroy.UnderFourThreadsExecutingTransactionsInALoop");
}

void DestroyUnderFourCallingThreads() {
    orvane::test::FlatLibrary lib("libOrvane.Kelvo.so");
    ASSERT_TRUE(lib.loaded()) << dlerror();
    BIND(Tplx_CreateByTplxType);
    BIND(Tplx_PowerOn);
    BIND(Tplx_ReadRegister8Data);
    BIND(Tplx_IsConnected);
    BIND(Tplx_Destroy);

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TplxHandle h = nullptr;
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionUsb, &h), ESuccess);
        ASSERT_EQ(Tplx_PowerOn(h, 0, kTimeoutMs), ESuccess);
        const auto run = orvane::test::DestroyUnderFourThreads(
            [&](int) {
                uint8_t entry[6] = {};
                uint32_t count = 0;
                return Tplx_ReadRegister8Data(h, 0, 0x2C, kPdtEntry, entry, 6, &count, kTimeoutMs);
            },
            ESuccess, [&] { Tplx_Destroy(h); });
        EXPECT_GE(run.calls, 8);
        EXPECT_LT(run.destroyMs, kTimeoutMs + 500);
        EXPECT_EQ(run.odd, 0) << "last odd result " << run.oddCode;
        // The destroyed handle is refused, never followed.
        uint8_t entry[6] = {};
        uint32_t count = 0;
        EXPECT_EQ(Tplx_ReadRegister8Data(h, 0, 0x2C, kPdtEntry, entry, 6, &count, kTimeoutMs), EErrorInvalidHandle);
        EXPECT_FALSE(Tplx_IsConnected(h));
        Tplx_Destroy(h);  // a second destroy is refused too
    }
}

// Four threads execute transactions the handle made (one each) while the
// handle is destroyed: Destroy waits for them, the transactions are refused
// afterwards and deleting them through the destroyed handle is harmless.
void DestroyUnderFourExecutingThreads() {
    orvane::test::FlatLibrary lib("libOrvane.Kelvo.so");
    ASSERT_TRUE(lib.loaded()) << dlerror();
    BIND(Tplx_CreateByTplxType);
    BIND(Tplx_PowerOn);
    BIND(Tplx_Destroy);
    BIND(Tplx_RmiTransactionNewEx);
    BIND(Tplx_RmiTransactionRead2);
    BIND(Tplx_RmiTransactionExecute);
    BIND(Tplx_RmiTransactionDelete);

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TplxHandle h = nullptr;
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionUsb, &h), ESuccess);
        ASSERT_EQ(Tplx_PowerOn(h, 0, kTimeoutMs), ESuccess);
        ITplxRmiTransaction* transactions[4] = {};
        uint8_t entry[4][6] = {};
        for (int i = 0; i < 4; ++i) {
            transactions[i] = Tplx_RmiTransactionNewEx(h, 0, 0, 0, 0, kTimeoutMs);
            ASSERT_NE(transactions[i], nullptr);
            ASSERT_EQ(Tplx_RmiTransactionRead2(transactions[i], entry[i], 6, kPdtEntry, 0), ESuccess);
        }
        const auto run = orvane::test::DestroyUnderFourThreads(
            [&](int t) { return Tplx_RmiTransactionExecute(transactions[t]); }, ESuccess,
            [&] { Tplx_Destroy(h); });
        EXPECT_GE(run.calls, 8);
        EXPECT_LT(run.destroyMs, kTimeoutMs + 500);
        EXPECT_EQ(run.odd, 0) << "last odd result " << run.oddCode;
        for (ITplxRmiTransaction* transaction : transactions) {
            EXPECT_EQ(Tplx_RmiTransactionExecute(transaction), EErrorInvalidHandle);
            EXPECT_EQ(Tplx_RmiTransactionRead2(transaction, entry[0], 6, kPdtEntry, 0), EErrorInvalidHandle);
            Tplx_RmiTransactionDelete(h, transaction);
        }
    }
}

}  // namespace threads_destroy_test

// The macro is this file's own: other sources of a unity batch follow.
#undef BIND
