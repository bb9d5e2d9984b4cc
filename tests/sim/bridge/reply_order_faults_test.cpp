// The bench's faults of bridges that put lines out of step with the host's
// requests: a reply held until the next line, and a stray line before a reply
// (in the reply's write, or in a write of its own with a gap before the reply).
#include <gtest/gtest.h>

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

}  // namespace
