// The bench's ASIC: mem lines and debugger lines answered exactly, the events a run sends on its
// own after the reply, refusals, and the asic-fault reply faults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench_suite.h"

namespace asic_lines_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchScenario;

// Sends command lines to one simulated ASIC and compares the replies as literal text, while
// control commands look into its memory or set reply faults. SetUp configures target 2 before each
// test, since an unconfigured target is refused with 209. Events travel on the same connection as
// replies. A test therefore has to read every event of a run before its next Ask, or Ask would
// return an event in place of the reply.
const std::string kOk = "<ok/>";

// The text goes in as it stands, without XML escaping, so it must be given the way it appears on
// the wire.
std::string Error(int code, const std::string& text) {
    return "<error err=\"" + std::to_string(code) + "\" err_msg=\"" + text + "\"/>";
}

class AsicLinesTest : public LineBenchSuite<AsicLinesTest> {
  protected:
    static void SetUpTestSuite() { StartBench(VbenchScenario{}); }
    void SetUp() override {
        // The base class restores the bench and connects the client, so it must run before the
        // first Ask. The macro ends this SetUp if a check in there failed.
        ASSERT_NO_FATAL_FAILURE(LineBenchSuite<AsicLinesTest>::SetUp());
        ASSERT_EQ(Ask("target=2 config debug pl=spi"), "<config status=\"ok\"/>");
    }
};

TEST_F(AsicLinesTest, MemoryStepsAnswerExactly) {
    // Counts are in 16-bit words: rd=2 returns eight hex digits.
    EXPECT_EQ(Ask("target=2 mem bank=data addr=0010 rd=2 addr=0020 wr=12ab"),
              "<mem><rd data=\"00000000\"/><wr count=\"1\"/></mem>");
    // The steps run in order. 0102 and A0B0 go to 1234 and 1235, and FFFF fills 1236 to 1238. The
    // masked write at 1237 changes only the bits set in 0ff0, so FFFF becomes F00F | 00F0 = F0FF,
    // which the read below shows as the fourth word.
    EXPECT_EQ(Ask("target=2 mem addr=1234 wr=0102a0b0 addr=1236 fill=$ffff count=3 addr=1237 wr=00f0 mask=0ff0"),
              "<mem><wr count=\"2\"/><wr count=\"3\"/><wr count=\"1\"/></mem>");
    EXPECT_EQ(Ask("target=2 mem thr=1 addr=1234 rd=5"), "<mem><rd data=\"0102A0B0FFFFF0FFFFFF\"/></mem>");
    // A bank holds for the steps after it until another one is named, so the line has to switch
    // back to data before its read.
    EXPECT_EQ(Ask("target=2 mem bank=cachetag addr=3f wr=beef bank=data addr=1234 rd=1"),
              "<mem><wr count=\"1\"/><rd data=\"0102\"/></mem>");
    // The tag written through target 2 must not show up in its neighbour 0:1.
    EXPECT_EQ(bench_->Control("asic-read 0:1 cachetag 3f 1"), "ok 0000");
    EXPECT_EQ(bench_->Control("asic-read 0:2 cachetag 3f 1"), "ok BEEF");
    EXPECT_EQ(Ask("target=2 mem"), "<mem/>");
}

