// End to end: the virtual bench's attention changes and unsolicited lines reach
// the engine's callbacks over the socket stream.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tests/tplxapi/callbacks/recorder.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"

namespace unsolicited_vbench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Each test gets its own bench process, socket stream and connected engine, with target 0
// configured and powered, so no attention state carries over from one test to the next.
class UnsolicitedBench : public ::testing::Test {
  protected:
    void SetUp() override {
        // A module that stays quiet at power-up: every attention change is the test's.
        VbenchScenario scenario;
        orvane::test::VbenchModule module;
        module.reset_interrupt = false;
        scenario.bridges[0].modules.push_back(module);
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        // The port can be asked for only after Start has succeeded, and the address must be in the
        // stream before Connect uses it.
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream_.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        engine_ = std::make_unique<CAPI>(&stream_, false);
        ASSERT_EQ(engine_->Connect(), ESuccess) << engine_->GetLastErrorMsgString();
        // Report both attention edges of target 0.
        ASSERT_EQ(engine_->SendCmdAndGetResponse(
                      nullptr, 1, "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=high,low",
                      kTamarindConfig, 2000),
                  ESuccess)
            << engine_->GetLastErrorMsgString();
        ASSERT_EQ(engine_->SendCmdAndGetResponse(nullptr, 1, "target=0 power on", kTamarindPower, 2000),
                  ESuccess)
            << engine_->GetLastErrorMsgString();
    }
    void TearDown() override {
        // The engine goes first: it was given the address of stream_, and a callback set by a test
        // points at recorder_, which as the last member is destroyed before the others.
        engine_.reset();
        stream_.Disconnect();
    }

    VbenchProcess bench_;
    CTplxOverSocket stream_;
    std::unique_ptr<CAPI> engine_;
    CallbackRecorder recorder_;
};

TEST_F(UnsolicitedBench, AttentionChangesReachTheLineCallback) {
    ASSERT_EQ(engine_->Line_SetCallback(&CallbackRecorder::Line, &recorder_), ESuccess);
    ASSERT_TRUE(bench_.AssertAttention());
    ASSERT_TRUE(bench_.ClearAttention());
    // Attention is active low, so asserting it gives "low" and clearing it gives "high".
    EXPECT_EQ(recorder_.WaitFor(2), (std::vector<std::string>{"line attn low", "line attn high"}));

    // Removed: a later change reaches nobody. The packet sent after it marks the
    // point by which the change has been dealt with.
    ASSERT_EQ(engine_->Line_SetCallback(nullptr, nullptr), ESuccess);
    ASSERT_EQ(engine_->Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), ESuccess);
    ASSERT_TRUE(bench_.AssertAttention());
    ASSERT_TRUE(bench_.SendUnsolicited("<packet pd=\"0102\"/>"));
    // WaitFor(3) counts from the start of the test: two line entries and the packet. Had the
    // removed callback still been called, a second "line attn low" would stand third, in the
    // packet's place.
    EXPECT_EQ(recorder_.WaitFor(3),
              (std::vector<std::string>{"line attn low", "line attn high", "packet 0102 code=0 text="}));
    // Requests still work around the unsolicited lines.
    EXPECT_EQ(engine_->SendEmptyCommand(), ESuccess);
}

TEST_F(UnsolicitedBench, AttentionListenerReadsTheLevel) {
    ASSERT_EQ(engine_->AttentionListener_Initialize(), ESuccess);
    ASSERT_TRUE(bench_.AssertAttention());
    // Starts as the opposite of the expected level, so the check fails if the read reports success
    // without storing anything.
    bool level = true;
    ASSERT_EQ(engine_->AttentionListener_Read(level, 5000), ESuccess);
    EXPECT_FALSE(level);
    ASSERT_TRUE(bench_.ClearAttention());
    // The level is still false from the first read, so true can only come from the new change.
    ASSERT_EQ(engine_->AttentionListener_Read(level, 5000), ESuccess);
    EXPECT_TRUE(level);
}

TEST_F(UnsolicitedBench, UnsolicitedLinesOfTheBench) {
    ASSERT_EQ(engine_->Quad_SetRxCallback(&CallbackRecorder::Quad, &recorder_), ESuccess);
    ASSERT_TRUE(bench_.SendUnsolicited("<quad qd=\"0A0B0C\"/>"));
    EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"quad 3 0a0b0c"});
    uint8_t buffer[8];
    uint32_t count = 0;
    // The quad line went to its callback and does not count as a packet, so a read with no time to
    // wait ends in a timeout.
    EXPECT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 0), EErrorReadTimeout);
    ASSERT_TRUE(bench_.SendUnsolicited("<ps2 pd=\"FA\"/>"));
    // No packet callback is set in this test; the ps2 line is fetched by the read instead, as the
    // single byte FA.
    ASSERT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 5000), ESuccess);
    EXPECT_EQ(CallbackRecorder::Hex(buffer, count), "fa");
}

}  // namespace
