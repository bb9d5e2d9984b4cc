// The HID library under link faults, through the flat functions: calls on one
// device keep their own time-outs and Destroy ends them, a cut report fails its
// read, a late reply never answers a later read, a module whose count byte says
// 0 gets back in step after a lost reply, and a reopen never takes a module that
// only shares the bound one's serial string.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flat_handle.h"
#include "tplx/tplx_descriptor.h"
#include "support/thread_state.h"
#include "support/timing.h"

namespace link_faults_test {

using Clock = kelvotest::FlatClock;
using kelvotest::MsSince;
using orvane::test::VbenchHid;
using orvane::test::VbenchModule;
using orvane::test::VbenchScenario;
using Opened = kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint16_t kPdtEntry = 0x00E9;
// What a loaded machine may add to a call's own time.
constexpr long long kSlackMs = 1000;

uint8_t Pattern(uint32_t address) {
    return kelvotest::PatternValue(address);
}

// Runs the body in a child process of its own.
#define LINK_TEST(suite, name) KELVO_FLAT_CHILD_TEST(suite, name)

LINK_TEST(HidLinkFaults, FourCallersOnASilentModuleEachEndWithinTheirOwnTimeOut) {
    Opened o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    ASSERT_EQ(o.bench.Control("hid-fault 0 silent"), "ok");
    constexpr uint32_t kTimeoutMs = 2000;
    std::array<long long, 4> took{};
    std::array<EError, 4> results{};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint8_t data[4];
            const auto start = Clock::now();
            results[t] = o.Read(kBase, data, 4, kTimeoutMs);
            took[t] = MsSince(start);
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        // A call whose turn comes when its time is all but used up times out
        // writing its request: the write's time-out then.
        EXPECT_TRUE(results[t] == EErrorReadTimeout || results[t] == EErrorWriteTimeout) << results[t];
        // Counted from each call's own start, its wait for the others included.
        EXPECT_GE(took[t], kTimeoutMs - 10);
        EXPECT_LT(took[t], kTimeoutMs + kSlackMs);
    }
    o.flat->Tplx_Destroy(o.handle);
}

LINK_TEST(HidLinkFaults, DestroyEndsTheCallsWaitingOnASilentModule) {
    Opened o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    // Counted down by every read request the module takes (and leaves unanswered).
    ASSERT_EQ(o.bench.Control("hid-fault 0 count 1000 silent"), "ok");
    constexpr uint32_t kTimeoutMs = 5000;
    std::array<EError, 4> results{};
    std::array<Clock::time_point, 4> ended{};
    // Each caller's thread id, given just before its call.
    std::array<std::atomic<pid_t>, 4> callers{};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            uint8_t data[4];
            callers[t] = gettid();
            results[t] = o.Read(kBase, data, 4, kTimeoutMs);
            ended[t] = Clock::now();
        });
    }
    // Every caller is inside its call: it signalled and then went to sleep there
    // (one waiting for its reply, the others for their turn), and a request is out.
    const bool inside = orvane::test::WaitUntil([&] {
        for (const auto& caller : callers) {
            if (caller == 0 || !orvane::test::ThreadSleeps(caller)) return false;
        }
        return o.bench.Control("hid-fault 0") != "ok count 1000 silent";
    });
    const auto start = Clock::now();
    o.flat->Tplx_Destroy(o.handle);
    const auto destroyed = Clock::now();
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(inside);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(destroyed - start).count(), kSlackMs);
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(results[t], EErrorInvalidHandle);
        EXPECT_LE(ended[t], destroyed);
    }
}

// A read-data report cut on the way fails its read (60009, or 60006 below 3
// bytes) and never passes as one whose missing bytes were zeros; the next read
// gets the registers.
LINK_TEST(HidLinkFaults, ACutReportFailsItsRead) {
    Opened o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    struct Case {
        const char* fault;
        EError expected;
    };
    for (const Case& c : {Case{"once short 10", EErrorUsbReadFailed}, Case{"once short 63", EErrorUsbReadFailed},
                          Case{"once short 2", EErrorGeneralError}}) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(o.bench.Control(std::string("hid-fault 0 ") + c.fault), "ok");
        std::vector<uint8_t> data(12, 0xEE);
        EXPECT_EQ(o.Read(kBase, data.data(), 12, 1000), c.expected);
        EXPECT_TRUE(o.ReadsPattern(kBase + 20, 12, 1000));
    }
    o.flat->Tplx_Destroy(o.handle);
}

VbenchScenario CountZeroScenario() {
    return kelvotest::CountZeroPatternScenario();
}

