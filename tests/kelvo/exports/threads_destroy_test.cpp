// Tplx_Destroy of the HID library while four threads call on the handle: it waits
// for the calls inside, returns within their time-out, and the handle is
// refused afterwards. The library keeps the HID backend it first made, so the
// test runs in a process of its own, where the library first meets the bench.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/c_client_runner.h"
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

TEST(HidDestroy, UnderFourCallingThreadsInALoop) {
    if (std::getenv(kChildVariable)) {
        DestroyUnderFourCallingThreads();
        return;
    }
    VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = {VbenchHid{}};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    const orvane::test::ClientRun run = orvane::test::RunClientProgram({
        .arguments = {"/proc/self/exe", "--gtest_filter=HidDestroy.UnderFourCallingThreadsInALoop"},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(), std::string(kChildVariable) + "=1"},
        .request_prefix = "\x01",
        .answer = [](const std::string&) { return false; },
        .deadline = std::chrono::seconds(120),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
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
        std::atomic<int> calls{0};
        std::atomic<int> odd{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (;;) {
                    uint8_t entry[6] = {};
                    uint32_t count = 0;
                    const EError rc = Tplx_ReadRegister8Data(h, 0, 0x2C, kPdtEntry, entry, 6, &count, kTimeoutMs);
                    ++calls;
                    if (rc == EErrorInvalidHandle) break;
                    if (rc != ESuccess) ++odd;
                }
            });
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (calls < 8 && Clock::now() < deadline) std::this_thread::yield();
        EXPECT_GE(calls, 8);
        const auto start = Clock::now();
        Tplx_Destroy(h);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_LT(took, kTimeoutMs + 500);
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(odd, 0);
        // The destroyed handle is refused, never followed.
        uint8_t entry[6] = {};
        uint32_t count = 0;
        EXPECT_EQ(Tplx_ReadRegister8Data(h, 0, 0x2C, kPdtEntry, entry, 6, &count, kTimeoutMs), EErrorInvalidHandle);
        EXPECT_FALSE(Tplx_IsConnected(h));
        Tplx_Destroy(h);  // a second destroy is refused too
    }
}

}  // namespace threads_destroy_test

// The macro is this file's own: other sources of a unity batch follow.
#undef BIND
