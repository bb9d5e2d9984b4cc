// The virtual bench seen from outside: a plain socket client checks the exact reply lines, the
// greeting and every injected fault, the way a bridge's host would see them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/line_client.h"
#include "support/timing.h"
#include "support/vbench_process.h"

namespace sim_bench_test {

using orvane::test::VbenchBridge;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using orvane::test::kReplyWait;
using orvane::test::LineClient;

// Drives the bench from two sides: a control channel sets faults and reads counters, while socket
// clients send request lines and compare what comes back. Most tests share one process per suite,
// and an empty line sent at the end shows whether requests and replies still pair up. SetUp clears
// faults and greeting, connects, waits for one reply and only then zeroes the counters, so each
// test counts from its own first line. Tables of replies, faults and refused commands run on the
// same fixture. The later tests start processes of their own because they examine scenario text,
// exit status or shutdown.
const std::string kIdentifyLine =
    "<identify id=\"12\" version=\"1.25.7\" tplx=\"1.15\" info=\"Hbx virtual bridge\" boardRevision=\"3\" "
    "serialNumber=\"1234\"/>";

// One bench per suite keeps the tests fast; every test starts with no fault and zero counters.
class VbenchTest : public ::testing::Test {
  protected:
    // Every suite built on this fixture, the parameterized ones included, runs this and its
    // counterpart below, so each has its own process. They can share one static pointer because
    // googletest runs suites one after another.
    static void SetUpTestSuite() {
        bench_ = new VbenchProcess();
        ASSERT_TRUE(bench_->Start(VbenchScenario{})) << bench_->error();
    }
    static void TearDownTestSuite() {
        delete bench_;
        bench_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(bench_, nullptr);
        // A failed start leaves the pointer set, so the null check alone would not catch it.
        ASSERT_TRUE(bench_->running()) << bench_->error();
        ASSERT_EQ(bench_->Control("fault none"), "ok");
        // This has to come before Connect: with a greeting on, the first line read below would be
        // the greeting instead of <ok/>.
        ASSERT_EQ(bench_->Control("greeting off"), "ok");
        ASSERT_TRUE(client_.Connect(bench_->port()));
        // One round trip: the bench has accepted this connection before a test changes anything.
        ASSERT_TRUE(client_.Send("\n"));
        ASSERT_EQ(client_.ReadLine(), "<ok/>");
        // Zeroing comes last, so neither this connection nor its empty line shows up in the
        // numbers a test compares.
        ASSERT_EQ(bench_->Control("reset-counters"), "ok");
    }

    // After a fault: the connection is back in step, with no stray bytes before the next reply.
    void ExpectInStep() {
        // Any line left over from before would be read here in place of <ok/>. The probe is itself
        // a request, so it adds one to the lines counter and, when answered, one to replies.
        ASSERT_TRUE(client_.Send("\n"));
        EXPECT_EQ(client_.ReadLine(), "<ok/>");
    }

