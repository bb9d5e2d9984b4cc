// The HID library getting back to work after what a real link does, through the
// flat functions: a module that stays silent for a while and then answers again,
// a catch-up that must not read away the caller's interrupt status, replies that
// come in smaller reports than a whole one, or announce more bytes than the read
// expects, and a stray that fits a read on a slow module.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flat_handle.h"
#include "support/timing.h"

namespace link_recovery_test {

using kelvotest::FlatHandle;
using kelvotest::MsSince;
using orvane::test::VbenchScenario;
using Clock = kelvotest::FlatClock;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint16_t kPdtEntry = 0x00E9;
// What a loaded machine may add to a call's own time.
constexpr long long kSlackMs = 1000;
// Once the module answers again, the first read with this time-out succeeds,
// and within the bound.
constexpr uint32_t kRecoveryTimeoutMs = 2000;
constexpr long long kRecoveryBoundMs = 10000;
// The most a catch-up reads: the table's registers 0xE3-0xEF.
constexpr uint32_t kCatchUpLength = 13;

bool Silent(orvane::test::VbenchProcess& bench) {
    return bench.Control("hid 0").find(" silence_ms=0 ") == std::string::npos;
}

// Waits (polling the bench) until the module's silence is over.
bool SilenceOver(orvane::test::VbenchProcess& bench) {
    return orvane::test::WaitUntil([&] { return !Silent(bench); }, std::chrono::seconds(70));
}

// A caller polling the same registers while the module hears nothing: each
// read gives up within its own time-out, until the silence is over (the last
// one may span its end).
void ReadWhileSilent(FlatHandle& o, uint32_t silenceMs, uint32_t timeoutMs) {
    ASSERT_EQ(o.bench.Control("hid-silence 0 " + std::to_string(silenceMs)), "ok");
    const auto silentFrom = Clock::now();
    int reads = 0;
    for (; Silent(o.bench); ++reads) {
        uint8_t data[7];
        const auto start = Clock::now();
        const EError rc = o.Read(kBase + 40, data, sizeof data, timeoutMs);
        EXPECT_LT(MsSince(start), timeoutMs + kSlackMs);
        // A read that ended well within the silence cannot have succeeded.
        if (MsSince(silentFrom) + 100 < silenceMs) {
            EXPECT_NE(rc, ESuccess);
        }
    }
    EXPECT_GT(reads, 2);
    ASSERT_TRUE(SilenceOver(o.bench));
}

// Once the module answers, the first read with time enough gets back in step and
// succeeds; the reads after it do too, over one report and two.
void CheckAnswersAgain(FlatHandle& o) {
    const auto start = Clock::now();
    EXPECT_TRUE(o.ReadsPattern(kBase + 50, 9, kRecoveryTimeoutMs));
    EXPECT_LT(MsSince(start), kRecoveryBoundMs);
    EXPECT_TRUE(o.ReadsPattern(kBase + 70, 5, 1000));
    EXPECT_TRUE(o.ReadsPattern(kBase + 100, 70, 1000));
}

void SilentModuleAnswersAgain(const VbenchScenario& scenario, std::initializer_list<uint32_t> silencesMs,
                              uint32_t timeoutMs) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(scenario));
    for (const uint32_t silenceMs : silencesMs) {
        SCOPED_TRACE(silenceMs);
        EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
        ReadWhileSilent(o, silenceMs, timeoutMs);
        CheckAnswersAgain(o);
    }
    o.flat->Tplx_Destroy(o.handle);
}

// A module on HID over I2C whose count byte says 0, silent for 2 s and then 5 s
// while reads go on (each lost request, and each catch-up, owes an answer that
// never comes).
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, ACountZeroModuleSilentForSecondsAnswersTheFirstReadAfter) {
    SilentModuleAnswersAgain(kelvotest::CountZeroPatternScenario(), {2000, 5000}, 300);
}

// The same for 20 s: no silence, however long, wears the handle out.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, ACountZeroModuleSilentForTwentySecondsAnswersTheFirstReadAfter) {
    SilentModuleAnswersAgain(kelvotest::CountZeroPatternScenario(), {20000}, 250);
}

// A module whose count byte tells lengths (its catch-ups are single reads of
// lengths no owed report has).
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, ACountingModuleSilentForSecondsAnswersTheFirstReadAfter) {
    SilentModuleAnswersAgain(kelvotest::PatternScenario(), {2000, 5000}, 300);
}

