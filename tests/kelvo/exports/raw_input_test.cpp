// The HID_ exports of the shared library, loaded as a client loads it, over a
// handle on the bench's HID touch module: finger and pen reports reach the
// client's callback in HID mode 0 and their values parse.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/raw_input/record.h"
#include "tests/kelvo/kelvo_test_env.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace raw_input_test {

using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

using RawCallback = void (*)(void*, const uint8_t*, uint32_t);
using RegisterFn = bool (*)(TplxHandle, void*, RawCallback);
using UnregisterFn = bool (*)(TplxHandle, void*);
using ParseFn = bool (*)(TplxHandle, const uint8_t*, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t, bool,
                         uint32_t*);
using CountFn = bool (*)(TplxHandle, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t*);
using CapsFn = bool (*)(TplxHandle, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, uint32_t,
                        uint32_t, int32_t*);
using InitializeFn = TplxHandle (*)();
using DestroyFn = void (*)(TplxHandle);
using PowerFn = EError (*)(TplxHandle, uint16_t, uint32_t);
using OptionFn = EError (*)(TplxHandle, uint16_t, int, uint32_t, uint32_t);

// Given to each power and option call below. The wait for callbacks has its own bound in
// WaitUntil.
constexpr uint32_t kTimeoutMs = 2000;

std::string LibraryPath() {
    return std::string(ORVANE_BIN_DIR) + "/libOrvane.Kelvo.so";
}

// Polls every 2 ms for up to 5 s. The condition is tried before the clock, so one that already
// holds returns at once. No lock is held around the call, so a condition on shared data has to
// take its own, as Seen::Count does.
template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The callback's context. The mutex guards both vectors, which grow together, so index i in each
// belongs to the same report. The library holds a bare pointer to it, so it has to outlive the
// registration.
struct Seen {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> records;
    std::vector<uint32_t> lengths;

    // Static, so it converts to the plain function pointer the export takes; the object comes back
    // through the context.
    static void Callback(void* context, const uint8_t* record, uint32_t length) {
        auto* self = static_cast<Seen*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Copies the bytes, so nothing here depends on the record pointer after the callback
        // returns.
        self->records.emplace_back(record, record + length);
        self->lengths.push_back(length);
    }
    // Takes the mutex itself, so calling it with the lock already held would deadlock.
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return records.size();
    }
};

// The cast checks nothing: a missing export comes back null, and a wrong signature in T goes
// unnoticed until the call.
template <typename T>
T Symbol(void* library, const char* name) {
    return reinterpret_cast<T>(dlsym(library, name));
}