    static VbenchProcess* bench_;
    LineClient client_;
};

VbenchProcess* VbenchTest::bench_ = nullptr;

struct ReplyCase {
    // The name becomes part of the googletest name, so it has to be unique in its table and made
    // of letters, digits or underscores.
    const char* name;
    const char* request;
    std::string reply;
};

class VbenchReplyTest : public VbenchTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(VbenchReplyTest, AnswersTheLineExactly) {
    ASSERT_TRUE(client_.Send(GetParam().request));
    EXPECT_EQ(client_.ReadLine(), GetParam().reply);
    // A second line or stray bytes after the right reply would also be an error, hence the short
    // wait for silence.
    EXPECT_TRUE(client_.Quiet(milliseconds(20)));
}

// A CR before the newline is dropped, and a line of blanks counts as empty. Target values are
// checked before the command is looked at: 65536, one more than 16 bits can hold, gives 400 rather
// than a complaint about the command.
INSTANTIATE_TEST_SUITE_P(
    Lines, VbenchReplyTest,
    ::testing::Values(
        ReplyCase{"EmptyLine", "\n", "<ok/>"}, ReplyCase{"EmptyLineCrLf", "\r\n", "<ok/>"},
        ReplyCase{"BlanksOnly", "  \n", "<ok/>"}, ReplyCase{"Identify", "identify\n", kIdentifyLine},
        ReplyCase{"IdentifyCrLf", "identify\r\n", kIdentifyLine},
        ReplyCase{"UnknownCommand", "frobnicate\n", "<error err=\"410\" err_msg=\"unknown command\"/>"},
        ReplyCase{"UnknownTargetCommand", "target=0 frobnicate x=1\n",
                  "<error err=\"410\" err_msg=\"unknown command\"/>"},
        ReplyCase{"IdentifyWithTarget", "target=0 identify\n",
                  "<error err=\"404\" err_msg=\"identify takes no target\"/>"},
        ReplyCase{"IdentifyWithParameter", "identify now\n",
                  "<error err=\"406\" err_msg=\"identify takes no parameters\"/>"},
        ReplyCase{"TargetOutOfRange", "target=65536 power on\n",
                  "<error err=\"400\" err_msg=\"illegal target value\"/>"},
        ReplyCase{"TargetNotDecimal", "target=0x1 power on\n",
                  "<error err=\"400\" err_msg=\"illegal target value\"/>"},
        ReplyCase{"TargetAlone", "target=1\n", "<error err=\"403\" err_msg=\"no command after target\"/>"},
        ReplyCase{"ControlCharacter",
                  "iden\x01"
                  "tify\n",
                  "<error err=\"402\" err_msg=\"illegal character in command\"/>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VbenchTest, AnswersSeveralLinesOfOneWriteInOrder) {
    // All three requests arrive in one write, so the bench must cut them at the newlines and keep
    // their order, the empty one in the middle included.
    ASSERT_TRUE(client_.Send("identify\n\nfoo\n"));
    EXPECT_EQ(client_.ReadLine(), kIdentifyLine);
    EXPECT_EQ(client_.ReadLine(), "<ok/>");
    EXPECT_EQ(client_.ReadLine(), "<error err=\"410\" err_msg=\"unknown command\"/>");
}

TEST_F(VbenchTest, AnswersALineThatArrivesInPieces) {
    ASSERT_TRUE(client_.Send("iden"));
    // Half a line must draw no answer, neither a reply nor an error, until its newline arrives.
    EXPECT_TRUE(client_.Quiet(milliseconds(30)));
    ASSERT_TRUE(client_.Send("tify\n"));
    EXPECT_EQ(client_.ReadLine(), kIdentifyLine);
}

TEST_F(VbenchTest, RefusesAnOversizedLineAndStaysInStep) {
    // The whole 70000-character line earns a single error. If its tail were taken for another
    // request, the probe that follows would read a second error instead of <ok/>.
    ASSERT_TRUE(client_.Send(std::string(70000, 'a') + "\n"));
    EXPECT_EQ(client_.ReadLine(), "<error err=\"401\" err_msg=\"line too long\"/>");
    ExpectInStep();
}

TEST_F(VbenchTest, CountsLinesAndRemembersTheLastOne) {
    ASSERT_TRUE(client_.Send("identify\n\ntarget=2 power on\n"));
    // Reading all three replies first matters: the counters come over another channel and could be
    // fetched before the bench has worked through the lines.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_.ReadLine());
    auto counters = bench_->Counters();
    EXPECT_EQ(counters["connections"], 0u);  // SetUp's connection came before the reset
    EXPECT_EQ(counters["lines"], 3u);
    EXPECT_EQ(counters["replies"], 3u);
    EXPECT_EQ(counters["faults"], 0u);
    EXPECT_EQ(bench_->Control("last-line"), "ok target=2 power on");
}

// Faults that change what one reply looks like; the connection must be in step afterwards.
struct FaultCase {
    const char* name;
    const char* fault;
    const char* request;
    // The lines the client must read for the one request, in order and without their newlines. An
    // empty list would check nothing but the probe afterwards.
    std::vector<std::string> lines;
};

class VbenchFaultTest : public VbenchTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VbenchFaultTest, ShapesOneReply) {
    ASSERT_TRUE(bench_->SetFault(GetParam().fault));
    ASSERT_TRUE(client_.Send(GetParam().request));
    for (const auto& line : GetParam().lines) EXPECT_EQ(client_.ReadLine(), line);
    ExpectInStep();
    // Exactly one means that the fault fired for the request and left the probe line alone.
    EXPECT_EQ(bench_->Counters()["faults"], 1u);
}

// Cuts the closing "/>", either to show a malformed reply or to append more attributes. The line
// must have at least two characters, since the subtraction is unsigned and would wrap.
std::string WithoutClose(const std::string& line) {
    return line.substr(0, line.size() - 2);
}

// The padded replies are built to an exact length. For 5000, the opening <ok pad=" takes 9
// characters and the closing "/> takes 3, which leaves 4988 x's. For identify, the pad attribute
// and its quotes add 7 characters to the full line. A length below that of the plain reply, such
// as 10, leaves the reply as it is.
INSTANTIATE_TEST_SUITE_P(
    Faults, VbenchFaultTest,
    ::testing::Values(
        FaultCase{"DoubleOk", "once double", "\n", {"<ok/>", "<ok/>"}},
        FaultCase{"DoubleIdentify", "once double", "identify\n", {kIdentifyLine, kIdentifyLine}},
        FaultCase{"MalformedOk", "once malformed", "\n", {"<ok"}},
        FaultCase{"MalformedIdentify", "once malformed", "identify\n", {WithoutClose(kIdentifyLine)}},
        FaultCase{"ErrOnOk", "once err 410", "\n", {"<ok err=\"410\" err_msg=\"injected fault\"/>"}},
        FaultCase{"ErrWithMessage",
                  "once err 512 busy now",
                  "identify\n",
                  {WithoutClose(kIdentifyLine) + " err=\"512\" err_msg=\"busy now\"/>"}},
        FaultCase{"OtherOnOk", "once other", "\n", {"<calibrate status=\"ok\"/>"}},
        FaultCase{"OtherOnIdentify", "once other", "identify\n", {"<calibrate status=\"ok\"/>"}},
        FaultCase{"OkToIdentify", "once ok", "identify\n", {"<ok/>"}},
        FaultCase{"OkToUnknown", "once ok", "frobnicate\n", {"<ok/>"}},
        FaultCase{"LongOk", "once long 5000", "\n", {"<ok pad=\"" + std::string(4988, 'x') + "\"/>"}},
        FaultCase{"LongIdentify",
                  "once long 200",
                  "identify\n",
                  {WithoutClose(kIdentifyLine) + " pad=\"" +
                   std::string(200 - kIdentifyLine.size() - 7, 'x') + "\"/>"}},
        FaultCase{"LongShorterThanReply", "once long 10", "identify\n", {kIdentifyLine}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VbenchTest, LongLineHasTheAskedLength) {
    for (uint32_t length : {5000u, 100000u}) {
        ASSERT_TRUE(bench_->SetFault("once long " + std::to_string(length)));
        ASSERT_TRUE(client_.Send("identify\n"));
        auto line = client_.ReadLine();
        ASSERT_TRUE(line);
        // The asked length covers the line without its newline, which ReadLine has already
        // removed.
        EXPECT_EQ(line->size(), length);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(line->rfind("<identify id=\"12\"", 0), 0u);
        EXPECT_EQ(line->substr(line->size() - 4), "x\"/>");
    }
    ExpectInStep();
}

TEST_F(VbenchTest, SilentLeavesOneLineUnanswered) {
    ASSERT_TRUE(bench_->SetFault("once silent"));
    ASSERT_TRUE(client_.Send("identify\n"));
    EXPECT_TRUE(client_.Quiet());
    ExpectInStep();
    auto counters = bench_->Counters();
    // The silent request and the probe were both received, but only the probe was answered.
    EXPECT_EQ(counters["lines"], 2u);
    EXPECT_EQ(counters["replies"], 1u);
}

TEST_F(VbenchTest, LateReplyComesAfterTheNextRequestWasSent) {
    ASSERT_TRUE(bench_->SetFault("once late 300"));
    const auto start = Clock::now();
    ASSERT_TRUE(client_.Send("identify\n"));
    // This second request is on its way while the first reply is still held back. The bench must
    // not let the quick <ok/> overtake the late one.
    ASSERT_TRUE(client_.Send("\n"));
    EXPECT_EQ(client_.ReadLine(), kIdentifyLine);
    // The 10 ms below the asked 300 allow for small differences in timing.
    EXPECT_GE(Clock::now() - start, milliseconds(290));
    EXPECT_EQ(client_.ReadLine(), "<ok/>");
}

// What the bench still has to send is told while it waits, and nothing once it went out,
// whether the reading thread waits (late, a stray apart) or the writer thread does (slow).
TEST_F(VbenchTest, WaitingTellsTheRepliesStillToGoOut) {
    struct Case {
        const char* fault;
        int lines;  // lines the client reads: a stray line apart comes before the reply
    };
    for (const Case& c : {Case{"once late 300", 1}, Case{"once slow 300", 1}, Case{"once stray-apart ok 300", 2}}) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(bench_->SetFault(c.fault));
        // With nothing sent yet the bench owes nothing, so any change seen below comes from the
        // request.
        ASSERT_EQ(bench_->Control("waiting"), "ok tcp=0 usb=0");
        ASSERT_TRUE(client_.Send("identify\n"));
        // Polled, because the request needs a moment to reach the bench. The 300 ms delay of each
        // fault leaves time to see the count above zero.
        EXPECT_TRUE(orvane::test::WaitUntil([&] { return bench_->Control("waiting") != "ok tcp=0 usb=0"; }));
        // Runs c.lines - 1 times: not at all for late and slow, once for the stray line that comes
        // ahead of the reply.
        for (int i = 1; i < c.lines; ++i) EXPECT_EQ(client_.ReadLine(), "<ok/>");
        EXPECT_EQ(client_.ReadLine(), kIdentifyLine);
        EXPECT_TRUE(orvane::test::WaitUntil([&] { return bench_->Control("waiting") == "ok tcp=0 usb=0"; }));
    }
}

// How long a line came before the reply ahead of it went out: noted as it comes, while the
// bridge waits to write a late reply, and negative for a line that came after the reply.
TEST_F(VbenchTest, LastLineAheadTellsWhenTheLineCameAgainstTheReplyBeforeIt) {
    ASSERT_TRUE(bench_->SetFault("once late 300"));
    ASSERT_TRUE(client_.Send("identify\n"));
    // Gives the bench time to take up the first request, so that the empty line arrives in the
    // middle of the 300 ms wait, roughly 250 ms ahead of the reply.
    std::this_thread::sleep_for(milliseconds(50));
    const auto sent = Clock::now();
    ASSERT_TRUE(client_.Send("\n"));
    EXPECT_EQ(client_.ReadLine(), kIdentifyLine);
    // Taken only after the reply was read, so replied - sent spans at least the time between the
    // line's arrival and the reply's departure. That makes it a fair upper bound for the reported
    // microseconds.
    const auto replied = Clock::now();
    EXPECT_EQ(client_.ReadLine(), "<ok/>");
    const std::string ahead = bench_->Control("last-line-ahead");
    ASSERT_EQ(ahead.rfind("ok ", 0), 0u) << ahead;
    const long long us = std::stoll(ahead.substr(3));
    EXPECT_GT(us, 0);
    EXPECT_LE(us, std::chrono::duration_cast<std::chrono::microseconds>(replied - sent).count());

    // Now the order is reversed: the line follows the previous reply by at least 30 ms, so the
    // figure must be about -30000 or lower. The limit of -25000 leaves 5 ms to spare.
    std::this_thread::sleep_for(milliseconds(30));
    ASSERT_TRUE(client_.Send("\n"));
    EXPECT_EQ(client_.ReadLine(), "<ok/>");
    const std::string after = bench_->Control("last-line-ahead");
    ASSERT_EQ(after.rfind("ok -", 0), 0u) << after;
    EXPECT_LE(std::stoll(after.substr(3)), -25000);
}

TEST_F(VbenchTest, SplitReplyArrivesInSeveralWrites) {
    ASSERT_TRUE(bench_->SetFault("once split 3 80"));
    const auto start = Clock::now();
    ASSERT_TRUE(client_.Send("identify\n"));
    std::vector<std::string> chunks;
    std::string joined;
    // Collects raw chunks until the newline, keeping each one to show how the reply was cut.
    while (joined.find('\n') == std::string::npos) {
        auto chunk = client_.ReadChunk(kReplyWait);
        ASSERT_TRUE(chunk && !chunk->empty());
        chunks.push_back(*chunk);
        joined += *chunk;
    }
    EXPECT_EQ(joined, kIdentifyLine + "\n");
    // Three pieces are sent, but TCP may join neighbours before they are read, so only two are
    // required.
    EXPECT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks.front().find('\n'), std::string::npos);
    // Three pieces 80 ms apart have two gaps, 160 ms together; 10 ms are allowed for timing.
    EXPECT_GE(Clock::now() - start, milliseconds(150));
    ExpectInStep();
}

TEST_F(VbenchTest, DoubleReplyComesInOneWrite) {
    ASSERT_TRUE(bench_->SetFault("once double"));
    ASSERT_TRUE(client_.Send("\n"));
    std::string joined;
    // Two "<ok/>" lines with their newlines make 12 bytes. The loop is needed because a socket
    // read may return fewer bytes than were written at once.
    while (joined.size() < 12) {
        auto chunk = client_.ReadChunk(kReplyWait);
        ASSERT_TRUE(chunk && !chunk->empty());
        joined += *chunk;
    }
    EXPECT_EQ(joined, "<ok/>\n<ok/>\n");
}

TEST_F(VbenchTest, CloseEndsTheConnectionInsteadOfReplying) {
    ASSERT_TRUE(bench_->SetFault("once close"));
    ASSERT_TRUE(client_.Send("identify\n"));
    EXPECT_TRUE(client_.ClosedWithin());
    // The fault ends one connection, not the bench, so a new client must still get its answer.
    LineClient next;
    ASSERT_TRUE(next.Connect(bench_->port()));
    ASSERT_TRUE(next.Send("\n"));
    EXPECT_EQ(next.ReadLine(), "<ok/>");
}

TEST_F(VbenchTest, CloseAfterAcceptClosesOnlyTheNextConnection) {
    ASSERT_TRUE(bench_->SetFault("once close-after-accept"));
    // The connection of SetUp was accepted before the fault, so it keeps working.
    ExpectInStep();
    LineClient refused;
    ASSERT_TRUE(refused.Connect(bench_->port()));
    EXPECT_TRUE(refused.ClosedWithin());
    LineClient next;
    ASSERT_TRUE(next.Connect(bench_->port()));
    ASSERT_TRUE(next.Send("identify\n"));
    EXPECT_EQ(next.ReadLine(), kIdentifyLine);
    auto counters = bench_->Counters();
    EXPECT_EQ(counters["faults"], 1u);
    // The refused connection counts as well as the one after it; the one from SetUp came before
    // the counters were zeroed.
    EXPECT_EQ(counters["connections"], 2u);
}

TEST_F(VbenchTest, CountedFaultFiresExactlyThatOften) {
    ASSERT_TRUE(bench_->SetFault("count 2 other"));
    // While the fault is set, the control channel gives it back in the words it was set with.
    EXPECT_EQ(bench_->Control("fault"), "ok count 2 other");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client_.Send("\n"));
        EXPECT_EQ(client_.ReadLine(), "<calibrate status=\"ok\"/>");
    }
    // A used-up count turns into "none" by itself, with no command to clear it.
    EXPECT_EQ(bench_->Control("fault"), "ok none");
    ExpectInStep();
}

