// A line the bridge sends on its own while a raw request waits on a slow
// bridge: it reaches its receiver (the line callback or the attention
// listener), never the raw request, which returns its own reply; and the reads
// after it return their own bytes. Through the flat functions of the shipped
// library against the bench.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flat_tplx.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace raw_request_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

constexpr uint16_t kBus = 0x2C;
constexpr int kRegisters = 4;
constexpr uint32_t kReadBytes = 4;
const std::string kAttentionLine = "<line name=\"attn\" state=\"low\"/>";

using tplxtest::RegisterAddress;
using tplxtest::RegisterBytes;

struct Case {
    const char* name;
    bool listener;         // the attention listener, else a line callback
    const char* raw;       // the raw request's line
    const char* slowWord;  // the command word the bridge is slow to answer
    // A piece of the raw request's own reply (its data in hexadecimal or in base64).
    std::vector<std::string> ownReply;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The lines the line callback got, by name, and their levels.
struct Lines {
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> seen;
    static void Callback(void* context, const char* line, bool level, EError, const char*) {
        if (!line) return;
        auto* self = static_cast<Lines*>(context);
        std::lock_guard lock(self->mutex);
        self->seen.emplace_back(line, level);
    }
    void Clear() {
        std::lock_guard lock(mutex);
        seen.clear();
    }
    bool Has(const std::string& line, bool level) {
        std::lock_guard lock(mutex);
        for (const auto& [name, high] : seen)
            if (name == line && high == level) return true;
        return false;
    }
};

class RawRequest : public ::testing::TestWithParam<Case>, protected tplxtest::FlatTplx {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();
        VbenchScenario scenario;
        orvane::test::VbenchModule module = tplxtest::AnyBusModule();
        for (int k = 0; k < kRegisters; ++k)
            module.registers.push_back({RegisterAddress(k), RegisterBytes(k, kReadBytes)});
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        ASSERT_EQ(CreateOnSocket(bench_.port(), &h_), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << LastError();
        ASSERT_EQ(SetUpI2cModule(h_), ESuccess) << LastError();
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
    }
    std::string LastError() {
        return ErrorText(h_);
    }
    void ExpectOwnRead(int k, const std::string& what) {
        std::vector<uint8_t> data(kReadBytes, 0);
        uint32_t count = 0;
        ASSERT_EQ(Tplx_ReadRegister8Data(h_, 0, kBus, RegisterAddress(k), data.data(), kReadBytes, &count, 3000),
                  ESuccess)
            << what << ": " << LastError();
        EXPECT_EQ(data, RegisterBytes(k, kReadBytes)) << what;
    }

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
};

// The bridge answers the raw request 2 s after its line; meanwhile it sends an
// attention line. The raw request returns its own reply, the line reaches its
// receiver, and six reads of the raw read's length return their own bytes.
TEST_P(RawRequest, AnAttentionLineReachesItsReceiverNotTheRawRequest) {
    const Case& c = GetParam();
    Lines lines;
    if (c.listener) {
        Tplx_AttentionListener_Initialize(h_);
    } else {
        ASSERT_EQ(Tplx_SetLineCallback(h_, &Lines::Callback, &lines), ESuccess) << LastError();
    }
    // The attention line of the power-up has been dealt with once a read is
    // answered after it; the listener forgets it.
    ExpectOwnRead(3, "before");
    bool level = true;
    if (c.listener) Tplx_AttentionListener_Read(h_, &level, 0);
    lines.Clear();

    ASSERT_TRUE(bench_.SetFault(std::string("once on ") + c.slowWord + " slow 2000"));
    const uint64_t linesBefore = bench_.Counters()["lines"];
    std::thread sender([&] {
        // Once the bridge has the raw request's line, while it is busy with it.
        EXPECT_TRUE(orvane::test::WaitUntil([&] { return bench_.Counters()["lines"] > linesBefore; }));
        EXPECT_TRUE(bench_.SendUnsolicited(kAttentionLine));
    });
    char reply[512] = {};
    const EError rc = Tplx_WriteCommandReadResponse(h_, c.raw, reply, sizeof reply, 10000);
    sender.join();
    ASSERT_EQ(rc, ESuccess) << LastError();
    bool own = false;
    for (const std::string& piece : c.ownReply) own |= std::string(reply).find(piece) != std::string::npos;
    EXPECT_TRUE(own) << reply;

    if (c.listener) {
        EXPECT_EQ(Tplx_AttentionListener_Read(h_, &level, 5000), ESuccess);
        EXPECT_FALSE(level);
    } else {
        EXPECT_TRUE(orvane::test::WaitUntil([&] { return lines.Has("attn", false); })) << "the callback got no line";
    }
    for (int i = 0; i < 6; ++i) ExpectOwnRead(i % kRegisters, "read " + std::to_string(i) + " after");
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, RawRequest,
    ::testing::Values(
        Case{"CallbackRegisterRead", false, "target=0 rmi bus-addr=2c wr=10 rd=4", "rmi", {"\"80818283\"", "\"gIGCgw==\""}},
        Case{"CallbackIdentify", false, "identify", "identify", {"serialNumber=\"1234\""}},
        Case{"ListenerRegisterRead", true, "target=0 rmi bus-addr=2c wr=10 rd=4", "rmi", {"\"80818283\"", "\"gIGCgw==\""}},
        Case{"ListenerIdentify", true, "identify", "identify", {"serialNumber=\"1234\""}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace raw_request_bench_test
