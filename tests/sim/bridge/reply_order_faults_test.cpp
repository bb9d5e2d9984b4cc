// The bench's faults of bridges that put lines out of step with the host's
// requests: a reply held until the next line, and a stray line before a reply
// (in the reply's write, or in a write of its own with a gap before the reply),
// a late ok in place of the reply, faults kept for one command word, a reply of
// another element, lines sent every so often, and a bridge without pins.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sim/line_client.h"
#include "support/vbench_process.h"

namespace reply_order_faults_test {

using orvane::test::LineClient;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

class ReplyOrderFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bench_.Start(VbenchScenario{})) << bench_.error();
        ASSERT_TRUE(client_.Connect(bench_.port()));
    }
    // The next reply, past the attention lines powering the module sends.
    std::optional<std::string> Reply() {
        for (;;) {
            auto line = client_.ReadLine();
            if (!line || line->rfind("<line ", 0) != 0) return line;
        }
    }
    // Target 0 configured for I2C and powered: its module answers register reads.
    void PowerModule() {
        for (const char* line : {"target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low\n", "target=0 power on\n"}) {
            ASSERT_TRUE(client_.Send(line));
            ASSERT_TRUE(Reply());
        }
    }
    VbenchProcess bench_;
    LineClient client_;
};

TEST_F(ReplyOrderFaults, HeldReplyGoesOutWhenTheNextLineArrives) {
    ASSERT_TRUE(bench_.SetFault("once hold"));
    ASSERT_TRUE(client_.Send("identify\n"));
    EXPECT_TRUE(client_.Quiet());
    ASSERT_TRUE(client_.Send("\n"));
    auto held = client_.ReadLine();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->rfind("<identify ", 0), 0u) << *held;
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
    EXPECT_EQ(bench_.Control("fault"), "ok none");
}

TEST_F(ReplyOrderFaults, StrayLineComesJustBeforeTheReply) {
    struct Case {
        const char* fault;
        const char* stray;
    };
    const Case cases[] = {
        {"once stray-ok", "<ok/>"},
        {"once stray-error", "<error err=\"500\" err_msg=\"stray line\"/>"},
        {"once stray-rmi", "<rmi/>"},
        {"once stray-unknown", "<notice text=\"stray line\"/>"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bench_.SetFault(c.fault));
        ASSERT_TRUE(client_.Send("\n"));
        EXPECT_EQ(client_.ReadLine(), std::optional<std::string>(c.stray)) << c.fault;
        EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>")) << c.fault;
        EXPECT_TRUE(client_.Quiet()) << c.fault;
    }
}

TEST_F(ReplyOrderFaults, StrayLineApartComesInItsOwnWriteBeforeTheReply) {
    struct Case {
        const char* kind;
        const char* stray;
    };
    const Case cases[] = {
        {"ok", "<ok/>"},
        {"error", "<error err=\"500\" err_msg=\"stray line\"/>"},
        {"rmi", "<rmi/>"},
        {"unknown", "<notice text=\"stray line\"/>"},
        {"garbage", "zzz"},
        {"blank", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bench_.SetFault(std::string("once stray-apart ") + c.kind + " 150"));
        ASSERT_TRUE(client_.Send("\n"));
        // The stray line alone: the reply is not there yet.
        auto first = client_.ReadChunk(std::chrono::milliseconds(2000));
        ASSERT_TRUE(first) << c.kind;
        EXPECT_EQ(*first, std::string(c.stray) + "\n") << c.kind;
        EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>")) << c.kind;
        EXPECT_TRUE(client_.Quiet()) << c.kind;
    }
    EXPECT_EQ(bench_.Control("fault"), "ok none");
    // A stray kind and a gap the fault does not take are refused.
    EXPECT_NE(bench_.Control("fault stray-apart"), "ok");
    EXPECT_NE(bench_.Control("fault stray-apart other"), "ok");
    EXPECT_NE(bench_.Control("fault stray-apart ok 10001"), "ok");
    ASSERT_TRUE(bench_.SetFault("stray-apart rmi 5"));
    EXPECT_EQ(bench_.Control("fault"), "ok stray-apart rmi 5");
}

