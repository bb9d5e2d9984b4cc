// Handles of one process on one HID device, through the flat functions. Every
// connection to the device hears every report it sends, so what the library
// promises is per device, not per handle: a read of any handle succeeds only
// with its own registers' bytes (or fails), never with a report that answered
// another handle's read, whether the handles read at once or one read gave up
// before another handle came, went or changed its device.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "flat_handle.h"

namespace shared_device_test {

using kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;
// Every read of these tests is this long, so that a report of one read fits
// any other.
constexpr uint32_t kCount = 8;

// What a read of kCount registers at `address` returned: its own bytes, the
// bytes of the registers at `foreign` (another read's), or neither.
enum class Bytes { kOwn, kForeign, kOther };

Bytes Classify(const std::vector<uint8_t>& data, uint16_t address, uint16_t foreign) {
    bool own = true;
    bool theirs = true;
    for (uint32_t i = 0; i < kCount; ++i) {
        own = own && data[i] == kelvotest::PatternValue(address + i);
        theirs = theirs && data[i] == kelvotest::PatternValue(foreign + i);
    }
    return own ? Bytes::kOwn : theirs ? Bytes::kForeign : Bytes::kOther;
}

std::string Describe(Bytes bytes) {
    static const char* const kTexts[] = {"its own registers", "the registers another handle's read asked for",
                                         "bytes of no register read"};
    return kTexts[static_cast<int>(bytes)];
}

// The handle reads kCount registers at `address` with a time-out long enough for
// whatever it must wait out first; it must succeed with its own bytes. `foreign`
// names whose bytes a wrong success would carry.
void ReadsItsOwn(FlatHandle& o, TplxHandle on, uint16_t address, uint16_t foreign, uint32_t timeoutMs) {
    std::vector<uint8_t> data(kCount, 0xEE);
    const EError rc = o.ReadOn(on, address, data.data(), kCount, timeoutMs);
    ASSERT_EQ(rc, ESuccess);
    EXPECT_EQ(Describe(Classify(data, address, foreign)), Describe(Bytes::kOwn)) << "what a success returned";
}

// Two threads, each with its own handle on one module that answers in 20 ms,
// read two registers of the same length 40 times each. The handles take turns
// on the device, and each read gets the reply to its own request.
KELVO_FLAT_CHILD_TEST(HidSharedDevice, TwoHandlesReadingAtOnceEachGetOnlyTheirOwnRegisters) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    TplxHandle second = o.OpenAnother();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(o.bench.Control("hid-slow 0 20"), "ok");
    constexpr int kReads = 40;
    struct Reader {
        TplxHandle handle;
        uint16_t address;
        uint16_t foreign;
        std::array<EError, kReads> results{};
        std::array<Bytes, kReads> bytes{};
    };
    std::array<Reader, 2> readers{{{o.handle, kBase, kBase + 64}, {second, kBase + 64, kBase}}};
    std::vector<std::thread> threads;
    for (Reader& reader : readers) {
        threads.emplace_back([&o, &reader] {
            for (int i = 0; i < kReads; ++i) {
                std::vector<uint8_t> data(kCount, 0xEE);
                // Each read waits for at most one of the other handle's before its own.
                reader.results[i] = o.ReadOn(reader.handle, reader.address, data.data(), kCount, 3000);
                reader.bytes[i] = Classify(data, reader.address, reader.foreign);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t r = 0; r < readers.size(); ++r) {
        int foreign = 0;
        int failed = 0;
        int otherBytes = 0;
        EError firstFailure = ESuccess;
        for (int i = 0; i < kReads; ++i) {
            if (readers[r].results[i] != ESuccess) {
                if (failed++ == 0) firstFailure = readers[r].results[i];
            } else if (readers[r].bytes[i] == Bytes::kForeign) {
                ++foreign;
            } else if (readers[r].bytes[i] == Bytes::kOther) {
                ++otherBytes;
            }
        }
        SCOPED_TRACE(testing::Message() << "handle " << r);
        EXPECT_EQ(foreign, 0) << "successes with the other handle's registers";
        EXPECT_EQ(otherBytes, 0) << "successes with bytes of no register read";
        // A module answering every request: nothing makes a read fail.
        EXPECT_EQ(failed, 0) << "failed reads, the first with " << firstFailure;
    }
    ASSERT_EQ(o.bench.Control("hid-slow 0 0"), "ok");
    EXPECT_TRUE(o.ReadsPatternOn(second, kBase + 120, kCount, 1000));
    EXPECT_TRUE(o.ReadsPattern(kBase + 140, kCount, 1000));
    o.flat->Tplx_Destroy(second);
    o.flat->Tplx_Destroy(o.handle);
}

// How the handles change after handle A's read gave up, its report still to
// come, and which handle then reads.
enum class After {
    // B, opened before A's read, reads.
    kHandleOpenedBefore,
    // A and B are destroyed, A first; a new handle C reads.
    kNewHandleAfterBothWent,
    // A is destroyed; B is made (and takes over what A left), then C; C reads.
    kThirdHandleAfterASecondTookOver,
    // B, opened before, is configured for HID over I2C (its device replaced)
    // while A stays; B reads.
    kConfigHidOverI2COnTheOther,
};

const char* Name(After after) {
    static const char* const kNames[] = {"handle opened before", "new handle after both went",
                                         "third handle after a second took over",
                                         "HID over I2C on the other handle"};
    return kNames[static_cast<int>(after)];
}

// A's report comes this late: long after A gave up, and after the other
// handle's read went out.
constexpr uint32_t kLateMs = 1000;

void LateReportOfAnotherHandle(After after) {
    SCOPED_TRACE(Name(after));
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    TplxHandle a = o.handle;
    TplxHandle b = nullptr;
    if (after != After::kThirdHandleAfterASecondTookOver) {
        b = o.OpenAnother();
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(o.ReadsPatternOn(b, kBase + 20, kCount, 1000));
    }
    EXPECT_TRUE(o.ReadsPatternOn(a, kBase, kCount, 1000));

    // A's read gives up; its report comes kLateMs after its request.
    const uint16_t aAddress = kBase + 3;
    ASSERT_EQ(o.bench.Control("hid-fault 0 once late " + std::to_string(kLateMs)), "ok");
    uint8_t gaveUp[kCount];
    ASSERT_EQ(o.ReadOn(a, aAddress, gaveUp, kCount, 200), EErrorReadTimeout);

    TplxHandle reader = b;
    std::vector<TplxHandle> left;
    switch (after) {
        case After::kHandleOpenedBefore:
            left = {a, b};
            break;
        case After::kNewHandleAfterBothWent:
            o.flat->Tplx_Destroy(a);
            o.flat->Tplx_Destroy(b);
            reader = o.OpenAnother();
            ASSERT_NE(reader, nullptr);
            left = {reader};
            break;
        case After::kThirdHandleAfterASecondTookOver:
            o.flat->Tplx_Destroy(a);
            b = o.OpenAnother();
            ASSERT_NE(b, nullptr);
            reader = o.OpenAnother();
            ASSERT_NE(reader, nullptr);
            left = {b, reader};
            break;
        case After::kConfigHidOverI2COnTheOther:
            ASSERT_EQ(o.flat->Tplx_ConfigHidOverI2C(b, 0, static_cast<ERmiAddress>(0), static_cast<EPullups>(0),
                                                    static_cast<EPullups>(0), static_cast<EI2CSpeed>(0),
                                                    eAttentionLow, 1000),
                      ESuccess);
            left = {a, b};
            break;
    }
    // Time enough for A's late report, a catch-up and its own reply.
    ReadsItsOwn(o, reader, kBase + 100, aAddress, 6000);
    // Every handle still open reads its own registers.
    for (size_t i = 0; i < left.size(); ++i) {
        EXPECT_TRUE(o.ReadsPatternOn(left[i], static_cast<uint16_t>(kBase + 150 + 10 * i), kCount, 3000)) << i;
    }
    for (TplxHandle handle : left) o.flat->Tplx_Destroy(handle);
}

KELVO_FLAT_CHILD_TEST(HidSharedDevice, AHandleOpenedBeforeNeverTakesTheLateReportOfAnotherHandlesRead) {
    LateReportOfAnotherHandle(After::kHandleOpenedBefore);
}

KELVO_FLAT_CHILD_TEST(HidSharedDevice, ANewHandleAfterBothHandlesWentNeverTakesTheLateReportOfTheFirst) {
    LateReportOfAnotherHandle(After::kNewHandleAfterBothWent);
}

KELVO_FLAT_CHILD_TEST(HidSharedDevice, AThirdHandleNeverTakesTheLateReportASecondTookOver) {
    LateReportOfAnotherHandle(After::kThirdHandleAfterASecondTookOver);
}

KELVO_FLAT_CHILD_TEST(HidSharedDevice, AHandleConfiguredForHidOverI2CNeverTakesTheLateReportOfAnotherHandle) {
    LateReportOfAnotherHandle(After::kConfigHidOverI2COnTheOther);
}

}  // namespace shared_device_test
