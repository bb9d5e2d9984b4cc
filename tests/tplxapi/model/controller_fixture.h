// A controller of the object model over an in-process scripted bridge. The
// bridge answers the lines a test scripts (exact line -> reply) and the rest
// like a well-behaved bridge.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/tplxapi/socketpair_stream.h"
#include "tplxapi/model/controller.h"
#include "tplxapi/streams/interface.h"

// A socketpair stream whose serial number option the test sets.
class SerialStream : public SocketPairStream {
  public:
    using SocketPairStream::SocketPairStream;
    EError serialResult = ESuccess;
    const char* serial = "1234";

  protected:
    EError OnGetStreamOption(uint32_t id, uintptr_t* result) override {
        if (id != 3) return SocketPairStream::OnGetStreamOption(id, result);
        if (serialResult == ESuccess && result) *result = reinterpret_cast<uintptr_t>(serial);
        return serialResult;
    }
};

class ObjectModelBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        stream_ = std::make_unique<SerialStream>(bridge_.TakeStreamFd());
        bridge_.Start([this](FakeBridge& bridge, const std::string& line) { Answer(bridge, line); });
        controller_ = std::make_unique<CTplxStreamBasedController>(stream_.get(), false);
    }
    void TearDown() override {
        controller_.reset();
        bridge_.Stop();
        stream_.reset();
    }

    // The reply to an exact line; "" leaves it unanswered (a time-out).
    void Script(const std::string& line, const std::string& reply) {
        std::lock_guard lock(mutex_);
        script_[line] = reply;
    }
    // The reply to register lines nobody scripted (at first an empty rmi element).
    void SetRmiReply(const std::string& reply) {
        std::lock_guard lock(mutex_);
        rmiReply_ = reply;
    }
    std::vector<std::string> Lines() { return bridge_.Lines(); }
    std::string LastLine() {
        auto lines = bridge_.Lines();
        return lines.empty() ? std::string() : lines.back();
    }
    // Makes the stream's cached identify record say this bridge.
    void SetBridge(uint16_t type, uint32_t major, uint32_t minor) {
        tIdentify record{};
        record.bridgeType = type;
        record.firmwareMajor = major;
        record.firmwareMinor = minor;
        record.protocolMajor = 1;
        record.protocolMinor = 15;
        record.boardRevision = 3;
        record.firmwareBuild = 7;
        std::strcpy(record.info, "scripted bridge");
        stream_->SetCachedIdentify(&record);
    }
    CAPI* Engine() { return controller_->Engine(); }

    FakeBridge bridge_;
    std::unique_ptr<SerialStream> stream_;
    std::unique_ptr<CTplxStreamBasedController> controller_;

  private:
    void Answer(FakeBridge& bridge, const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            auto it = script_.find(line);
            if (it != script_.end()) {
                if (!it->second.empty()) bridge.Send(it->second + "\n");
                return;
            }
        }
        if (line.empty()) {
            bridge.Send("<ok/>\n");
        } else if (line == "identify") {
            bridge.Send(
                "<identify id=\"12\" version=\"1.30.7\" tplx=\"1.15\" info=\"scripted bridge\" "
                "boardRevision=\"3\" "
                "serialNumber=\"1234\"/>\n");
        } else if (line.find(" gpio") != std::string::npos && line.find(" gpio ") == std::string::npos) {
            // A pin read (the engine reads target 0's pins to get back in step).
            bridge.Send("<gpio input=\"0\"/>\n");
        } else if (line == "calibrate") {
            bridge.Send("<calibrate status=\"ok\"/>\n");
        } else if (line.rfind("set ", 0) == 0) {
            bridge.Send("<ok/>\n");
        } else if (line.find(" power ") != std::string::npos) {
            bridge.Send("<power status=\"ok\"/>\n");
        } else if (line.find(" config ") != std::string::npos) {
            bridge.Send("<config status=\"ok\"/>\n");
        } else if (line.find(" measure ") != std::string::npos) {
            bridge.Send("<measure name=\"x\" min=\"1.5\" max=\"2.5\" avg=\"2.0\"/>\n");
        } else if (line.find(" rmi") != std::string::npos) {
            std::lock_guard lock(mutex_);
            bridge.Send(rmiReply_ + "\n");
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::string> script_;
    std::string rmiReply_ = "<rmi/>";
};
