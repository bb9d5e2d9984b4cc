#pragma once

// One handle of the HID library, loaded by file name, opened on a bench of its
// own, for the link tests; and the macro that runs such a test in a child
// process (see flat_bench.h).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flat_bench.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace kelvotest {

using FlatClock = std::chrono::steady_clock;

inline long long MsSince(FlatClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(FlatClock::now() - start).count();
}

struct FlatHandle {
    orvane::test::VbenchProcess bench;
    std::unique_ptr<FlatHid> flat;
    TplxHandle handle = nullptr;

    bool Open(const orvane::test::VbenchScenario& scenario) {
        if (!StartFlatBench(bench, scenario)) return false;
        flat = std::make_unique<FlatHid>();
        if (!flat->Loaded()) {
            ADD_FAILURE() << "library not loaded";
            return false;
        }
        handle = OpenAnother();
        return handle != nullptr;
    }
    // A handle of its own on the bench's first device, powered on; null when it
    // cannot be made.
    TplxHandle OpenAnother() {
        TplxHandle made = nullptr;
        if (flat->Tplx_CreateByTplxType(eTplxConnectionUsb, &made) != ESuccess) return nullptr;
        if (flat->Tplx_PowerOn(made, 0, 1000) == ESuccess) return made;
        flat->Tplx_Destroy(made);
        return nullptr;
    }
    EError ReadOn(TplxHandle on, uint16_t address, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
        uint32_t read = 0;
        return flat->Tplx_ReadRegister8Data(on, 0, 0x2C, address, data, count, &read, timeoutMs);
    }
    EError Read(uint16_t address, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
        return ReadOn(handle, address, data, count, timeoutMs);
    }
    // Reads count pattern registers and checks what a success returned.
    ::testing::AssertionResult ReadsPatternOn(TplxHandle on, uint16_t address, uint32_t count, uint32_t timeoutMs) {
        std::vector<uint8_t> data(count, 0xEE);
        const EError rc = ReadOn(on, address, data.data(), count, timeoutMs);
        if (rc != ESuccess) return ::testing::AssertionFailure() << "result " << rc;
        for (uint32_t i = 0; i < count; ++i) {
            if (data[i] != PatternValue(address + i)) return ::testing::AssertionFailure() << "wrong byte " << i;
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult ReadsPattern(uint16_t address, uint32_t count, uint32_t timeoutMs) {
        return ReadsPatternOn(handle, address, count, timeoutMs);
    }
};

// A module on HID over I2C whose read-data reports say 0 in their count byte
// (the SPB form's "the expected chunk").
inline orvane::test::VbenchScenario CountZeroPatternScenario() {
    orvane::test::VbenchScenario scenario = PatternScenario();
    scenario.hid_devices[0].bus = "i2c";
    scenario.hid_devices[0].extra = "count_zero = on\n";
    return scenario;
}

}  // namespace kelvotest

// Runs the body in a child process of its own (see flat_bench.h).
#define KELVO_FLAT_CHILD_TEST(suite, name)                          \
    void suite##_##name##_Body();                                   \
    TEST(suite, name) {                                             \
        if (kelvotest::InFlatChild()) {                             \
            suite##_##name##_Body();                                \
            return;                                                 \
        }                                                           \
        kelvotest::RunTestInChild(#suite "." #name);                \
    }                                                               \
    void suite##_##name##_Body()