// On that module, after a reply that never came, the next
// read gets back in step and returns its own registers, over one report and two.
LINK_TEST(HidLinkFaults, AnSpbModuleSayingCountZeroGetsBackInStepAfterALostReply) {
    Opened o;
    ASSERT_TRUE(o.Open(CountZeroScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    for (const uint32_t count : {5u, 70u}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(o.bench.Control("hid-fault 0 once silent"), "ok");
        uint8_t data[4];
        EXPECT_EQ(o.Read(kBase, data, 4, 300), EErrorReadTimeout);
        EXPECT_TRUE(o.ReadsPattern(kBase + 30, count, 1000));
        EXPECT_TRUE(o.ReadsPattern(kBase + 120, 9, 1000));
    }
    o.flat->Tplx_Destroy(o.handle);
}

// A module that stays silent for a long stretch while reads keep giving up, then
// answers again: the catch-ups sent meanwhile lost their answers, yet they are
// spaced ever further apart and never fill the owed bound, and the first read
// with time enough gets back in step.
LINK_TEST(HidLinkFaults, AModuleSilentForALongStretchIsUsableOnceItAnswersAgain) {
    Opened o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_EQ(o.bench.Control("hid-fault 0 count 1000 silent"), "ok");
    // More reads than requests may be owed.
    for (int i = 0; i < 40; ++i) {
        uint8_t data[4];
        EXPECT_NE(o.Read(static_cast<uint16_t>(kBase + i), data, 4, 250), ESuccess);
    }
    ASSERT_EQ(o.bench.Control("hid-fault 0 none"), "ok");
    // The catch-up then due may wait out its pause.
    const auto start = Clock::now();
    EXPECT_TRUE(o.ReadsPattern(kBase + 50, 9, 20000));
    EXPECT_LT(MsSince(start), 20000 + kSlackMs);
    EXPECT_TRUE(o.ReadsPattern(kBase + 70, 5, 1000));
    o.flat->Tplx_Destroy(o.handle);
}

// The same module, but the lost reply comes late instead, while the next read is
// catching up: no whole report tells by its count whose answer it is, and neither
// the late reply nor the catch-up's own answer may pass for the next read's. The
// race it hides in goes either way, so a number of rounds; the first one runs
// before any report has shown the count byte says nothing.
LINK_TEST(HidLinkFaults, AnSpbModuleSayingCountZeroNeverHandsALateReplyToTheNextRead) {
    Opened o;
    ASSERT_TRUE(o.Open(CountZeroScenario()));
    struct Case {
        uint32_t lateMs;
        int rounds;
    };
    for (const Case& c : {Case{700, 6}, Case{1500, 4}}) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(testing::Message() << "late " << c.lateMs << " round " << round);
            ASSERT_EQ(o.bench.Control("hid-fault 0 once late " + std::to_string(c.lateMs)), "ok");
            uint8_t gaveUp[4];
            EXPECT_EQ(o.Read(kBase + round, gaveUp, 4, 300), EErrorReadTimeout);
            // The late reply comes within this read's time: it catches up and
            // gets its own registers.
            const auto start = Clock::now();
            EXPECT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + 100 + round), 5, 3000));
            EXPECT_LT(MsSince(start), 3000 + kSlackMs);
            // Nothing of the catch-up is left over for the read after it.
            EXPECT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + 200 - round), 7, 3000));
        }
    }
    o.flat->Tplx_Destroy(o.handle);
}

