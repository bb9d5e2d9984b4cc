// Whose a line is, through the flat functions of the shipped library against the
// bench: a reply a read turned down, and one that fits a read exactly while no
// read waits, never reach a later read; a bridge without pins, which refuses the
// pin read, is usable again after refused and wrong replies; one line that fits
// a waiting read exactly on a slow bridge costs that read alone; and a bridge
// that answers nothing while it keeps sending stray lines is usable at once when
// it answers again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flat_tplx.h"
#include "support/silenced_read.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace owed_lines_bench_test {

using orvane::test::MillisecondsSince;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

constexpr int kRegisters = 6;
constexpr uint32_t kRegisterBytes = 16;
constexpr uint16_t kBus = 0x2C;
// What the bench's lines that fit a read exactly carry in place of the bytes read.
constexpr uint8_t kStrayByte = 0xEE;

using tplxtest::RegisterAddress;
using tplxtest::RegisterBytes;

// What a read returned with success: its own register's bytes, the bytes of a
// line that fitted it exactly (the stated limit), or another register's.
enum class Got { kOwn, kStray, kOther };

class OwedLines : public ::testing::Test, protected tplxtest::FlatTplx {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
    }

    // Starts the bench with `bridge` (its module's registers filled in) and sets the
    // module up over TCP.
    void Start(orvane::test::VbenchBridge bridge = {}) {
        VbenchScenario scenario;
        orvane::test::VbenchModule module = tplxtest::AnyBusModule();
        for (int k = 0; k < kRegisters; ++k)
            module.registers.push_back({RegisterAddress(k), RegisterBytes(k, kRegisterBytes)});
        bridge.modules = {module};
        scenario.bridges = {bridge};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        ASSERT_EQ(CreateOnSocket(bench_.port(), &h_), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess);
        ASSERT_EQ(SetUpI2cModule(h_), ESuccess) << LastError();
    }

    std::string LastError() {
        return ErrorText(h_);
    }
    void SetFault(const std::string& fault) { ASSERT_TRUE(bench_.SetFault(fault)) << fault; }

    // Reads count bytes of register k into a buffer filled with zeros first.
    EError Read(int k, uint32_t count, uint32_t timeoutMs, std::vector<uint8_t>* data) {
        data->assign(count, 0);
        uint32_t read = 0;
        return Tplx_ReadRegister8Data(h_, 0, kBus, RegisterAddress(k), data->data(), count, &read, timeoutMs);
    }
    static Got Judge(int k, const std::vector<uint8_t>& data) {
        if (data == RegisterBytes(k, static_cast<uint32_t>(data.size()))) return Got::kOwn;
        if (data == std::vector<uint8_t>(data.size(), kStrayByte)) return Got::kStray;
        return Got::kOther;
    }
    // A read that must succeed with its register's own bytes.
    void ExpectRightRead(int k, uint32_t count, uint32_t timeoutMs, const std::string& what) {
        std::vector<uint8_t> data;
        ASSERT_EQ(Read(k, count, timeoutMs, &data), ESuccess) << what << ": " << LastError();
        EXPECT_EQ(data, RegisterBytes(k, count)) << what;
    }
    // How long the last line the bench read came before the reply written last
    // ahead of it, in microseconds (negative: after it); nullopt when none was.
    std::optional<int64_t> LastLineAheadUs() {
        const std::string reply = bench_.Control("last-line-ahead");
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << reply;
        if (reply.rfind("ok ", 0) != 0 || reply == "ok none") return std::nullopt;
        return std::stoll(reply.substr(3));
    }
    // A read of three bytes of register k that returns its own bytes, the
    // stray's where `strayAllowed`, or, within the stated limit, the reply of
    // the read before it. That read did not get its own reply (it took the
    // stray, or the one before its own), so its reply was still on its way when
    // this read's line went out; where it came within this link's pace of the
    // line, nothing tells it from this read's own. The bench notes when the line
    // came against when that reply went out; the library, which takes an answer
    // at once only within twice the quicker of the last two answers it kept
    // (the read before's among them) plus a millisecond, measures at least as
    // long, so the limit allows up to three times the read before's answer time
    // plus 5 ms, either way (a reply written just before the line went out may
    // still be on its way to the library). What the read returned; nullopt when
    // it failed.
    std::optional<Got> JudgedRead(int k, uint32_t timeoutMs, bool strayAllowed, const std::string& what) {
        std::vector<uint8_t> data;
        const auto start = Clock::now();
        const EError rc = Read(k, 3, timeoutMs, &data);
        const int64_t answerMs = MillisecondsSince(start);
        const Owed before = owed_;
        owed_ = Owed{};
        if (rc != ESuccess) return std::nullopt;
        const Got got = Judge(k, data);
        bool beforeReply = false;
        if (got == Got::kOther && before.k >= 0 && data == RegisterBytes(before.k, 3)) {
            const std::optional<int64_t> aheadUs = LastLineAheadUs();
            beforeReply = aheadUs && std::llabs(*aheadUs) <= (3 * before.answerMs + 5) * 1000;
            std::printf("%s: the reply of the read before, %s\n", what.c_str(),
                        aheadUs ? (std::to_string(*aheadUs) + " us from its line, read before in " +
                                   std::to_string(before.answerMs) + " ms").c_str()
                                : "nothing written before its line");
        }
        if (!beforeReply && !(strayAllowed && got == Got::kStray)) {
            EXPECT_EQ(got, Got::kOwn) << what;
        }
        if (got != Got::kOwn) owed_ = Owed{k, answerMs};
        return got;
    }
    // Reads A, B and C of three bytes each, the fault on A's line: A returns
    // its own bytes or the stray's, B and C their own, each only within the
    // stated limit (JudgedRead) the reply of the read before it. Whether A
    // took the stray, and whether B succeeded with its own bytes.
    std::pair<bool, bool> ThreeReads(const std::string& fault, const std::string& what) {
        SetFault(fault);
        const std::optional<Got> a = JudgedRead(0, 2000, true, what + " read A");
        const std::optional<Got> b = JudgedRead(1, 2000, false, what + " read B");
        const std::optional<Got> c = JudgedRead(2, 3000, false, what + " read C");
        EXPECT_TRUE(c.has_value()) << what << " read C: " << LastError();
        return {a == Got::kStray, b == Got::kOwn};
    }

    // The read before, where it did not get its own reply: its register and its
    // answer time.
    struct Owed {
        int k = -1;
        int64_t answerMs = 0;
    };
    Owed owed_;

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
};

