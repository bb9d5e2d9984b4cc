#pragma once

// The HID library loaded by file name, as a client loads it, over a bench of its
// own. The library keeps the HID backend it first made, so such a test runs again
// in a child process of the test program, where the library first meets this
// bench.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/c_client_runner.h"
#include "support/flat_library.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace kelvotest {

// The flat functions the link tests call.
struct FlatHid {
    orvane::test::FlatLibrary lib{"libOrvane.Kelvo.so"};
#define KELVO_FLAT(name) decltype(&::name) name = lib.Get<decltype(::name)>(#name)
    KELVO_FLAT(Tplx_CreateByTplxType);
    KELVO_FLAT(Tplx_Destroy);
    KELVO_FLAT(Tplx_PowerOn);
    KELVO_FLAT(Tplx_PowerOff);
    KELVO_FLAT(Tplx_ReadRegister8Data);
    KELVO_FLAT(Tplx_WriteRegister8Data);
    KELVO_FLAT(Tplx_SetTargetOptionAsUInteger32);
    KELVO_FLAT(Tplx_GetTargetOptionAsString);
    KELVO_FLAT(Tplx_ConfigHidOverI2C);
#undef KELVO_FLAT
    bool Loaded() const {
        return lib.loaded() && Tplx_CreateByTplxType && Tplx_Destroy && Tplx_PowerOn && Tplx_PowerOff &&
               Tplx_ReadRegister8Data && Tplx_WriteRegister8Data && Tplx_SetTargetOptionAsUInteger32 &&
               Tplx_GetTargetOptionAsString && Tplx_ConfigHidOverI2C;
    }
};

// The variable that marks the child process.
inline constexpr char kFlatChildVariable[] = "KELVO_FLAT_BENCH_CHILD";

inline bool InFlatChild() {
    return std::getenv(kFlatChildVariable) != nullptr;
}

// Runs one test of this program again in a child process and checks that it
// passed; the child's lines starting with "figures:" are shown here.
inline void RunTestInChild(const std::string& test, std::chrono::seconds deadline = std::chrono::seconds(300)) {
    const orvane::test::ClientRun run = orvane::test::RunClientProgram({
        .arguments = {"/proc/self/exe", "--gtest_filter=" + test},
        .environment = {std::string(kFlatChildVariable) + "=1"},
        .request_prefix = "\x01",
        .answer = [](const std::string&) { return false; },
        .deadline = deadline,
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("figures:", 0) == 0) std::cout << line << "\n";
    }
}

// Starts the bench and points this process's HID backend at it; false with a
// test failure when it cannot.
inline bool StartFlatBench(orvane::test::VbenchProcess& bench, const orvane::test::VbenchScenario& scenario) {
    if (!bench.Start(scenario)) {
        ADD_FAILURE() << bench.error();
        return false;
    }
    bench.UseAsVirtualHardware();
    return true;
}

// Registers on page 2 the link tests read, each holding a value they predict.
inline constexpr uint16_t kPatternBase = 0x0200;
inline constexpr uint32_t kPatternSpan = 256;

inline uint8_t PatternValue(uint32_t address) {
    return static_cast<uint8_t>(address * 7 + 3);
}

// One HID device (the bench's defaults) whose module holds the pattern.
inline orvane::test::VbenchHid PatternDevice() {
    orvane::test::VbenchHid hid;
    orvane::test::VbenchModule module;
    std::vector<uint8_t> bytes(kPatternSpan);
    for (uint32_t i = 0; i < kPatternSpan; ++i) bytes[i] = PatternValue(kPatternBase + i);
    module.registers = {{kPatternBase, bytes}};
    hid.module = module;
    return hid;
}

inline orvane::test::VbenchScenario PatternScenario() {
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = {PatternDevice()};
    return scenario;
}

}  // namespace kelvotest