// The stray register reply is the real one with its read two bytes longer,
// written on its own before the real one.
TEST_F(ReplyOrderFaults, StrayRegisterReplyOfAnotherLengthComesApart) {
    PowerModule();
    ASSERT_TRUE(client_.Send("target=0 rmi wr=0000 rd=2\n"));
    auto plain = Reply();
    ASSERT_TRUE(plain);
    const size_t data = plain->find("data=\"");
    ASSERT_NE(data, std::string::npos) << *plain;
    std::string longer = *plain;
    longer.insert(data + 6 + 4, "EEEE");

    ASSERT_TRUE(bench_.SetFault("once stray-apart rmi-other 150"));
    ASSERT_TRUE(client_.Send("target=0 rmi wr=0000 rd=2\n"));
    auto first = client_.ReadChunk(std::chrono::milliseconds(2000));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, longer + "\n");
    EXPECT_EQ(Reply(), plain);
    // Without a register reply the stray line is an empty rmi element.
    ASSERT_TRUE(bench_.SetFault("once stray-apart rmi-other 0"));
    ASSERT_TRUE(client_.Send("\n"));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<rmi/>"));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
}

// The stray register reply that fits the line exactly carries other bytes in
// the reply's shape; the one of another shape carries as many bytes in two
// reads. With a third number the stray comes that long after the line.
TEST_F(ReplyOrderFaults, StrayRegisterReplyThatFitsOrHasAnotherShapeComesApart) {
    PowerModule();
    ASSERT_TRUE(client_.Send("target=0 rmi wr=0000 rd=3\n"));
    auto plain = Reply();
    ASSERT_TRUE(plain);
    const size_t data = plain->find("data=\"");
    ASSERT_NE(data, std::string::npos) << *plain;
    std::string fit = *plain;
    fit.replace(data + 6, 6, "EEEEEE");
    // <rd data="EEEEEE" status="00"/> becomes two reads of one and two bytes.
    const size_t read = plain->rfind("<rd ", data);
    const size_t readEnd = plain->find("/>", data) + 2;
    std::string oneRead = fit.substr(read, readEnd - read);
    std::string steps = fit;
    steps.replace(read, readEnd - read, oneRead.substr(0, 10) + "EE" + oneRead.substr(16) +
                                            oneRead.substr(0, 10) + "EEEE" + oneRead.substr(16));
    struct Case {
        const char* fault;
        std::string stray;
        int afterMs;
    };
    for (const Case& c : {Case{"once stray-apart rmi-fit 100", fit, 0}, Case{"once stray-apart rmi-steps 100", steps, 0},
                          Case{"once stray-apart rmi-fit 100 300", fit, 300}}) {
        ASSERT_TRUE(bench_.SetFault(c.fault));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client_.Send("target=0 rmi wr=0000 rd=3\n"));
        auto first = client_.ReadChunk(std::chrono::milliseconds(2000));
        ASSERT_TRUE(first) << c.fault;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.afterMs)) << c.fault;
        EXPECT_EQ(*first, c.stray + "\n") << c.fault;
        EXPECT_EQ(Reply(), plain) << c.fault;
        EXPECT_TRUE(client_.Quiet()) << c.fault;
    }
    ASSERT_TRUE(bench_.SetFault("stray-apart rmi-steps 5 40"));
    EXPECT_EQ(bench_.Control("fault"), "ok stray-apart rmi-steps 5 40");
    EXPECT_NE(bench_.Control("fault stray-apart rmi-fit 5 10001"), "ok");
}

// "other NAME" answers with that element in place of the reply.
TEST_F(ReplyOrderFaults, OtherElementByName) {
    for (const char* name : {"power", "notice"}) {
        ASSERT_TRUE(bench_.SetFault(std::string("once other ") + name));
        EXPECT_EQ(bench_.Control("fault"), std::string("ok once other ") + name);
        ASSERT_TRUE(client_.Send("identify\n"));
        EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<" + std::string(name) + " status=\"ok\"/>"));
    }
    EXPECT_NE(bench_.Control("fault other 9x"), "ok");
    EXPECT_NE(bench_.Control("fault other a b"), "ok");
}