TEST_F(VbenchTest, StandingFaultLastsUntilNone) {
    // Without "once" or "count" in front, a fault applies to each reply, so three requests in a
    // row all carry the error.
    ASSERT_TRUE(bench_->SetFault("err 7 stuck"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client_.Send("\n"));
        EXPECT_EQ(client_.ReadLine(), "<ok err=\"7\" err_msg=\"stuck\"/>");
    }
    ASSERT_TRUE(bench_->SetFault("none"));
    ExpectInStep();
}

TEST_F(VbenchTest, GreetingSwitchedAtRunTime) {
    ASSERT_EQ(bench_->Control("greeting on"), "ok");
    LineClient greeted;
    ASSERT_TRUE(greeted.Connect(bench_->port()));
    // The default greeting carries the bridge's serial number, 1234; text after "greeting on"
    // replaces it as a whole, as the next client shows.
    EXPECT_EQ(greeted.ReadLine(), "bridge 1234 ready");
    ASSERT_EQ(bench_->Control("greeting on hello 42 there"), "ok");
    LineClient custom;
    ASSERT_TRUE(custom.Connect(bench_->port()));
    EXPECT_EQ(custom.ReadLine(), "hello 42 there");
    // Without a greeting the first line a client sees is the reply to its first request.
    ExpectInStep();
}