TEST_F(AsicLinesTest, MemoryRefusals) {
    struct Case {
        const char* line;
        std::string reply;
    };
    // Several rows sit just past a limit: five address digits, three digits for a word, or two
    // words from ffff, which would run off the end of the data bank.
    const Case cases[] = {
        {"target=1 mem addr=0 rd=1", Error(209, "target not configured")},
        {"target=2 mem bank=flash addr=0 rd=1", Error(400, "illegal value for bank")},
        {"target=2 mem rd=1", Error(405, "missing parameter addr")},
        {"target=2 mem addr=0", Error(405, "missing parameter step after addr")},
        {"target=2 mem addr=12345 rd=1", Error(400, "illegal value for addr")},
        {"target=2 mem addr=0 rd=0", Error(400, "illegal value for rd")},
        {"target=2 mem addr=0 wr=123", Error(400, "illegal value for wr")},
        {"target=2 mem addr=0 wr=1234abcd mask=ffff", Error(400, "illegal value for mask")},
        {"target=2 mem addr=0 fill=$12 count=2", Error(400, "illegal value for fill")},
        {"target=2 mem addr=0 fill=$1234", Error(405, "missing parameter count")},
        {"target=2 mem bank=cpu addr=f rd=2", Error(400, "step outside bank cpu")},
        {"target=2 mem addr=ffff fill=$0000 count=2", Error(400, "step outside bank data")},
        {"target=2 mem addr=0 rd=32769", Error(400, "illegal value for rd")},
        {"target=2 mem addr=0 go=1", Error(414, "unexpected mem step go")},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.line), c.reply) << c.line;
    // Nothing of a refused line ran.
    EXPECT_EQ(Ask("target=2 mem addr=0 wr=1111 addr=0 rd=0"), Error(400, "illegal value for rd"));
    // Word 0 would hold 1111 if steps ran as they were parsed; the whole line is checked before
    // the first one takes effect.
    EXPECT_EQ(bench_->Control("asic-read 0:2 data 0 1"), "ok 0000");
}

TEST_F(AsicLinesTest, DebugSessionSendsItsEvents) {
    EXPECT_EQ(Ask("target=2 break index=2 addr=1a"), kOk);
    // The watch address is decimal here: 256 is the addr 0100 in the events, where the next line
    // stores cafe.
    EXPECT_EQ(Ask("target=2 watch index=0 value=256"), kOk);
    EXPECT_EQ(Ask("target=2 mem addr=0100 wr=cafe"), "<mem><wr count=\"1\"/></mem>");
    EXPECT_EQ(Ask("target=2 continue"), kOk);
    const std::vector<std::string> halted = {
        "<debug target=\"2\" event=\"running\"/>",
        "<debug target=\"2\" event=\"halted\" haltReason=\"breakInstructon\"/>",
        "<debug target=\"2\" event=\"register\" name=\"pc\" addr=\"0000\" value=\"001a\"/>",
        "<debug target=\"2\" event=\"register\" name=\"watch0\" addr=\"0100\" value=\"cafe\"/>"};
    for (const auto& line : halted) EXPECT_EQ(client_.ReadLine(), line);
    EXPECT_EQ(Ask("target=2 mem bank=cpu addr=0 rd=3"), "<mem><rd data=\"001A0000001A\"/></mem>");
    // Two steps take pc from 001a to 001c. Unlike continue, step sends no running event before the
    // halt.
    EXPECT_EQ(Ask("target=2 step count=2"), kOk);
    EXPECT_EQ(client_.ReadLine(), "<debug target=\"2\" event=\"halted\" haltReason=\"stepMode\"/>");
    EXPECT_EQ(client_.ReadLine(), "<debug target=\"2\" event=\"register\" name=\"pc\" addr=\"0000\" value=\"001c\"/>");
    // Takes the watch0 event off the connection so that the next Ask reads its own reply.
    client_.ReadLine();
    EXPECT_EQ(Ask("target=2 clear index=2"), kOk);
    EXPECT_EQ(Ask("target=2 continue"), kOk);
    EXPECT_EQ(client_.ReadLine(), "<debug target=\"2\" event=\"running\"/>");
    // With the breakpoint cleared nothing may halt the cpu, so no further event is due.
    EXPECT_TRUE(client_.Quiet(std::chrono::milliseconds(50)));
    // While the cpu runs, the refusal sits on the rd element; the step below is refused as a whole
    // line.
    EXPECT_EQ(Ask("target=2 mem bank=cpu addr=0 rd=1"),
              "<mem><rd err=\"600\" err_msg=\"debug mode not entered\"/></mem>");
    EXPECT_EQ(Ask("target=2 step"), Error(600, "the cpu is running"));
    EXPECT_EQ(Ask("target=2 stop"), kOk);
    EXPECT_EQ(client_.ReadLine(), "<debug target=\"2\" event=\"halted\" haltReason=\"debugStop\"/>");
    client_.ReadLine();
    client_.ReadLine();
    // The firmware's printf bytes come once.
    EXPECT_EQ(Ask("target=2 printf version=1 addrBuffer=512 bufferSize=8 addrRead=16 addrWrite=17"), kOk);
    // addrBuffer=512 is 0200, and the read and write indexes 16 and 17 are 0010 and 0011. A write
    // index of 3 offers three of the four bytes, so the stream is 414243.
    EXPECT_EQ(Ask("target=2 mem addr=0200 wr=41424344 addr=0011 wr=0003"), "<mem><wr count=\"2\"/><wr count=\"1\"/></mem>");
    EXPECT_EQ(Ask("target=2 break on=reset"), kOk);
    EXPECT_EQ(Ask("target=2 reset type=pin"), kOk);
    EXPECT_EQ(client_.ReadLine(), "<debug target=\"2\" event=\"halted\" haltReason=\"breakOnReset\"/>");
    client_.ReadLine();
    client_.ReadLine();
    EXPECT_EQ(client_.ReadLine(), "<debug target=\"2\" event=\"printf\" stream=\"414243\"/>");
    // The read index has caught up with the write index, which is why the same bytes are not sent
    // again.
    EXPECT_EQ(bench_->Control("asic-read 0:2 data 10 1"), "ok 0003");
}