TEST(RawInputExportsTest, ClientReceivesAndParsesDigitizerReports) {
    struct stat info {};
    if (stat(LibraryPath().c_str(), &info) != 0) GTEST_SKIP() << LibraryPath() << " is not built";
    VbenchScenario scenario;
    // Leaves one HID device in the scenario, index 0, which the hid-touch commands address.
    scenario.bridges.clear();
    scenario.hid_devices = {VbenchHid{}};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    testsupport::TempFolder folder("kelvo-raw-exports");
    testsupport::WriteWholeFile(folder / "registry.ini", "");
    kelvotest::ScopedEnv registry("ORVANE_REGISTRY", folder / "registry.ini");
    kelvotest::ScopedEnv hardware("ORVANE_VIRTUAL_HW", bench.virtual_hw_path());

    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
    // keeps the library's symbols out of global lookup, so the test reaches them through dlsym.
    void* library = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto registerCallback = Symbol<RegisterFn>(library, "HID_RegisterRawInputCallback");
    auto unregisterCallback = Symbol<UnregisterFn>(library, "HID_UnregisterRawInputCallback");
    auto parse = Symbol<ParseFn>(library, "HID_GetParsedRawReportData");
    auto collectionCount = Symbol<CountFn>(library, "HID_GetCollectionCount");
    auto valueCaps = Symbol<CapsFn>(library, "HID_GetInputUsageValueCaps");
    auto initialize = Symbol<InitializeFn>(library, "Tplx_Initialize");
    auto destroy = Symbol<DestroyFn>(library, "Tplx_Destroy");
    auto powerOn = Symbol<PowerFn>(library, "Tplx_PowerOn");
    auto powerOff = Symbol<PowerFn>(library, "Tplx_PowerOff");
    auto setOption = Symbol<OptionFn>(library, "Tplx_SetTargetOptionAsUInteger32");
    // Checked before the first call, since calling through a null function pointer would crash the
    // test.
    ASSERT_TRUE(registerCallback && unregisterCallback && parse && collectionCount && valueCaps);
    ASSERT_TRUE(initialize && destroy && powerOn && powerOff && setOption);

    // No handle: false everywhere.
    Seen seen;
    uint32_t value = 0;
    EXPECT_FALSE(registerCallback(nullptr, &seen, &Seen::Callback));
    EXPECT_FALSE(unregisterCallback(nullptr, &seen));
    EXPECT_FALSE(collectionCount(nullptr, 0, 4, 0x0D, 0x22, &value));

    TplxHandle h = initialize();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(registerCallback(h, &seen, &Seen::Callback));
    // A context that was never registered must be refused and must leave the real registration
    // alone: reports still reach seen afterwards.
    int other = 0;
    EXPECT_FALSE(unregisterCallback(h, &other));
    ASSERT_EQ(powerOn(h, 0, kTimeoutMs), ESuccess);
    // Closed until HID mode 0 is set.
    EXPECT_FALSE(collectionCount(h, 0, 4, 0x0D, 0x22, &value));
    // Option 2 selects the HID mode, here 0. The same query that just failed must now succeed.
    ASSERT_EQ(setOption(h, 0, 2, 0, kTimeoutMs), ESuccess);
    ASSERT_TRUE(collectionCount(h, 0, 4, 0x0D, 0x22, &value));
    // Usage page 0x0D is digitizers and 0x22 is a finger, so the module shows one finger
    // collection.
    EXPECT_EQ(value, 1u);
    int32_t caps = 0;
    ASSERT_TRUE(valueCaps(h, 0, 2, 0x0D, 0x30, 0x0D, 0x20, 0, 2, &caps));
    EXPECT_EQ(caps, 1023);

    // Three finger reports and two pen reports in one burst each.
    EXPECT_EQ(bench.Control("hid-touch 0 3 0101022301560401"), "ok sent=3");
    // A count of 0 is refused and sends nothing, so the total awaited below stays 3 + 2 = 5.
    EXPECT_EQ(bench.Control("hid-touch 0 0 0505100020000002"),
              "error hid-touch takes a device index, a count and the report as hexadecimal bytes");
    EXPECT_EQ(bench.Control("hid-touch 0 2 0505100020000002"), "ok sent=2");
    // The bench's reply says the reports were sent, not that the callback has run, hence the wait.
    // If a poll finds more than five, the condition can't come true and the wait times out.
    ASSERT_TRUE(WaitUntil([&] { return seen.Count() == 5; })) << seen.Count();
    int fingers = 0;
    int pens = 0;
    {
        // The inner scope releases the lock before seen.Count() is called again further down.
        std::lock_guard<std::mutex> lock(seen.mutex);
        for (size_t i = 0; i < seen.records.size(); ++i) {
            const std::vector<uint8_t>& record = seen.records[i];
            EXPECT_EQ(seen.lengths[i], record.size());
            EXPECT_EQ(seen.lengths[i], kelvo::kRawReportHeaderSize + 8);
            // The report follows the header, and its first byte tells the kinds apart: 01 for the
            // finger reports sent above, 05 for the pen ones.
            if (record[kelvo::kRawReportHeaderSize] == 0x01) {
                ++fingers;
                ASSERT_TRUE(parse(h, record.data(), 0x01, 0x31, 0x0D, 0x22, 0, false, &value));
                // Usage 0x31 on page 0x01 is Y. The finger report carries it as bytes 56 04, low
                // byte first, giving 0x0456.
                EXPECT_EQ(value, 0x0456u);
                ASSERT_TRUE(parse(h, record.data(), 0x0D, 0x42, 0x0D, 0x22, 0, true, &value));
                EXPECT_EQ(value, 1u);
            } else {
                ++pens;
                ASSERT_TRUE(parse(h, record.data(), 0x0D, 0x30, 0x0D, 0x20, 0, false, &value));
                // Tip pressure comes from the pen report's last two bytes, 00 02, giving 0x0200,
                // or 512, within the 1023 queried earlier.
                EXPECT_EQ(value, 0x0200u);
                // A length field past the pen's 8-byte reports is refused.
                std::vector<uint8_t> forged = record;
                // The copy still holds only 8 report bytes while its length field, four bytes at
                // offset 4, now says 64. parse is given no buffer size, so the record's own length
                // has to be checked.
                const uint32_t tooLong = 64;
                std::memcpy(forged.data() + 4, &tooLong, sizeof(tooLong));
                EXPECT_FALSE(parse(h, forged.data(), 0x0D, 0x30, 0x0D, 0x20, 0, false, &value));
            }
        }
    }
    EXPECT_EQ(fingers, 3);
    EXPECT_EQ(pens, 2);

    // Another mode closes the collections; the module stops sending them too.
    ASSERT_EQ(setOption(h, 0, 2, 1, kTimeoutMs), ESuccess);
    EXPECT_FALSE(collectionCount(h, 0, 4, 0x0D, 0x22, &value));
    EXPECT_EQ(bench.Control("hid-touch 0 3 0101022301560401"), "ok sent=0");
    // Back to mode 0 and off again while reports arrive.
    ASSERT_EQ(setOption(h, 0, 2, 0, kTimeoutMs), ESuccess);
    // Powering off right behind a burst of 50 lets the two overlap. How many of them arrive is
    // left open.
    EXPECT_EQ(bench.Control("hid-touch 0 50 0101022301560401"), "ok sent=50");
    EXPECT_EQ(powerOff(h, 0, kTimeoutMs), ESuccess);
    EXPECT_TRUE(unregisterCallback(h, &seen));
    // Counted after unregistering: from then on a late report must not reach seen, so the number
    // has to hold through the pause.
    const size_t count = seen.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(seen.Count(), count);
    destroy(h);
    // Not unloaded: the library's process-wide registries are meant to live as
    // long as the process, and an unloaded library's would show as leaks.
}

}  // namespace