TEST_F(VbenchTest, DropClosesEveryConnectionAndKeepsListening) {
    LineClient second;
    ASSERT_TRUE(second.Connect(bench_->port()));
    // The round trip proves that the bench has accepted this connection. Connect alone can succeed
    // while the connection still waits in the listen queue, where the drop might miss it.
    ASSERT_TRUE(second.Send("\n"));
    ASSERT_EQ(second.ReadLine(), "<ok/>");
    ExpectInStep();  // the SetUp connection is being served too
    ASSERT_EQ(bench_->Control("drop"), "ok");
    EXPECT_TRUE(client_.ClosedWithin());
    EXPECT_TRUE(second.ClosedWithin());
    LineClient third;
    ASSERT_TRUE(third.Connect(bench_->port()));
    ASSERT_TRUE(third.Send("\n"));
    EXPECT_EQ(third.ReadLine(), "<ok/>");
}

TEST_F(VbenchTest, ServesSeveralConnectionsAndSurvivesAnAbruptDisconnect) {
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<LineClient>());
        ASSERT_TRUE(clients.back()->Connect(bench_->port()));
    }
    ASSERT_TRUE(clients[0]->Send("ident"));  // half a line, then gone
    clients[0]->Close();
    // Index 0 is the client that left half a line behind. The other two must neither receive part
    // of it nor lose their own replies.
    for (size_t i = 1; i < clients.size(); ++i) ASSERT_TRUE(clients[i]->Send("identify\n"));
    for (size_t i = 1; i < clients.size(); ++i) EXPECT_EQ(clients[i]->ReadLine(), kIdentifyLine);
    ExpectInStep();
    EXPECT_EQ(bench_->Counters()["connections"], 3u);
}