KELVO_FLAT_CHILD_TEST(HidLinkRecovery, ACountingModuleSilentForTwentySecondsAnswersTheFirstReadAfter) {
    SilentModuleAnswersAgain(kelvotest::PatternScenario(), {20000}, 400);
}

// A read with no time-out, started while the module is silent (and the handle
// out of step), returns with its registers once the module answers.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, AReadWithoutTimeOutReturnsOnceASilentModuleAnswers) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::CountZeroPatternScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_EQ(o.bench.Control("hid-silence 0 4000"), "ok");
    for (int i = 0; i < 5; ++i) {
        uint8_t data[6];
        EXPECT_NE(o.Read(static_cast<uint16_t>(kBase + 10 * i), data, 6, 300), ESuccess);
    }
    std::mutex lock;
    std::condition_variable done;
    bool returned = false;
    std::vector<uint8_t> data(11, 0xEE);
    EError result = ESuccess;
    std::thread reader([&] {
        const EError rc = o.Read(kBase + 40, data.data(), 11, 0xFFFFFFFFu);
        std::lock_guard<std::mutex> guard(lock);
        result = rc;
        returned = true;
        done.notify_all();
    });
    // No early return while the reader runs.
    EXPECT_TRUE(SilenceOver(o.bench));
    bool inTime = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        inTime = done.wait_for(guard, std::chrono::milliseconds(kRecoveryBoundMs), [&] { return returned; });
    }
    // A call that never returns is ended by Destroy, as a caller would end it.
    if (!inTime) o.flat->Tplx_Destroy(o.handle);
    reader.join();
    ASSERT_TRUE(inTime) << "the read did not return within " << kRecoveryBoundMs << " ms of the module answering";
    ASSERT_EQ(result, ESuccess);
    for (uint32_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 40 + i)) << i;
    EXPECT_TRUE(o.ReadsPattern(kBase + 90, 7, 1000));
    o.flat->Tplx_Destroy(o.handle);
}

// Powering the handle off and on keeps it working after a silence, and keeps
// what it owes: a reply still on its way never answers a read after the power-on.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, PowerOffAndOnKeepAHandleWorkingAndKeepWhatItOwes) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::CountZeroPatternScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ReadWhileSilent(o, 5000, 300);
    ASSERT_EQ(o.flat->Tplx_PowerOff(o.handle, 0, 1000), ESuccess);
    ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, 1000), ESuccess);
    CheckAnswersAgain(o);

    // A reply 900 ms late; after the power-on the module is slow, so the late
    // reply comes before the next read's own would.
    ASSERT_EQ(o.bench.Control("hid-fault 0 once late 900"), "ok");
    uint8_t gaveUp[8];
    EXPECT_EQ(o.Read(kBase + 3, gaveUp, 8, 300), EErrorReadTimeout);
    ASSERT_EQ(o.flat->Tplx_PowerOff(o.handle, 0, 1000), ESuccess);
    ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, 1000), ESuccess);
    ASSERT_EQ(o.bench.Control("hid-slow 0 800"), "ok");
    std::vector<uint8_t> data(8, 0xEE);
    const auto start = Clock::now();
    const EError rc = o.Read(kBase + 150, data.data(), 8, 4000);
    EXPECT_LT(MsSince(start), 4000 + kSlackMs);
    if (rc == ESuccess) {
        for (uint32_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 150 + i)) << i;
    }
    ASSERT_EQ(o.bench.Control("hid-slow 0 0"), "ok");
    EXPECT_TRUE(o.ReadsPattern(kBase + 180, 8, 3000));
    o.flat->Tplx_Destroy(o.handle);
}