// "send-every MS LINE" sends the line on its own every MS milliseconds, also
// while the bridge answers nothing, until "send-every off".
TEST_F(ReplyOrderFaults, LineSentEverySoOften) {
    ASSERT_TRUE(bench_.SetFault("silent"));
    ASSERT_TRUE(client_.Send("identify\n"));
    ASSERT_EQ(bench_.Control("send-every 20 <ok/>"), "ok");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>")) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
    ASSERT_EQ(bench_.Control("send-every off"), "ok");
    // A line already on its way may still come.
    client_.Quiet(std::chrono::milliseconds(50));
    EXPECT_TRUE(client_.Quiet());
    for (const char* bad : {"send-every", "send-every 0 <ok/>", "send-every 20", "send-every x <ok/>"})
        EXPECT_NE(bench_.Control(bad), "ok") << bad;
}

TEST(PinlessBridge, RefusesThePinLinesAsUnknown) {
    VbenchScenario scenario;
    scenario.bridges[0].gpio = false;
    scenario.bridges[0].unknown_command_error = 401;
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    LineClient client;
    ASSERT_TRUE(client.Connect(bench.port()));
    const std::optional<std::string> refusal("<error err=\"401\" err_msg=\"unknown command\"/>");
    for (const char* line : {"target=0 gpio\n", "target=1 gpio mask=00000001 value=00000001\n", "frobnicate\n"}) {
        ASSERT_TRUE(client.Send(line));
        EXPECT_EQ(client.ReadLine(), refusal) << line;
    }
    ASSERT_TRUE(client.Send("identify\n"));
    auto identify = client.ReadLine();
    ASSERT_TRUE(identify);
    EXPECT_EQ(identify->rfind("<identify ", 0), 0u) << *identify;
}

TEST_F(ReplyOrderFaults, LateOkTakesThePlaceOfTheReply) {
    ASSERT_TRUE(bench_.SetFault("once late-ok 300"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_.Send("identify\n"));
    ASSERT_TRUE(client_.Send("\n"));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
    EXPECT_TRUE(client_.Quiet());
}

// "on WORD" keeps the fault for the first line of that command word; other
// lines pass it by without using it up.
TEST_F(ReplyOrderFaults, FaultOnOneCommandWord) {
    ASSERT_TRUE(bench_.SetFault("once on power err 505 nak"));
    EXPECT_EQ(bench_.Control("fault"), "ok once on power err 505 nak");
    ASSERT_TRUE(client_.Send("\n"));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
    ASSERT_TRUE(client_.Send("identify\n"));
    auto identify = client_.ReadLine();
    ASSERT_TRUE(identify);
    EXPECT_EQ(identify->find("err="), std::string::npos) << *identify;
    ASSERT_TRUE(client_.Send("target=1 power off\n"));
    EXPECT_EQ(client_.ReadLine(),
              std::optional<std::string>("<power status=\"ok\" err=\"505\" err_msg=\"nak\"/>"));
    EXPECT_EQ(bench_.Control("fault"), "ok none");
    EXPECT_NE(bench_.Control("fault once on"), "ok");
}

// A slow bridge: each reply goes out its delay after its own line came, in
// order, while the lines after it are read at once (their replies are not
// delayed by the ones in front beyond those).
TEST_F(ReplyOrderFaults, SlowBridgeAnswersLateInOrderWhileItReadsOn) {
    ASSERT_TRUE(bench_.SetFault("count 2 slow 300"));
    EXPECT_EQ(bench_.Control("fault"), "ok count 2 slow 300");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client_.Send("identify\n\n\n"));
    auto first = client_.ReadLine();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rfind("<identify ", 0), 0u) << *first;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
    // A bridge busy with each line for its delay would take twice as long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(590));
    EXPECT_EQ(bench_.Control("fault"), "ok none");
}

// "refuse" answers with an error element in place of the reply; "on" takes
// several command words.
TEST_F(ReplyOrderFaults, RefusalOnTwoCommandWords) {
    ASSERT_TRUE(bench_.SetFault("on identify,gpio refuse 300 programming in progress"));
    EXPECT_EQ(bench_.Control("fault"), "ok on identify,gpio refuse 300 programming in progress");
    const std::string refusal = "<error err=\"300\" err_msg=\"programming in progress\"/>";
    for (const char* line : {"identify\n", "target=0 gpio\n"}) {
        ASSERT_TRUE(client_.Send(line));
        EXPECT_EQ(client_.ReadLine(), std::optional<std::string>(refusal)) << line;
    }
    ASSERT_TRUE(client_.Send("\n"));
    EXPECT_EQ(client_.ReadLine(), std::optional<std::string>("<ok/>"));
}

}  // namespace