// Read B's reply comes 600 ms after its line; 150 ms after the line a stray
// <rmi> arrives with as many bytes as B asked for, in two reads. B turns it
// down; B's own reply, still on its way, never answers read C of the same
// length, which gets its own bytes.
TEST_F(OwedLines, AReplyAReadTurnedDownNeverReachesTheNextRead) {
    Start();
    for (int round = 0; round < 3; ++round) {
        const std::string what = "round " + std::to_string(round);
        ExpectRightRead(0, 4, 2000, what + " read A");
        SetFault("once on rmi stray-apart rmi-steps 450 150");
        std::vector<uint8_t> data;
        if (Read(1, 4, 2000, &data) == ESuccess) {
            EXPECT_EQ(data, RegisterBytes(1, 4)) << what << " read B";
        }
        ExpectRightRead(2, 4, 3000, what + " read C");
        ExpectRightRead(3, 4, 3000, what + " read D");
    }
}

// Read A meets a stray that fits it exactly, its reply 100 ms behind; read B (of
// another length) meets A's reply first, then a stray that fits B exactly, its
// reply 100 ms behind. A and B may each take the stray that fitted them (no
// client can tell it from the reply), but read C, of B's length, never takes B's
// reply.
TEST_F(OwedLines, AnExactFitWhileNoReadWaitsNeverAnswersTheNextRead) {
    Start();
    int strayTaken = 0;
    for (int round = 0; round < 3; ++round) {
        const std::string what = "round " + std::to_string(round);
        std::vector<uint8_t> data;
        SetFault("once on rmi stray-apart rmi-fit 100");
        if (Read(0, 3, 2000, &data) == ESuccess) {
            const Got got = Judge(0, data);
            EXPECT_NE(got, Got::kOther) << what << " read A";
            if (got == Got::kStray) ++strayTaken;
        }
        SetFault("once on rmi stray-apart rmi-fit 100");
        if (Read(1, 5, 2000, &data) == ESuccess) {
            const Got got = Judge(1, data);
            EXPECT_NE(got, Got::kOther) << what << " read B";
            if (got == Got::kStray) ++strayTaken;
        }
        ExpectRightRead(2, 5, 3000, what + " read C");
        ExpectRightRead(3, 5, 3000, what + " read D");
    }
    std::printf("%d of 6 exact fits taken by the read they fitted\n", strayTaken);
}