struct ControlErrorCase {
    const char* command;
};

class VbenchControlErrorTest : public VbenchTest, public ::testing::WithParamInterface<ControlErrorCase> {};

TEST_P(VbenchControlErrorTest, RefusesAndKeepsTheFault) {
    // A valid fault is set first, so the last check can show that a refused command leaves it
    // untouched instead of clearing or replacing it.
    ASSERT_TRUE(bench_->SetFault("once other"));
    std::string reply = bench_->Control(GetParam().command);
    EXPECT_EQ(reply.rfind("error ", 0), 0u) << reply;
    // Replies with this wording come from VbenchProcess when the channel itself fails, as after
    // Stop below. Excluding them shows that the bench received the command and refused it.
    EXPECT_EQ(reply.find("control channel"), std::string::npos) << reply;
    EXPECT_EQ(bench_->Control("fault"), "ok once other");
}

// The rows leave out an argument, give text for a number, add one argument too many or step over a
// limit. 600001 is one more than the 600000 ms that a scenario further down uses successfully.
INSTANTIATE_TEST_SUITE_P(
    Commands, VbenchControlErrorTest,
    ::testing::Values(ControlErrorCase{"fault bogus"}, ControlErrorCase{"fault late"},
                      ControlErrorCase{"fault late soon"}, ControlErrorCase{"fault late 600001"},
                      ControlErrorCase{"fault split 1"}, ControlErrorCase{"fault split 3 x"},
                      ControlErrorCase{"fault long 0"}, ControlErrorCase{"fault err"},
                      ControlErrorCase{"fault silent 5"}, ControlErrorCase{"fault count 0 silent"},
                      ControlErrorCase{"fault once"}, ControlErrorCase{"greeting maybe"},
                      ControlErrorCase{"frobnicate"}));