// A reply 16 s late on that module: the reads in between may fail (they cannot
// know whose a report is), but none returns bytes that are not its own, none
// waits past its time-out, and once the late reports are in a read succeeds.
// No clock forgets the late reply, however long it takes.
LINK_TEST(HidLinkFaults, AnSpbModuleSayingCountZeroNeverHandsAReplySixteenSecondsLateToALaterRead) {
    Opened o;
    ASSERT_TRUE(o.Open(CountZeroScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_EQ(o.bench.Control("hid-fault 0 once late 16000"), "ok");
    uint8_t gaveUp[12];
    const auto lateFrom = Clock::now();
    EXPECT_EQ(o.Read(kBase, gaveUp, 12, 300), EErrorReadTimeout);
    for (int round = 0; MsSince(lateFrom) < 19000; ++round) {
        SCOPED_TRACE(round);
        const uint16_t address = static_cast<uint16_t>(kBase + 16 + (round * 5) % 200);
        std::vector<uint8_t> data(12, 0xEE);
        const auto start = Clock::now();
        const EError rc = o.Read(address, data.data(), 12, 2500);
        EXPECT_LT(MsSince(start), 2500 + kSlackMs);
        if (rc == ESuccess) {
            for (int i = 0; i < 12; ++i) EXPECT_EQ(data[i], Pattern(address + i)) << "byte " << i;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The late reports are in by now: the module is usable again.
    EXPECT_TRUE(o.ReadsPattern(kBase + 40, 12, 3000));
    EXPECT_TRUE(o.ReadsPattern(kBase + 90, 70, 3000));
    o.flat->Tplx_Destroy(o.handle);
}

// The same module, its registers 0xCF-0xE8 all zeros (bytes below the table's
// first entry that tell nothing at any shift): after one late reply a read with
// no time-out gets its own registers, and so does every read after it.
LINK_TEST(HidLinkFaults, AnSpbModuleSayingCountZeroWithRepeatingTableBytesStaysUsableAfterALateReply) {
    VbenchScenario scenario = CountZeroScenario();
    scenario.hid_devices[0].module->registers.push_back({0x00CF, std::vector<uint8_t>(26, 0)});
    Opened o;
    ASSERT_TRUE(o.Open(scenario));
    uint8_t table[26];
    ASSERT_EQ(o.Read(0x00CF, table, 26, 1000), ESuccess);
    for (uint8_t b : table) ASSERT_EQ(b, 0);
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(o.bench.Control("hid-fault 0 once late 1500"), "ok");
        uint8_t gaveUp[12];
        EXPECT_EQ(o.Read(static_cast<uint16_t>(kBase + 7 * round), gaveUp, 12, 300), EErrorReadTimeout);
        const auto start = Clock::now();
        EXPECT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + 50 + round), 12, 0xFFFFFFFFu));
        EXPECT_LT(MsSince(start), 10000);
        for (int later = 0; later < 5; ++later) {
            EXPECT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + 100 + 9 * later), 12, 1000));
        }
    }
    o.flat->Tplx_Destroy(o.handle);
}

// The same module with its whole table (0xCF-0xEF) one byte: catch-ups read
// only the table, and no shift of it tells. After a late reply a read with no
// time-out fails with 3 once the table's bytes show, rather than read other
// registers or hand out bytes that may not be its own; later reads fail so or
// get their own registers (once every answer is in, counting tells); a new
// handle keeps what the one before left owed, and fails so too or gets its own.
LINK_TEST(HidLinkFaults, AnSpbModuleSayingCountZeroWhoseTableIsOneByteFailsReadsClearlyAfterALateReply) {
    VbenchScenario scenario = CountZeroScenario();
    scenario.hid_devices[0].module->registers.push_back({0x00CF, std::vector<uint8_t>(33, 0)});
    Opened o;
    ASSERT_TRUE(o.Open(scenario));
    EXPECT_TRUE(o.ReadsPattern(kBase, 12, 1000));
    ASSERT_EQ(o.bench.Control("hid-fault 0 once late 1500"), "ok");
    uint8_t gaveUp[12];
    EXPECT_EQ(o.Read(kBase, gaveUp, 12, 300), EErrorReadTimeout);
    auto start = Clock::now();
    uint8_t data[12];
    EXPECT_EQ(o.Read(kBase + 50, data, 12, 0xFFFFFFFFu), EErrorUsbReadFailed);
    EXPECT_LT(MsSince(start), 5000);
    for (int i = 1; i < 4; ++i) {
        start = Clock::now();
        const uint16_t address = static_cast<uint16_t>(kBase + 50 + i);
        const EError rc = o.Read(address, data, 12, 0xFFFFFFFFu);
        EXPECT_LT(MsSince(start), 5000);
        EXPECT_TRUE(rc == EErrorUsbReadFailed || rc == ESuccess) << rc;
        for (uint32_t b = 0; rc == ESuccess && b < 12; ++b) EXPECT_EQ(data[b], Pattern(address + b)) << b;
    }
    o.flat->Tplx_Destroy(o.handle);
    ASSERT_EQ(o.flat->Tplx_CreateByTplxType(eTplxConnectionUsb, &o.handle), ESuccess);
    ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, 1000), ESuccess);
    start = Clock::now();
    const EError rc = o.Read(kBase + 70, data, 12, 0xFFFFFFFFu);
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_TRUE(rc == EErrorUsbReadFailed || rc == ESuccess) << rc;
    for (uint32_t b = 0; rc == ESuccess && b < 12; ++b) EXPECT_EQ(data[b], Pattern(kBase + 70 + b)) << b;
    o.flat->Tplx_Destroy(o.handle);
}