// A bridge without pins answers identify and refuses every line it does not know,
// the pin read among them. A read it refuses (503), then a read answered with an
// element that is no read's answer: the next plain read resynchronises in at
// most 16 lines and gets its own byte, and every call after it succeeds.
class BridgeWithoutPins : public OwedLines, public ::testing::WithParamInterface<const char*> {};

TEST_P(BridgeWithoutPins, IsUsableAfterARefusalAndAWrongElement) {
    orvane::test::VbenchBridge bridge;
    bridge.gpio = false;
    bridge.unknown_command_error = 401;
    Start(bridge);
    ExpectRightRead(0, 1, 2000, "first read");
    std::vector<uint8_t> data;
    SetFault("once on rmi refuse 503 resend");
    EXPECT_EQ(Read(1, 1, 2000, &data), static_cast<EError>(503)) << LastError();
    SetFault(std::string("once on rmi ") + GetParam());
    // Within the bridge's pace (a second at least), so the read is not asked
    // again and leaves the engine out of step.
    EXPECT_NE(Read(2, 1, 800, &data), ESuccess);
    ASSERT_EQ(bench_.Control("reset-counters"), "ok");
    const auto start = Clock::now();
    ExpectRightRead(3, 1, 3000, "plain read");
    EXPECT_LE(bench_.Counters()["lines"], 16u) << "lines sent for the plain read";
    EXPECT_LT(MillisecondsSince(start), 3000 + orvane::test::kLoadSlack.count());
    for (int k = 0; k < kRegisters; ++k) ExpectRightRead(k, 2, 2000, "later read " + std::to_string(k));
    EXPECT_EQ(Tplx_PowerOff(h_, 0, 2000), ESuccess) << LastError();
    EXPECT_EQ(Tplx_PowerOn(h_, 0, 2000), ESuccess) << LastError();
    ExpectRightRead(4, 3, 2000, "read after power on");
}

INSTANTIATE_TEST_SUITE_P(WrongElements, BridgeWithoutPins,
                         ::testing::Values("other power", "ok", "other notice"), [](const auto& info) {
                             const std::string fault = info.param;
                             return std::string(fault == "ok" ? "Ok" : fault == "other power" ? "Power" : "Unknown");
                         });

// A bridge without pins whose identify answer was lost: nothing can tell whether
// that answer is still to come. The first read ends once the round of its pin
// read is over (twice the longest the identify went unanswered: past its
// time-out here); every later read fails at once with the bridge's refusal (it
// asks the bridge again, one line), never waiting out its time-out.
TEST_F(OwedLines, ABridgeWithoutPinsThatLostAnIdentifyAnswerFailsCallsWithItsRefusal) {
    orvane::test::VbenchBridge bridge;
    bridge.gpio = false;
    bridge.unknown_command_error = 401;
    Start(bridge);
    SetFault("once on identify silent");
    uint16_t type = 0;
    uint32_t major = 0, minor = 0, protoMajor = 0, protoMinor = 0;
    char info[TPLX_IDENTIFY_INFO_SIZE] = {};
    // Its time-out, or, once a sync line after it went unanswered but for the
    // bridge's refusal (the identify's answer lost within the bridge's pace),
    // that refusal: either way it fails and returns no record.
    const EError identified = Tplx_Identify(h_, &type, &major, &minor, &protoMajor, &protoMinor, info);
    ASSERT_TRUE(identified == EErrorReadTimeout || identified == static_cast<EError>(401)) << identified;
    std::vector<uint8_t> data;
    int64_t laterMs = 0;
    const EError first = Read(0, 2, 3000, &data);
    EXPECT_TRUE(first == EErrorReadTimeout || first == static_cast<EError>(401)) << first << " " << LastError();
    for (int i = 1; i < 8; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(Read(i % kRegisters, 2, 3000, &data), static_cast<EError>(401)) << "read " << i << ": " << LastError();
        laterMs += MillisecondsSince(start);
    }
    EXPECT_LT(laterMs, 3500) << "the seven reads after the first";
}