// Benches of their own: scenario contents and process handling.

TEST(VbenchScenarioTest, IdentifyCarriesTheScenarioValues) {
    VbenchScenario scenario;
    scenario.bridges[0] = VbenchBridge{};
    scenario.bridges[0].serial_number = 99;
    // The id in the reply is hexadecimal without a prefix: 16 comes back as "10" and 0x11 as "11".
    scenario.bridges[0].bridge_type = 16;
    scenario.bridges[0].firmware = "2.29";
    // The build number is appended to the firmware version, giving 2.29.1234. The second bridge
    // has its build reset and reports just 1.25.
    scenario.bridges[0].build = 1234;
    scenario.bridges[0].protocol = "1.9";
    // These characters would break the XML attribute, so the reply must carry them as entities.
    scenario.bridges[0].info = "bench <A & \"B\">";
    scenario.bridges[0].board_revision = 0;
    VbenchBridge second;
    second.serial_number = 7;
    second.bridge_type = 0x11;
    second.build.reset();
    scenario.bridges.push_back(second);

    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    ASSERT_EQ(bench.ports().size(), 2u);
    // The ports are listed in the order of the bridges in the scenario, which lets the loop below
    // match bridge i with expected[i].
    EXPECT_EQ(bench.Control("ports"),
              "ok " + std::to_string(bench.port(0)) + " " + std::to_string(bench.port(1)));
    const std::string expected[] = {
        "<identify id=\"10\" version=\"2.29.1234\" tplx=\"1.9\" info=\"bench &lt;A &amp; &quot;B&quot;&gt;\" "
        "boardRevision=\"0\" serialNumber=\"99\"/>",
        "<identify id=\"11\" version=\"1.25\" tplx=\"1.15\" info=\"Hbx virtual bridge\" boardRevision=\"3\" "
        "serialNumber=\"7\"/>"};
    for (size_t i = 0; i < 2; ++i) {
        LineClient client;
        ASSERT_TRUE(client.Connect(bench.port(i)));
        ASSERT_TRUE(client.Send("identify\n"));
        EXPECT_EQ(client.ReadLine(), expected[i]);
    }
}

