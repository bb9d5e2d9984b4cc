// The bench's automatic responses: an rmi line with "attnResponse=" runs again at each attention
// assertion, one with "polledResponse=" every interval, each answered by an unsolicited
// <autoResponse> line; "none" ends them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/bench_suite.h"

namespace auto_response_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchModule;
using orvane::test::VbenchScenario;
using std::chrono::milliseconds;

const std::string kConfigOk = "<config status=\"ok\"/>";
const std::string kPowerOk = "<power status=\"ok\"/>";
// What "wr=0400 rd=2" answers on the module below.
const std::string kResponse =
    "<autoResponse><rmi><wr count=\"2\"/><rd data=\"5152\" status=\"00\"/></rmi></autoResponse>";

class AutoResponseTest : public LineBenchSuite<AutoResponseTest> {
  protected:
    static void SetUpTestSuite() {
        VbenchScenario scenario;
        VbenchModule module;
        module.target = 0;
        module.reset_interrupt = false;  // the line rests inactive after power-on
        module.registers = {{0x0400, {0x51, 0x52}}};
        scenario.bridges[0].modules = {module};
        StartBench(scenario);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LineBenchSuite::SetUp());
        ASSERT_EQ(Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none"), kConfigOk);
        ASSERT_EQ(Ask("target=0 power on vdd=3300 vpu=1800"), kPowerOk);
    }
    std::string Next(milliseconds wait = orvane::test::kReplyWait) {
        return client_.ReadLine(wait).value_or("no line");
    }
    // Reads lines until none comes for a while (responses already on their way).
    void Drain() {
        while (client_.ReadLine(milliseconds(100))) {
        }
    }
};

TEST_F(AutoResponseTest, EachAttentionAssertionRunsTheLineAgain) {
    ASSERT_EQ(Ask("target=0 rmi attnResponse=low wr=0400 rd=2"), "<ok/>");
    EXPECT_TRUE(client_.Quiet());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(bench_->AssertAttention());
        EXPECT_EQ(Next(), kResponse);
        // Releasing the line is no assertion.
        ASSERT_TRUE(bench_->ClearAttention());
        EXPECT_TRUE(client_.Quiet());
    }
    ASSERT_EQ(Ask("target=0 rmi attnResponse=none"), "<ok/>");
    ASSERT_TRUE(bench_->AssertAttention());
    EXPECT_TRUE(client_.Quiet());
}

TEST_F(AutoResponseTest, LevelHighWaitsForTheLineToGoHigh) {
    ASSERT_TRUE(bench_->AssertAttention());  // active low: the line is low now
    ASSERT_EQ(Ask("target=0 rmi attnResponse=high wr=0400 rd=2"), "<ok/>");
    EXPECT_TRUE(client_.Quiet());
    ASSERT_TRUE(bench_->ClearAttention());
    EXPECT_EQ(Next(), kResponse);
    ASSERT_EQ(Ask("target=0 rmi attnResponse=none"), "<ok/>");
}

TEST_F(AutoResponseTest, EnabledWhileAssertedAnswersAtOnce) {
    ASSERT_TRUE(bench_->AssertAttention());
    ASSERT_EQ(Ask("target=0 rmi attnResponse=low wr=0400 rd=2"), "<ok/>");
    EXPECT_EQ(Next(), kResponse);
    EXPECT_TRUE(client_.Quiet());
    ASSERT_EQ(Ask("target=0 rmi attnResponse=none"), "<ok/>");
}

TEST_F(AutoResponseTest, ReadingTheInterruptStatusReleasesTheLine) {
    // F01's interrupt status (0x0019) clears when read, so one response per interrupt.
    ASSERT_EQ(Ask("target=0 rmi attnResponse=low wr=0019 rd=1"), "<ok/>");
    ASSERT_TRUE(bench_->RaiseInterrupts(1));
    EXPECT_EQ(Next(),
              "<autoResponse><rmi><wr count=\"2\"/><rd data=\"01\" status=\"00\"/></rmi></autoResponse>");
    EXPECT_TRUE(client_.Quiet());
    EXPECT_EQ(bench_->ModuleState()["attention"], "deasserted");
    ASSERT_EQ(Ask("target=0 rmi attnResponse=none"), "<ok/>");
}