// The reply of a read that timed out comes late, just before the next read's
// reply: the next read gets its own registers, never the earlier ones.
LINK_TEST(HidLinkFaults, ALateReplyNeverAnswersALaterRead) {
    Opened o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(o.bench.Control("hid-fault 0 once late 700"), "ok");
        uint8_t data[4];
        EXPECT_EQ(o.Read(kBase, data, 4, 300), EErrorReadTimeout);
        EXPECT_TRUE(o.ReadsPattern(kBase + 64 + round, 4, 3000));
    }
    // Strays and copies that do not fit the read in progress (nor the next one)
    // fail it, or are dropped; a success is always right, and the link comes
    // back in step.
    for (const char* fault : {"once stray 2", "once duplicate", "once count-over 1", "once wrong-id"}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(o.bench.Control(std::string("hid-fault 0 ") + fault), "ok");
        std::vector<uint8_t> data(6, 0xEE);
        const EError rc = o.Read(kBase + 8, data.data(), 6, 300);
        if (rc == ESuccess) {
            for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], Pattern(kBase + 8 + i));
        }
        // A copy may still meet this one.
        data.assign(4, 0xEE);
        if (o.Read(kBase + 100, data.data(), 4, 3000) == ESuccess) {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(data[i], Pattern(kBase + 100 + i));
        }
        EXPECT_TRUE(o.ReadsPattern(kBase + 120, 5, 3000));
    }
    o.flat->Tplx_Destroy(o.handle);
}

// One slow reply is not a slow module: a module that answers one read 300 ms
// late (as a busy host may hold up the thread that reads its reports) and then
// at once again is read in step, its quick replies taken as its own, even over
// reports of one data byte, whose answers no catch-up could tell apart.
LINK_TEST(HidLinkFaults, OneSlowReplyLeavesTheQuickRepliesAfterItTrusted) {
    VbenchScenario scenario = kelvotest::PatternScenario();
    scenario.hid_devices[0].input_length = 3;
    Opened o;
    ASSERT_TRUE(o.Open(scenario));
    EXPECT_TRUE(o.ReadsPattern(kBase, 1, 3000));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(o.bench.Control("hid-fault 0 once late 300"), "ok");
        EXPECT_TRUE(o.ReadsPattern(kBase + 10 * round + 1, 1, 3000));
        for (uint16_t i = 2; i < 8; ++i) EXPECT_TRUE(o.ReadsPattern(kBase + 10 * round + i, 1, 3000)) << i;
    }
    o.flat->Tplx_Destroy(o.handle);
}

// Two modules carry one serial string; the bound one leaves for good on its
// reset. The reopen follows the location and fails as gone instead of opening
// the other module. When the module stays where it was, the reopen finds it.
VbenchScenario SharedSerial(const std::string& replug) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    for (int i = 0; i < 2; ++i) {
        VbenchHid hid;
        hid.serial_number = "SHARED01";
        VbenchModule module;
        module.extra = i == 0 ? "manufacturer_id = 0x11\n" : "manufacturer_id = 0x22\n";
        hid.module = module;
        // Whichever the handle binds: only the bound one is reset.
        hid.extra = "reset_replug = " + replug + "\n";
        scenario.hid_devices.push_back(hid);
    }
    return scenario;
}

void CheckReopenAfterReset(const std::string& replug, EError expected) {
    Opened o;
    ASSERT_TRUE(o.Open(SharedSerial(replug)));
    const char* identity = nullptr;
    ASSERT_EQ(o.flat->Tplx_GetTargetOptionAsString(o.handle, 0, 1, &identity, 0), ESuccess);
    EXPECT_NE(std::string(identity).find("location="), std::string::npos) << identity;
    // A string that tells neither module apart names neither: no program locks by it.
    const char* name = nullptr;
    ASSERT_EQ(o.flat->Tplx_GetTargetOptionAsString(o.handle, 0, TPLX_TARGET_OPTION_MODULE_NAME, &name, 0), ESuccess);
    EXPECT_STREQ(name, "");
    uint8_t entry[6] = {};
    ASSERT_EQ(o.Read(kPdtEntry, entry, 6, 1000), ESuccess);
    uint8_t manufacturer = 0;
    ASSERT_EQ(o.Read(entry[0], &manufacturer, 1, 1000), ESuccess);
    const uint8_t bound = manufacturer;
    ASSERT_TRUE(bound == 0x11 || bound == 0x22);
    // F01's reset command.
    uint8_t reset = 1;
    uint32_t written = 0;
    o.flat->Tplx_WriteRegister8Data(o.handle, 0, 0x2C, entry[1], &reset, 1, &written, 1000);
    EXPECT_EQ(o.flat->Tplx_SetTargetOptionAsUInteger32(o.handle, 0, 1, 1, 500), expected);
    manufacturer = 0;
    const EError rc = o.Read(entry[0], &manufacturer, 1, 1000);
    if (expected == ESuccess) {
        EXPECT_EQ(rc, ESuccess);
        EXPECT_EQ(manufacturer, bound);
    } else {
        EXPECT_NE(rc, ESuccess);
    }
    o.flat->Tplx_Destroy(o.handle);
}