TEST_F(AsicLinesTest, DebugRefusals) {
    EXPECT_EQ(Ask("target=2 break index=8 addr=10"), Error(613, "no such index in this asic"));
    EXPECT_EQ(Ask("target=2 watch index=4 value=1"), Error(613, "no such index in this asic"));
    EXPECT_EQ(Ask("target=2 break index=1"), Error(405, "missing parameter addr"));
    EXPECT_EQ(Ask("target=2 break on=start"), Error(400, "illegal value for on"));
    EXPECT_EQ(Ask("target=2 reset type=power"), Error(400, "illegal value for type"));
    EXPECT_EQ(Ask("target=2 step count=0"), Error(400, "illegal value for count"));
    EXPECT_EQ(Ask("target=2 stop now=1"), Error(411, "unknown parameter now"));
    EXPECT_EQ(Ask("target=3 stop"), Error(209, "target not configured"));
    EXPECT_EQ(Ask("reset"), "<reset status=\"ok\"/>");  // without a target, the bridge's own reset
}

TEST_F(AsicLinesTest, ReplyFaults) {
    // Two different nonzero words let a shortened or lengthened read be told from the right one.
    ASSERT_EQ(Ask("target=2 mem addr=0 wr=00010002"), "<mem><wr count=\"2\"/></mem>");
    struct Case {
        const char* fault;
        std::string reply;
    };
    const Case cases[] = {
        {"short", "<mem><rd data=\"0001\"/><wr count=\"1\"/></mem>"},
        {"long", "<mem><rd data=\"00010002EEEE\"/><wr count=\"1\"/></mem>"},
        {"extra", "<mem><rd data=\"00010002\"/><wr count=\"1\"/><wr count=\"1\"/></mem>"},
        {"missing", "<mem><rd data=\"00010002\"/></mem>"},
        {"mismatch", "<mem><wr count=\"1\"/><wr count=\"1\"/></mem>"},
        {"element-err 602",
         "<mem><rd data=\"00010002\" err=\"602\" err_msg=\"injected fault\"/><wr count=\"1\"/></mem>"},
        {"err 606", Error(606, "injected fault")},
    };
    for (const Case& c : cases) {
        // A fault set this way stays until it is replaced, so each pass overwrites the one before.
        ASSERT_EQ(bench_->Control(std::string("asic-fault 0:2 ") + c.fault), "ok");
        EXPECT_EQ(bench_->Control("asic-fault 0:2"), std::string("ok ") + c.fault);
        EXPECT_EQ(Ask("target=2 mem addr=0 rd=2 addr=9 wr=0000"), c.reply) << c.fault;
    }
    // The last row's fault is still set and reaches debugger lines as well as mem lines.
    EXPECT_EQ(Ask("target=2 stop"), Error(606, "injected fault"));
    EXPECT_EQ(bench_->Control("asic-fault 0:2 bogus"), "error unknown asic fault");
    ASSERT_TRUE(bench_->Restore());
    EXPECT_EQ(bench_->Control("asic 0:2"),
              "ok state=halted pc=0000 breakpoints=none watches=none break_on_reset=no printf=off fault=none");
}

}  // namespace asic_lines_test