// A slow bridge (every reply 300 ms after its line, in order, none lost) and one
// stray <rmi> that fits the waiting read exactly, well before the bridge's pace:
// that read may take it (no client can tell it from the reply), but no other
// read gets bytes not its own.
TEST_F(OwedLines, OneExactFitOnASlowBridgeCostsOneReadAtMost) {
    Start();
    ExpectRightRead(0, 4, 2000, "in step");

    SetFault("slow 300");
    int owns = 0, strays = 0, other = 0;
    for (int i = 0; i < 12; ++i) {
        // The stray comes as soon as this read's line is with the bridge, the reply
        // at the pace of the others. The bridge sends both: a stray the test sent
        // came as late as a loaded host let the test's thread run, and one 140 ms
        // or more after the line is at this bridge's pace, where the read takes it
        // for the reply and the reply reaches the next read (the stated limit).
        if (i == 2) SetFault("once on rmi stray-apart rmi-fit 300 0");
        if (i == 3) SetFault("slow 300");
        std::vector<uint8_t> data;
        const EError rc = Read(i % kRegisters, 4, 2000, &data);
        if (rc != ESuccess) continue;
        switch (Judge(i % kRegisters, data)) {
            case Got::kOwn:
                ++owns;
                break;
            case Got::kStray:
                ++strays;
                break;
            case Got::kOther:
                ++other;
                ADD_FAILURE() << "read " << i << " got another register's bytes";
                break;
        }
    }
    std::printf("slow bridge, one exact fit: %d own, %d the stray's, %d another's\n", owns, strays, other);
    EXPECT_LE(strays, 1);
    EXPECT_EQ(other, 0);
    SetFault("none");
    ExpectRightRead(1, 4, 3000, "after the slow stretch");
    ExpectRightRead(2, 4, 3000, "after the slow stretch");
}

// The same on a quick link: a stray that fits read A exactly comes as soon as a
// reply would, and A's own reply 120 ms after its line, while read B of A's
// length waits. A may take the stray (the stated limit), but B never returns
// A's bytes.
TEST_F(OwedLines, OneExactFitOnAQuickLinkCostsOneReadAtMost) {
    Start();
    int strays = 0;
    for (int round = 0; round < 3; ++round) {
        if (ThreeReads("once on rmi stray-apart rmi-fit 120", "round " + std::to_string(round)).first) ++strays;
    }
    std::printf("quick link: %d of 3 exact fits taken by the read they fitted\n", strays);
}

// A's own reply comes soon after B's line went out: later than this link
// answers, but well within what a loaded machine may add to a reply, so B
// cannot fail on the time alone. B's own reply follows A's at once (the bridge
// answers in order), which tells B that the first may be A's: B never returns
// A's bytes, and C gets its own. (On a host loaded enough that A's answer time
// brings B's line out late enough that A's reply comes within the link's pace
// of it, nothing tells the two replies apart: the stated limit, which the check
// then allows, as the bench measured it.)
class ReplyJustAfterTheNextLine : public OwedLines, public ::testing::WithParamInterface<int> {};

TEST_P(ReplyJustAfterTheNextLine, NeverReachesTheNextRead) {
    const int gapMs = GetParam();
    Start();
    int strays = 0, ownB = 0;
    for (int round = 0; round < 3; ++round) {
        const auto [stray, own] = ThreeReads("once on rmi stray-apart rmi-fit " + std::to_string(gapMs),
                                             "gap " + std::to_string(gapMs) + " ms, round " + std::to_string(round));
        strays += stray;
        ownB += own;
    }
    std::printf("A's reply %d ms after its line: %d of 3 exact fits taken by A, B succeeded %d times\n", gapMs,
                strays, ownB);
}

INSTANTIATE_TEST_SUITE_P(QuickLink, ReplyJustAfterTheNextLine, ::testing::Values(10, 25, 55),
                         [](const auto& info) { return "Gap" + std::to_string(info.param) + "Ms"; });