// The caller reads F01's data block (and the registers after it); the module
// raises an interrupt; a read's request is lost, and so is the first catch-up
// the next read sends, so it sends another. The caller's own read of the
// interrupt status still finds the raised bit: reading it clears it, and a
// catch-up reads nothing a read changes.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, ACatchUpNeverReadsAwayTheCallersInterruptStatus) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::CountZeroPatternScenario()));
    uint8_t entry[6] = {};
    ASSERT_EQ(o.Read(kPdtEntry, entry, 6, 1000), ESuccess);
    ASSERT_EQ(entry[5], 0x01);
    const uint16_t f01Data = entry[3];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Device status, interrupt status and on; the read clears the interrupt status.
        uint8_t block[12] = {};
        ASSERT_EQ(o.Read(f01Data, block, sizeof block, 1000), ESuccess);
        ASSERT_EQ(o.bench.Control("irq hid:0 0x02"), "ok");
        ASSERT_EQ(o.bench.Control("hid-fault 0 once silent"), "ok");
        uint8_t lost[4];
        EXPECT_EQ(o.Read(static_cast<uint16_t>(kBase + 5 * round), lost, 4, 300), EErrorReadTimeout);
        ASSERT_EQ(o.bench.Control("hid-fault 0 once silent"), "ok");
        uint8_t status = 0xEE;
        ASSERT_EQ(o.Read(static_cast<uint16_t>(f01Data + 1), &status, 1, 8000), ESuccess);
        EXPECT_EQ(status, 0x02);
        // It was the caller's read that took the bit.
        status = 0xEE;
        ASSERT_EQ(o.Read(static_cast<uint16_t>(f01Data + 1), &status, 1, 1000), ESuccess);
        EXPECT_EQ(status, 0x00);
    }
    o.flat->Tplx_Destroy(o.handle);
}

// Replies that come in smaller reports than a whole one make whole reads; a
// report announcing more than the read expects fails it at once, also right
// after such a failure, and the read after it is not held up.
struct SplitCase {
    uint32_t count;
    const char* sizes;  // the data sizes of the reports, as hid-split takes them
};

void CheckSplitAndOverLongReports(const VbenchScenario& scenario, const std::vector<SplitCase>& cases) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(scenario));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.sizes);
        ASSERT_EQ(o.bench.Control(std::string("hid-split 0 ") + c.sizes), "ok");
        const auto start = Clock::now();
        EXPECT_TRUE(o.ReadsPattern(kBase + 20, c.count, 2000));
        EXPECT_LT(MsSince(start), kSlackMs);
        EXPECT_TRUE(o.ReadsPattern(kBase + 150, 6, 2000));
    }
    for (const uint32_t count : {5u, 40u, 100u}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(o.bench.Control("hid-fault 0 once count-over 1"), "ok");
        std::vector<uint8_t> data(count);
        auto start = Clock::now();
        EXPECT_EQ(o.Read(kBase + 30, data.data(), count, 2000), EErrorResponsePacket);
        EXPECT_LT(MsSince(start), kSlackMs);
        // Right after that failure, another report announcing too much. The failed
        // read's answer may still be owed (the over-long report may have been a
        // stray), so this read first catches up, and the report falls on the
        // catch-up's answer. Where its count is above every chunk still owed, the
        // read ends by it at once. Where it fits a piece of the larger answer still
        // owed, nothing tells it over-long: the read may wait out its time, but
        // never takes wrong bytes, and the read after it is not held up.
        ASSERT_EQ(o.bench.Control("hid-fault 0 once count-over 1"), "ok");
        std::fill(data.begin(), data.end(), 0xEE);
        constexpr uint32_t kShortTimeoutMs = 800;
        start = Clock::now();
        const EError rc = o.Read(kBase + 40, data.data(), count, kShortTimeoutMs);
        if (count <= kCatchUpLength) {
            EXPECT_TRUE(rc == EErrorResponsePacket || rc == ESuccess) << rc;
            EXPECT_LT(MsSince(start), kShortTimeoutMs);
        } else {
            EXPECT_TRUE(rc == EErrorResponsePacket || rc == ESuccess || rc == EErrorReadTimeout) << rc;
            EXPECT_LT(MsSince(start), kShortTimeoutMs + kSlackMs);
        }
        if (rc == ESuccess) {
            for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 40 + i)) << i;
        }
        start = Clock::now();
        EXPECT_TRUE(o.ReadsPattern(kBase + 60, 9, 2000));
        EXPECT_LT(MsSince(start), kSlackMs);
    }
    o.flat->Tplx_Destroy(o.handle);
}

// The RMI form with count trust on (the default): a report saying 0 adds nothing.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, SplitReportsMakeWholeReadsOnACountingModule) {
    CheckSplitAndOverLongReports(kelvotest::PatternScenario(), {{5, "2 3"},
                                                                {100, "0 10 10 10 10 10 10 10 10 10 10"},
                                                                {70, "62 1 1 6"},
                                                                {12, "0 0 4 0 8"}});
}

// The SPB form whose whole reports say 0: a smaller report says its count.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, SplitReportsMakeWholeReadsOnACountZeroModule) {
    CheckSplitAndOverLongReports(kelvotest::CountZeroPatternScenario(), {{5, "2 3"},
                                                                         {100, "10 10 10 10 10 10 10 10 10 10"},
                                                                         {70, "61 1 8"},
                                                                         {12, "1 11"}});
}

