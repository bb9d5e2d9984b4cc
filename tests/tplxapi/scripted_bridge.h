// Engine fixtures shared by the transaction tests: a CAPI engine talking to an
// in-process scripted bridge, and one talking to the virtual bench.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/vbench_process.h"
#include "tests/tplxapi/socketpair_stream.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/socket/stream.h"

// An engine on a socketpair stream to a FakeBridge. Answer() takes the lines
// the test scripts; the rest are answered like a real bridge.
class ScriptedBridge : public ::testing::Test {
  protected:
    // Runs on the bridge thread; returns false to leave the line to the default answers.
    virtual bool Answer(FakeBridge& bridge, const std::string& line) = 0;

    void SetUp() override {
        stream_ = std::make_unique<SocketPairStream>(bridge_.TakeStreamFd());
        bridge_.Start([this](FakeBridge& bridge, const std::string& line) {
            if (!Answer(bridge, line)) AnswerLikeABridge(bridge, line);
        });
        engine_ = std::make_unique<CAPI>(stream_.get(), false);
    }
    void TearDown() override {
        engine_.reset();
        bridge_.Stop();
        stream_.reset();
    }
    std::string LastLine() {
        auto lines = bridge_.Lines();
        return lines.empty() ? std::string() : lines.back();
    }

    FakeBridge bridge_;
    std::unique_ptr<SocketPairStream> stream_;
    std::unique_ptr<CAPI> engine_;
    std::mutex mutex_;
};

// Answers every rmi line with the reply the test sets.
class RmiReplyScript : public ScriptedBridge {
  protected:
    explicit RmiReplyScript(std::string reply) : reply_(std::move(reply)) {}

    bool Answer(FakeBridge& bridge, const std::string& line) override {
        if (line.find(" rmi") == std::string::npos) return false;
        std::lock_guard lock(mutex_);
        bridge.Send(reply_ + "\n");
        return true;
    }
    void Reply(const std::string& reply) {
        std::lock_guard lock(mutex_);
        reply_ = reply;
    }

    std::string reply_;
};

// An engine connected to the virtual bench's first bridge.
class EngineBench : public ::testing::Test {
  protected:
    // Starts the bench with `scenario` and connects the engine.
    void StartEngine(const orvane::test::VbenchScenario& scenario) {
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream_.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        engine_ = std::make_unique<CAPI>(&stream_, false);
        ASSERT_EQ(engine_->Connect(), ESuccess) << engine_->GetLastErrorMsgString();
    }
    void TearDown() override {
        engine_.reset();
        stream_.Disconnect();
    }

    orvane::test::VbenchProcess bench_;
    CTplxOverSocket stream_;
    std::unique_ptr<CAPI> engine_;
};

// An engine on the virtual bench with one I2C module on target 0 that takes one
// address byte, powered and configured.
class RegisterBench : public EngineBench {
  protected:
    using Registers = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>;

    explicit RegisterBench(Registers registers) : registers_(std::move(registers)) {}

    void SetUp() override {
        orvane::test::VbenchScenario scenario;
        orvane::test::VbenchModule module;
        module.target = 0;
        module.address_bytes = 1;
        module.registers = registers_;
        scenario.bridges[0].modules = {module};
        ASSERT_NO_FATAL_FAILURE(StartEngine(scenario));
        ASSERT_EQ(
            engine_->ConfigI2CReg(0, eRmiAddress8Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000),
            ESuccess)
            << engine_->GetLastErrorMsgString();
        ASSERT_EQ(engine_->PowerOn(0, 2000), ESuccess) << engine_->GetLastErrorMsgString();
    }
    static std::vector<uint8_t> Bytes(const uint8_t* data, size_t count) {
        return std::vector<uint8_t>(data, data + count);
    }

    Registers registers_;
};
