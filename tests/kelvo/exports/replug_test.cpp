// A module that leaves and comes back at the same path while two handles of
// the process stay open on it, through the flat functions. The first handle's
// connection heard the device's read-data reports for both; once the module is
// back, a handle that reopens, powers on or is made reads at once, whichever
// handle's connection died with the module.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "flat_handle.h"

namespace replug_test {

using kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCount = 8;
// Far below the 10 s the reads were lost for: one read in step needs a request
// and its reply, a read out of step a few catch-ups more.
constexpr uint32_t kReadMs = 2000;

// What comes back after the replug and reads.
enum class Back {
    // B, opened after A, is powered off and on.
    kOtherPowerCycled,
    // B reopens its module (target option 1).
    kOtherReopened,
    // A new handle C is made and powered on.
    kNewHandle,
};

const char* Name(Back back) {
    static const char* const kNames[] = {"the other handle powered off and on", "the other handle reopened",
                                         "a new handle"};
    return kNames[static_cast<int>(back)];
}

void ReplugAtTheSamePath(Back back) {
    SCOPED_TRACE(Name(back));
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    // A's connection, opened first, hears the reports for both.
    TplxHandle a = o.handle;
    TplxHandle b = o.OpenAnother();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(o.ReadsPatternOn(a, kBase, kCount, 1000));
    ASSERT_TRUE(o.ReadsPatternOn(b, kBase + 20, kCount, 1000));

    ASSERT_EQ(o.bench.Control("hid-unplug 0"), "ok");
    // Both connections find the module gone (a request to a device that left
    // fails), as A's reading thread would on its own.
    std::vector<uint8_t> data(kCount);
    EXPECT_NE(o.ReadOn(a, kBase, data.data(), kCount, 500), ESuccess);
    EXPECT_NE(o.ReadOn(b, kBase, data.data(), kCount, 500), ESuccess);
    ASSERT_EQ(o.bench.Control("hid-plug 0"), "ok");

    TplxHandle reader = b;
    std::vector<TplxHandle> handles = {a, b};
    switch (back) {
        case Back::kOtherPowerCycled:
            ASSERT_EQ(o.flat->Tplx_PowerOff(b, 0, 1000), ESuccess);
            ASSERT_EQ(o.flat->Tplx_PowerOn(b, 0, 1000), ESuccess);
            break;
        case Back::kOtherReopened:
            ASSERT_EQ(o.flat->Tplx_SetTargetOptionAsUInteger32(b, 0, 1, 1, 3000), ESuccess);
            break;
        case Back::kNewHandle:
            reader = o.OpenAnother();
            ASSERT_NE(reader, nullptr);
            handles.push_back(reader);
            break;
    }
    const auto start = kelvotest::FlatClock::now();
    EXPECT_TRUE(o.ReadsPatternOn(reader, kBase + 40, kCount, kReadMs)) << "after " << kelvotest::MsSince(start)
                                                                        << " ms";
    EXPECT_TRUE(o.ReadsPatternOn(reader, kBase + 60, kCount, kReadMs));
    // A, still on its connection to the module that left, comes back too once
    // powered off and on, and neither takes the other's reports.
    ASSERT_EQ(o.flat->Tplx_PowerOff(a, 0, 1000), ESuccess);
    ASSERT_EQ(o.flat->Tplx_PowerOn(a, 0, 1000), ESuccess);
    EXPECT_TRUE(o.ReadsPatternOn(a, kBase + 80, kCount, kReadMs));
    EXPECT_TRUE(o.ReadsPatternOn(reader, kBase + 100, kCount, kReadMs));
    for (TplxHandle handle : handles) o.flat->Tplx_Destroy(handle);
}

KELVO_FLAT_CHILD_TEST(HidReplug, AnotherHandlePoweredOffAndOnReadsWhileTheFirstStaysOpen) {
    ReplugAtTheSamePath(Back::kOtherPowerCycled);
}

KELVO_FLAT_CHILD_TEST(HidReplug, AnotherHandleReopenedReadsWhileTheFirstStaysOpen) {
    ReplugAtTheSamePath(Back::kOtherReopened);
}

KELVO_FLAT_CHILD_TEST(HidReplug, ANewHandleReadsWhileTheFirstStaysOpen) {
    ReplugAtTheSamePath(Back::kNewHandle);
}

}  // namespace replug_test