// On a module whose replies come 150 ms after their requests, a stray report
// that fits the read exactly comes just before its reply: that read may take it
// (nothing tells them apart), but its own reply, coming while the next read
// waits, reaches no read, nor does any reply the read after it. So too when the
// next stray comes only `later` reads after: the stray taken before never made
// the module look quick.
void CheckOneFittingStrayCostsOneRead(const VbenchScenario& scenario, uint32_t strayLength, int later) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(scenario));
    ASSERT_EQ(o.bench.Control("hid-slow 0 150"), "ok");
    EXPECT_TRUE(o.ReadsPattern(kBase, 8, 2000));
    constexpr uint32_t kLength = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(o.bench.Control("hid-fault 0 once stray " + std::to_string(strayLength)), "ok");
        std::vector<uint8_t> data(kLength, 0xEE);
        const EError first = o.Read(static_cast<uint16_t>(kBase + 10 * round), data.data(), kLength, 2000);
        // Its own registers, or the stray's bytes: the one read a fitting stray may cost.
        if (first == ESuccess && data[0] == 0xA5) {
            for (uint32_t i = 0; i < kLength; ++i) EXPECT_EQ(data[i], 0xA5) << i;
        } else if (first == ESuccess) {
            for (uint32_t i = 0; i < kLength; ++i)
                EXPECT_EQ(data[i], kelvotest::PatternValue(kBase + 10 * round + i)) << i;
        }
        int succeeded = 0;
        for (int after = 0; after < later; ++after) {
            SCOPED_TRACE(after);
            const uint16_t address = static_cast<uint16_t>(kBase + 100 + 17 * after + round);
            data.assign(kLength, 0xEE);
            const auto start = Clock::now();
            const EError rc = o.Read(address, data.data(), kLength, 2000);
            EXPECT_LT(MsSince(start), 2000 + kSlackMs);
            if (rc != ESuccess) continue;
            ++succeeded;
            for (uint32_t i = 0; i < kLength; ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(address + i)) << i;
        }
        EXPECT_GE(succeeded, std::max(1, later - 1));
    }
    o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidLinkRecovery, OnASlowCountingModuleAFittingStrayCostsOneReadAtMost) {
    CheckOneFittingStrayCostsOneRead(kelvotest::PatternScenario(), 8, 5);
}

// Where the count byte says 0 every stray fits.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, OnASlowCountZeroModuleAFittingStrayCostsOneReadAtMost) {
    CheckOneFittingStrayCostsOneRead(kelvotest::CountZeroPatternScenario(), 62, 5);
}

KELVO_FLAT_CHILD_TEST(HidLinkRecovery, OnASlowCountingModuleFittingStraysTwoReadsApartCostOneReadEach) {
    CheckOneFittingStrayCostsOneRead(kelvotest::PatternScenario(), 8, 1);
}

KELVO_FLAT_CHILD_TEST(HidLinkRecovery, OnASlowCountZeroModuleFittingStraysTwoReadsApartCostOneReadEach) {
    CheckOneFittingStrayCostsOneRead(kelvotest::CountZeroPatternScenario(), 62, 1);
}

// A host that selects the page and sends register numbers alone reads a long
// report from a low register, over the table's registers; the module refuses
// the request (sending it fails). Its answer may still come, and the handle
// must still read: the catch-ups tell although they read inside that read's span.
KELVO_FLAT_CHILD_TEST(HidLinkRecovery, AFailedLongReadOverTheTableLeavesTheHandleReading) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_EQ(o.bench.Control("failing-read hid:0 0x0100"), "ok");
    std::vector<uint8_t> report(1080, 0xEE);
    EXPECT_NE(o.Read(0x0013, report.data(), static_cast<uint32_t>(report.size()), 1000), ESuccess);
    ASSERT_EQ(o.bench.Control("failing-read hid:0 none"), "ok");
    const auto start = Clock::now();
    EXPECT_TRUE(o.ReadsPattern(kBase + 20, 12, kRecoveryTimeoutMs));
    EXPECT_LT(MsSince(start), kRecoveryTimeoutMs + kSlackMs);
    EXPECT_TRUE(o.ReadsPattern(kBase + 40, 70, 1000));
    o.flat->Tplx_Destroy(o.handle);
}

}  // namespace link_recovery_test