TEST(VbenchScenarioTest, GreetingAndFaultFromTheScenario) {
    VbenchScenario scenario;
    scenario.bridges[0].greeting = true;
    scenario.bridges[0].greeting_text = "bridge 12 ready";
    scenario.fault = "once err 206 halted";
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    LineClient client;
    ASSERT_TRUE(client.Connect(bench.port()));
    EXPECT_EQ(client.ReadLine(), "bridge 12 ready");
    // Two requests in one write: the first uses up the scenario's single fault, and the second
    // gets the normal answer.
    ASSERT_TRUE(client.Send("\n\n"));
    EXPECT_EQ(client.ReadLine(), "<ok err=\"206\" err_msg=\"halted\"/>");
    EXPECT_EQ(client.ReadLine(), "<ok/>");
}

TEST(VbenchScenarioTest, CloseAfterAcceptFromTheScenario) {
    VbenchScenario scenario;
    // The fault is in place before any client can connect, so the very first connection is the one
    // closed.
    scenario.fault = "once close-after-accept";
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    LineClient refused;
    ASSERT_TRUE(refused.Connect(bench.port()));
    EXPECT_TRUE(refused.ClosedWithin());
}

class VbenchBadScenarioTest : public ::testing::TestWithParam<const char*> {};

TEST_P(VbenchBadScenarioTest, EndsWithAUsageStatus) {
    VbenchProcess bench;
    // The bench has to reject the text and exit by itself. Start-up then reports failure, with the
    // exit status in the error text.
    EXPECT_FALSE(bench.StartWithText(GetParam()));
    EXPECT_NE(bench.error().find("exit status 2"), std::string::npos) << bench.error();
    EXPECT_FALSE(bench.running());
}