// An exact fit for B comes 80 ms after B's line reached the bridge, B's own
// reply 300 ms after it, B's time-out is 90 ms. The fit may be the answer of
// the read just before (same element and length, taken by its call): B holds
// it for a grace of at least 20 ms, which ends after B's time-out however late
// the host runs B's line, the fit or B's wake-up, so B takes nothing and times
// out; the next read gets back in step and has its own bytes.
// B holds the fit only where B's line followed that read's straight away and
// the fit came later than this link answers. So B is judged where the read
// before took under 39 ms (its answer time, which sets the pace, is at most
// that: the fit, 80 ms or more after B's line went out, is then more than twice
// as late plus the margin) and the bench saw no line between the two (a read
// the library doubted, on a loaded host, sends a sync line first). Elsewhere
// B may take the fit as its own, the stated limit, and C may then fail (B's
// own reply and C's both fit C): neither ever returns another register's bytes.
TEST_F(OwedLines, AnExactFitWhoseGraceRunsPastTheReadsTimeOutIsNeverTaken) {
    Start();
    constexpr uint32_t kTimeoutB = 90;
    constexpr int64_t kQuickMs = 39;
    int judged = 0;
    for (int round = 0; round < 3; ++round) {
        const std::string what = "round " + std::to_string(round);
        ExpectRightRead(0, 3, 2000, what + " first read");
        const auto start = Clock::now();
        ExpectRightRead(2, 3, 2000, what + " read before B");
        const bool quick = MillisecondsSince(start) < kQuickMs;
        SetFault("once on rmi stray-apart rmi-fit 220 80");
        // A B whose line a loaded host kept back past its time-out sends nothing
        // and leaves the fault armed: B is made again until its line was sent.
        bool judgedB = false;
        ASSERT_NO_FATAL_FAILURE(orvane::test::ReadUntilSilenced(bench_, [&] {
            const uint64_t linesBefore = bench_.Counters()["lines"];
            std::vector<uint8_t> data;
            const auto startB = Clock::now();
            const EError rc = Read(1, 3, kTimeoutB, &data);
            const int64_t tookB = MillisecondsSince(startB);
            judgedB = quick && bench_.Counters()["lines"] == linesBefore + 1;
            if (judgedB) {
                EXPECT_EQ(rc, EErrorReadTimeout) << what << " read B, in " << tookB << " ms, "
                                                 << (Judge(1, data) == Got::kStray ? "the fit's bytes" : "other bytes");
            } else if (rc == ESuccess) {
                EXPECT_NE(Judge(1, data), Got::kOther) << what << " read B";
            }
        }));
        judged += judgedB;
        std::vector<uint8_t> data;
        if (judgedB) {
            ExpectRightRead(2, 3, 3000, what + " read C");
        } else if (Read(2, 3, 3000, &data) == ESuccess) {
            EXPECT_EQ(Judge(2, data), Got::kOwn) << what << " read C";
        }
    }
    ExpectRightRead(0, 3, 3000, "after the rounds");
    std::printf("reads B judged: %d of 3\n", judged);
}

// A bridge that answers nothing but keeps sending stray lines: an <ok/> every
// second, or an <error> every 100 ms, for five minutes of reads that give up.
// Here as many reads meet strays, faster: 300 reads of 10 ms with an <ok/> every
// 10 ms, or of 20 ms with an <error> every 10 ms. Once the bridge answers again,
// reads with a 2 s time-out get their own bytes within 10 s.
struct SilentCase {
    const char* name;
    const char* stray;
    int periodMs;
    uint32_t readMs;
};

const SilentCase kSilentCases[] = {
    {"Ok", "<ok/>", 10, 10},
    {"Error", "<error err=\"500\" err_msg=\"stray line\"/>", 10, 20},
};

class StraysWhileSilent : public OwedLines, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(StraysWhileSilent, NeverFillTheLedgerForGood) {
    const SilentCase& c = GetParam();
    Start();
    SetFault("silent");
    ASSERT_EQ(bench_.Control("send-every " + std::to_string(c.periodMs) + " " + c.stray), "ok");
    std::vector<uint8_t> data;
    int64_t longest = 0;
    for (int i = 0; i < 300; ++i) {
        const auto start = Clock::now();
        EXPECT_NE(Read(i % kRegisters, 4, c.readMs, &data), ESuccess) << "read " << i;
        longest = std::max(longest, MillisecondsSince(start));
    }
    EXPECT_LT(longest, c.readMs + orvane::test::kLoadSlack.count());
    ASSERT_EQ(bench_.Control("send-every off"), "ok");
    SetFault("none");
    const auto answering = Clock::now();
    int reads = 0;
    bool right = false;
    while (!right && MillisecondsSince(answering) < 10000) {
        ++reads;
        const EError rc = Read(reads % kRegisters, 4, 2000, &data);
        if (rc == ESuccess) {
            ASSERT_EQ(data, RegisterBytes(reads % kRegisters, 4)) << "read " << reads;
            right = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(right) << LastError();
    std::printf("%s every %d ms while silent: %d read(s) until one succeeded\n", c.name, c.periodMs, reads);
    EXPECT_LT(MillisecondsSince(answering), 10000);
    ExpectRightRead(1, 4, 2000, "the next read");
    EXPECT_EQ(Tplx_PowerOff(h_, 0, 2000), ESuccess) << LastError();
}

INSTANTIATE_TEST_SUITE_P(Strays, StraysWhileSilent, ::testing::ValuesIn(kSilentCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace owed_lines_bench_test

// The macro is this file's own: other sources of a unity batch follow.