TEST_F(AutoResponseTest, PolledResponsesComeEveryIntervalUntilNone) {
    ASSERT_EQ(Ask("target=0 rmi polledResponse=20 wr=0400 rd=2"), "<ok/>");
    // The periods began when the bench read the line, which it reports on the monotonic clock
    // steady_clock reads; the reply reached us later than that.
    const std::string started = bench_->TargetState()["poll-start"];
    ASSERT_TRUE(!started.empty() && started.find_first_not_of("0123456789") == std::string::npos) << started;
    const std::chrono::steady_clock::time_point start{std::chrono::nanoseconds(std::stoll(started))};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Next(), kResponse);
    // Three periods of 20 ms cannot pass in less than 60 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(60));
    ASSERT_TRUE(client_.Send("target=0 rmi polledResponse=none\n"));
    // Responses already under way may come before the reply.
    std::string line;
    do {
        line = Next();
    } while (line == kResponse);
    EXPECT_EQ(line, "<ok/>");
    EXPECT_EQ(bench_->TargetState()["poll-start"], "none");
    Drain();
    EXPECT_TRUE(client_.Quiet(milliseconds(100)));
}

TEST_F(AutoResponseTest, AWaitInALineLooksAtTheLineOnce) {
    // Attention holds the line low: the wait for low passes at once.
    ASSERT_EQ(Ask("target=0 rmi attnResponse=low waitOn=attnLow wr=0400 rd=2"), "<ok/>");
    ASSERT_TRUE(bench_->AssertAttention());
    EXPECT_EQ(Next(), kResponse);
    ASSERT_TRUE(bench_->ClearAttention());
    ASSERT_EQ(Ask("target=0 rmi attnResponse=none"), "<ok/>");
    // A poll while the line rests high: the wait fails without waiting and ends the run.
    ASSERT_EQ(Ask("target=0 rmi polledResponse=20 waitOn=attnLow wr=0400 rd=2"), "<ok/>");
    const std::string line = Next();
    EXPECT_EQ(line.rfind("<autoResponse><rmi><waitOn ", 0), 0u) << line;
    EXPECT_NE(line.find("err=\"516\""), std::string::npos) << line;
    EXPECT_EQ(line.find("<rd"), std::string::npos) << line;
    ASSERT_TRUE(client_.Send("target=0 rmi polledResponse=none\n"));
    Drain();
}

TEST_F(AutoResponseTest, BadLinesAreRefused) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {"target=0 rmi attnResponse=middle wr=0400 rd=2", "err=\"400\""},
        {"target=0 rmi polledResponse=0 wr=0400 rd=2", "err=\"400\""},
        {"target=0 rmi polledResponse=fast wr=0400 rd=2", "err=\"400\""},
        {"target=0 rmi attnResponse=low", "err=\""},
        {"target=0 rmi attnResponse=low polledResponse=10 wr=0400 rd=2", "err=\"406\""},
        {"target=0 rmi attnResponse=none wr=0400", "err=\"406\""},
        {"target=0 rmi attnResponse=low wr=04 rd=2", "err=\""},
        {"target=1 rmi attnResponse=low wr=0400 rd=2", "err=\""},  // not configured
    };
    for (const Case& c : cases) {
        const std::string reply = Ask(c.line);
        EXPECT_EQ(reply.rfind("<error ", 0), 0u) << c.line << " -> " << reply;
        EXPECT_NE(reply.find(c.error), std::string::npos) << c.line << " -> " << reply;
    }
    // Nothing was stored.
    ASSERT_TRUE(bench_->AssertAttention());
    EXPECT_TRUE(client_.Quiet());
}

}  // namespace