// Each text breaks a rule: no bridge section, an unknown key or section, a value that is missing
// or of the wrong kind, a port above 65535, a key outside a section, a line without an equals
// sign, or a fault that cannot be parsed.
INSTANTIATE_TEST_SUITE_P(Texts, VbenchBadScenarioTest,
                         ::testing::Values("", "# only a comment\n", "[bridge]\nbogus = 1\n",
                                           "[bridge]\nserial_number = twelve\n",
                                           "[bridge]\ntcp_port = 70000\n", "[bridge]\ngreeting = maybe\n",
                                           "[bridge]\nfirmware =\n", "[gadget]\n", "serial_number = 1\n",
                                           "[bridge]\nno equals sign\n", "[bridge]\n[faults]\nfault = late\n",
                                           "[bridge]\n[faults]\nmode = silent\n"));

TEST(VbenchProcessTest, StopsPromptlyWhileAReplyIsHeldBack) {
    VbenchScenario scenario;
    // The reply is held back for 600000 ms, ten minutes, so a Stop that waited for it would far
    // exceed the limit below.
    scenario.fault = "late 600000";
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    LineClient client;
    ASSERT_TRUE(client.Connect(bench.port()));
    ASSERT_TRUE(client.Send("identify\n"));
    // Silence here means that the reply is being held back when Stop is called.
    EXPECT_TRUE(client.Quiet(milliseconds(50)));
    const auto start = Clock::now();
    int status = bench.Stop();
    EXPECT_LT(Clock::now() - start, milliseconds(4000));
    // The exit code is only meaningful after a normal exit, so this check must come before
    // WEXITSTATUS; a process ended by a signal would fail here.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(client.ClosedWithin());
    EXPECT_EQ(bench.Control("ping").rfind("error control channel", 0), 0u);
}

TEST(VbenchProcessTest, QuitCommandEndsTheBench) {
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(VbenchScenario{})) << bench.error();
    EXPECT_EQ(bench.Control("ping"), "ok");
    EXPECT_EQ(bench.Control("quit"), "ok");
    // The bench is gone: a new connection is refused once it has exited.
    const uint16_t port = bench.port();
    // The port was copied beforehand for the attempt to connect below. Stop is still called after
    // quit, as it supplies the exit status.
    int status = bench.Stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    LineClient client;
    EXPECT_FALSE(client.Connect(port));
}

}  // namespace