LINK_TEST(HidLinkFaults, ReopenWithASharedSerialStringNeverTakesTheOtherModule) {
    CheckReopenAfterReset("gone", EErrorHostNotFound);
}

LINK_TEST(HidLinkFaults, ReopenWithASharedSerialStringFollowsTheLocation) {
    CheckReopenAfterReset("off", ESuccess);
}

// What a module is followed and locked by, on a bench with modules of every
// kind at once: its serial string wherever the string tells it apart, the
// library's placeholder text for "none" included when a module carries it as
// its own (beside a module that has none); its location, and no name, where it
// has none or shares one.
struct Naming {
    const char* what;
    std::optional<std::string> serial;  // nullopt: no string
    std::string identity;               // the start of option 1's text
    std::string name;                   // option TPLX_TARGET_OPTION_MODULE_NAME
};

LINK_TEST(HidLinkFaults, AModuleIsNamedByItsSerialStringOnlyWhereTheStringTellsItApart) {
    const std::string placeholder = "Unavailable from HID driver";
    const Naming cases[] = {
        {"its own string", "ABC", "vid=1209 pid=0001 serial=ABC", "vid=1209 pid=0001 serial=ABC"},
        {"the placeholder as its own string", placeholder, "vid=1209 pid=0001 serial=" + placeholder,
         "vid=1209 pid=0001 serial=" + placeholder},
        {"no string", std::nullopt, "vid=1209 pid=0001 location=", ""},
        {"a string another module carries", "SHARED01", "vid=1209 pid=0001 location=", ""},
        {"the other module carrying it", "SHARED01", "vid=1209 pid=0001 location=", ""},
    };
    VbenchScenario scenario;
    scenario.bridges.clear();
    for (const Naming& c : cases) {
        VbenchHid hid;
        hid.serial_number = c.serial;
        scenario.hid_devices.push_back(hid);
    }
    Opened o;
    ASSERT_TRUE(o.Open(scenario));
    o.flat->Tplx_Destroy(o.handle);
    const auto createBySerial = o.flat->lib.Get<decltype(::Tplx_CreateBySerialNumber)>("Tplx_CreateBySerialNumber");
    const auto listCreate = o.flat->lib.Get<decltype(::TplxController_ListCreate)>("TplxController_ListCreate");
    const auto listDestroy = o.flat->lib.Get<decltype(::TplxController_ListDestroy)>("TplxController_ListDestroy");
    ASSERT_TRUE(createBySerial && listCreate && listDestroy);
    TplxControllerDescriptor* records = nullptr;
    uint32_t count = 0;
    listCreate(&records, &count);
    ASSERT_EQ(count, std::size(cases));
    std::vector<std::string> serials;
    for (uint32_t i = 0; i < count; ++i) serials.emplace_back(records[i].SerialNumber);
    listDestroy(records);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Naming& c = cases[i];
        SCOPED_TRACE(c.what);
        TplxHandle handle = nullptr;
        ASSERT_EQ(createBySerial(serials[i].c_str(), &handle), ESuccess);
        const char* identity = nullptr;
        ASSERT_EQ(o.flat->Tplx_GetTargetOptionAsString(handle, 0, 1, &identity, 0), ESuccess);
        EXPECT_EQ(std::string(identity).rfind(c.identity, 0), 0u) << identity;
        const char* name = nullptr;
        ASSERT_EQ(o.flat->Tplx_GetTargetOptionAsString(handle, 0, TPLX_TARGET_OPTION_MODULE_NAME, &name, 0),
                  ESuccess);
        EXPECT_EQ(std::string(name), c.name);
        o.flat->Tplx_Destroy(handle);
    }
}

}  // namespace link_faults_test

// The macro is this file's own: other sources of a unity batch follow.
#undef LINK_TEST
