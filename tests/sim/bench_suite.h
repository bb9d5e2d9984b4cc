#pragma once

// One bench process shared by all tests of a suite: started once for the suite and brought back to
// its start state before each test. `Suite` gives every suite its own bench.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/line_client.h"
#include "support/vbench_process.h"

namespace orvane::test {

template <class Suite>
class BenchSuite : public ::testing::Test {
  protected:
    // For the suite's SetUpTestSuite.
    static void StartBench(const VbenchScenario& scenario) {
        bench_ = new VbenchProcess();
        ASSERT_TRUE(bench_->Start(scenario)) << bench_->error();
    }
    static void StartBenchWithText(const std::string& scenario) {
        bench_ = new VbenchProcess();
        ASSERT_TRUE(bench_->StartWithText(scenario)) << bench_->error();
    }
    static void TearDownTestSuite() {
        delete bench_;
        bench_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(bench_, nullptr);
        ASSERT_TRUE(bench_->Restore());
    }

    // The device ID in the bench's reply to "hid N" or "usb N" (0 when it names none).
    static uint32_t ControlDeviceId(const std::string& command) {
        std::string state = bench_->Control(command);
        size_t at = state.find(" id=");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(state.substr(at + 4)));
    }

    inline static VbenchProcess* bench_ = nullptr;
};

// A suite that speaks command lines to the first bridge: each test gets a new connection, with no
// fault set, that has answered an empty line.
template <class Suite>
class LineBenchSuite : public BenchSuite<Suite> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BenchSuite<Suite>::SetUp());
        ASSERT_EQ(this->bench_->Control("fault none"), "ok");
        ASSERT_TRUE(client_.Connect(this->bench_->port()));
        ASSERT_EQ(Ask(""), "<ok/>");
    }

    // One line and its reply; "send failed" or "no reply" when there is none.
    std::string Ask(const std::string& line) {
        if (!client_.Send(line + "\n")) return "send failed";
        return client_.ReadLine().value_or("no reply");
    }

    LineClient client_;
};

}  // namespace orvane::test
