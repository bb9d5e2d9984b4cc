// A stray line that reaches the library in a write of its own, before the real
// reply: the request that took it fails, and no later read ever returns another
// read's data as its own. Through the flat functions of the shipped library,
// over TCP and over USB, against the virtual bench.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "flat_tplx.h"
#include "support/silenced_read.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace reply_drift_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

constexpr uint16_t kRegisterA = 0x40;
constexpr uint16_t kRegisterB = 0x50;
const std::vector<uint8_t> kDataA = {0x11, 0x12, 0x13, 0x14};
const std::vector<uint8_t> kDataB = {0xA1, 0xA2, 0xA3, 0xA4};

class ReplyDrift : public ::testing::TestWithParam<bool>, protected tplxtest::FlatTplx {
  protected:
    bool Usb() const { return GetParam(); }

    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();

        VbenchScenario scenario;
        orvane::test::VbenchModule module = tplxtest::AnyBusModule();
        module.registers = {{kRegisterA, kDataA}, {kRegisterB, kDataB}};
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        if (Usb()) {
            setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
            ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionUsb, &h_), ESuccess);
        } else {
            ASSERT_EQ(CreateOnSocket(bench_.port(), &h_), ESuccess);
        }
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << Text();
        ASSERT_EQ(SetUpI2cModule(h_), ESuccess) << Text();
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
        unsetenv("ORVANE_VIRTUAL_HW");
    }
    std::string Text() {
        return ErrorText(h_);
    }
    // Reads four bytes of register A or B; a success must carry that register's bytes.
    EError Read(bool a, uint32_t timeoutMs = 2000) {
        std::vector<uint8_t> data(4, 0);
        uint32_t count = 0;
        const EError rc =
            Tplx_ReadRegister8Data(h_, 0, 0x2C, a ? kRegisterA : kRegisterB, data.data(), 4, &count, timeoutMs);
        if (rc == ESuccess) {
            EXPECT_EQ(data, a ? kDataA : kDataB);
            EXPECT_EQ(count, 4u);
        }
        return rc;
    }

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
};

// 300 back-to-back reads of two registers in turn; before every third reply the
// bridge writes a stray line of each kind in turn, the reply following 20 ms
// later in a write of its own. A read that meets a stray error or register reply
// fails (it may be its answer gone wrong); a stray ok or unknown element is no
// read's answer, and the read takes its own reply after it. Every read that
// succeeds returns its own register's bytes.
TEST_P(ReplyDrift, NoReadReturnsAnotherReadsData) {
    const char* const kinds[] = {"ok", "error", "rmi", "unknown"};
    int succeeded = 0;
    int failed = 0;
    int wrong = 0;
    std::string firstWrong;
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) {
            ASSERT_TRUE(bench_.SetFault(std::string("once stray-apart ") + kinds[(i / 3) % 4] + " 20"));
        }
        const bool a = i % 2 == 0;
        std::vector<uint8_t> data(4, 0);
        uint32_t count = 0;
        const EError rc = Tplx_ReadRegister8Data(h_, 0, 0x2C, a ? kRegisterA : kRegisterB, data.data(), 4, &count,
                                                 2000);
        if (rc != ESuccess) {
            ++failed;
            continue;
        }
        ++succeeded;
        if (data != (a ? kDataA : kDataB) || count != 4) {
            if (wrong++ == 0) firstWrong = "read " + std::to_string(i);
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << firstWrong;
    // Only the reads that met a stray error or register reply may fail (one whose
    // own reply came before the stray takes it); the one after each resynchronises.
    EXPECT_LE(failed, 50);
    EXPECT_EQ(failed + succeeded, 300);
}

// A line that is no reply at all (noise, a blank line), in a write of its own
// before the reply: it is dropped and the read still takes its own reply.
TEST_P(ReplyDrift, NoiseLineAloneIsDropped) {
    for (const char* kind : {"garbage", "blank"}) {
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(bench_.SetFault(std::string("once stray-apart ") + kind + " 20"));
            EXPECT_EQ(Read(i % 2 == 0), ESuccess) << kind << " read " << i << ": " << Text();
            EXPECT_EQ(Read(i % 2 != 0), ESuccess) << kind << " read " << i << ": " << Text();
        }
    }
}

// A register reply of another length than asked for (a stray, or a longer
// read's late answer) is no answer to the read: it fails with 9, and the read's
// own reply, coming after it, answers no later read. A read that first gets back
// in step (a reply before it came slower than the link answers, on a loaded
// host) meets the stray while only its sync line is owed: the stray reaches no
// read, and the read takes its own reply.
TEST_P(ReplyDrift, ReplyOfAnotherLengthFailsTheRead) {
    for (const char* fault : {"once stray-apart rmi-other 20", "once rmi-long", "once rmi-short"}) {
        const bool stray = std::string(fault).find("stray") != std::string::npos;
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(bench_.SetFault(fault));
            const uint64_t linesBefore = bench_.Counters()["lines"];
            const EError rc = Read(i % 2 == 0);
            const bool resynchronised = bench_.Counters()["lines"] > linesBefore + 1;
            if (!(stray && resynchronised && rc == ESuccess)) {
                EXPECT_EQ(rc, EErrorResponsePacket) << fault << " read " << i;
                EXPECT_EQ(Text(), "byte count is not what was requested") << fault;
            }
            for (int k = 0; k < 3; ++k) EXPECT_EQ(Read(k % 2 == 0), ESuccess) << fault << ": " << Text();
        }
    }
}

// After a read went unanswered, the next read resynchronises first; a stray ok
// just before the answer to that resynchronisation does not end it early, so
// the read still takes its own reply.
TEST_P(ReplyDrift, StrayOkBeforeTheResynchronisationAnswer) {
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(bench_.SetFault("once silent"));
        ASSERT_NO_FATAL_FAILURE(
            orvane::test::ReadUntilSilenced(bench_, [&] { EXPECT_EQ(Read(true, 300), EErrorReadTimeout); }));
        // The next line the bridge gets is the resynchronising one.
        ASSERT_TRUE(bench_.SetFault("once stray-apart ok 20"));
        EXPECT_EQ(Read(false), ESuccess) << "round " << i << ": " << Text();
        EXPECT_EQ(Read(true), ESuccess) << "round " << i << ": " << Text();
    }
}

// A power-on answered by a bare ok 1.5 s late, after its 1 s time-out, and a
// power-off the bridge refuses: the power-off returns the refusal, not the late
// ok, and the refusal answers no later request.
TEST_P(ReplyDrift, LateOkDoesNotAnswerTheNextRequest) {
    ASSERT_TRUE(bench_.SetFault("once late-ok 1500"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Tplx_PowerOn(h_, 0, 1000), EErrorReadTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000) + orvane::test::kLoadSlack);
    ASSERT_TRUE(bench_.SetFault("once on power err 505 nak"));
    EXPECT_EQ(Tplx_PowerOff(h_, 0, 3000), static_cast<EError>(505)) << Text();
    EXPECT_EQ(Text(), "Controller Error: nak");
    EXPECT_EQ(Tplx_PowerOff(h_, 0, 3000), ESuccess) << Text();
    EXPECT_EQ(Tplx_PowerOn(h_, 0, 3000), ESuccess) << Text();
    EXPECT_EQ(Read(true), ESuccess) << Text();
}

INSTANTIATE_TEST_SUITE_P(Transports, ReplyDrift, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Usb" : "Tcp"); });

}  // namespace reply_drift_bench_test

// The macro is this file's own: other sources of a unity batch follow.
