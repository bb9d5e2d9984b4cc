// Register reads through the flat functions after a reply went missing, against a
// slow bridge (every reply late, in order, none lost), a bridge that refuses the
// lines the library resynchronises with, and SMBus reads answered with a chunk of
// another length.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/flat_library.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace resync_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

#define BIND(name) name = lib_.Get<decltype(::name)>(#name)

constexpr int kOptionAddress = 13;  // the socket stream's "host:port"
constexpr int kRegisters = 6;
constexpr uint32_t kRegisterBytes = 40;
constexpr uint16_t kBus = 0x2C;

// Register k (at 0x100 * (k + 1)) holds bytes no other register holds.
uint16_t RegisterAddress(int k) {
    return static_cast<uint16_t>(0x100 * (k + 1));
}
std::vector<uint8_t> RegisterBytes(int k, uint32_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t j = 0; j < count; ++j) bytes.push_back(static_cast<uint8_t>(k << 5 | (j & 0x1F)));
    return bytes;
}

using orvane::test::MillisecondsSince;

class Resync : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.loaded()) << dlerror();
        BIND(Tplx_CreateByTplxType);
        BIND(Tplx_Destroy);
        BIND(Tplx_SetStreamOption);
        BIND(Tplx_Connect);
        BIND(Tplx_ConfigI2CRegEx);
        BIND(Tplx_ConfigRmiOverSMBus);
        BIND(Tplx_PowerOn);
        BIND(Tplx_ReadRegister8Data);
        BIND(Tplx_GetLastErrorMsgString);
        BIND(Tplx_RmiTransactionNew);
        BIND(Tplx_RmiTransactionDelete);
        BIND(Tplx_RmiTransactionRead2);
        BIND(Tplx_RmiTransactionExecute);

        VbenchScenario scenario;
        orvane::test::VbenchModule module;
        module.bus_address = std::nullopt;
        for (int k = 0; k < kRegisters; ++k)
            module.registers.push_back({RegisterAddress(k), RegisterBytes(k, kRegisterBytes)});
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, &h_), ESuccess);
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        ASSERT_EQ(Tplx_SetStreamOption(h_, kOptionAddress, address.c_str()), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess);
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
    }

    void ConfigI2C() {
        ASSERT_EQ(Tplx_ConfigI2CRegEx(h_, 0, eRmiAddress16Bit, ePullupsOn, 400, eAttentionLow, 2000), ESuccess);
        ASSERT_EQ(Tplx_PowerOn(h_, 0, 2000), ESuccess);
    }
    void ConfigSmbus() {
        ASSERT_EQ(Tplx_ConfigRmiOverSMBus(h_, 0, ePullupsOn, 100, 2000), ESuccess);
        ASSERT_EQ(Tplx_PowerOn(h_, 0, 2000), ESuccess);
    }

    // Reads count bytes of register k into a buffer filled with 0xEE first.
    EError Read(int k, uint32_t count, uint32_t timeoutMs, std::vector<uint8_t>* data) {
        data->assign(count, 0xEE);
        uint32_t read = 0;
        return Tplx_ReadRegister8Data(h_, 0, kBus, RegisterAddress(k), data->data(), count, &read, timeoutMs);
    }
    // A read that must succeed with the register's own bytes.
    void ExpectRightRead(int k, uint32_t count, uint32_t timeoutMs = 3000) {
        std::vector<uint8_t> data;
        ASSERT_EQ(Read(k, count, timeoutMs, &data), ESuccess) << LastError();
        EXPECT_EQ(data, RegisterBytes(k, count)) << "register " << k;
    }
    std::string LastError() {
        char text[1024] = {};
        Tplx_GetLastErrorMsgString(h_, text);
        return text;
    }

    orvane::test::FlatLibrary lib_{"libTplxApi.so"};
    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
    decltype(::Tplx_CreateByTplxType)* Tplx_CreateByTplxType = nullptr;
    decltype(::Tplx_Destroy)* Tplx_Destroy = nullptr;
    decltype(::Tplx_SetStreamOption)* Tplx_SetStreamOption = nullptr;
    decltype(::Tplx_Connect)* Tplx_Connect = nullptr;
    decltype(::Tplx_ConfigI2CRegEx)* Tplx_ConfigI2CRegEx = nullptr;
    decltype(::Tplx_ConfigRmiOverSMBus)* Tplx_ConfigRmiOverSMBus = nullptr;
    decltype(::Tplx_PowerOn)* Tplx_PowerOn = nullptr;
    decltype(::Tplx_ReadRegister8Data)* Tplx_ReadRegister8Data = nullptr;
    decltype(::Tplx_GetLastErrorMsgString)* Tplx_GetLastErrorMsgString = nullptr;
    decltype(::Tplx_RmiTransactionNew)* Tplx_RmiTransactionNew = nullptr;
    decltype(::Tplx_RmiTransactionDelete)* Tplx_RmiTransactionDelete = nullptr;
    decltype(::Tplx_RmiTransactionRead2)* Tplx_RmiTransactionRead2 = nullptr;
    decltype(::Tplx_RmiTransactionExecute)* Tplx_RmiTransactionExecute = nullptr;
};

// Every reply comes some hundred milliseconds after its line, in order, none
// lost, while each read gives up after 300 ms: the resynchronising lines of
// earlier reads are answered during later ones. A read ends only on its own
// reply: none returns another read's bytes, and once the bridge is quick again
// reads are right (the first may still take a late answer of a resynchronising
// line, and fail).
class SlowBridge : public Resync, public ::testing::WithParamInterface<int> {};

TEST_P(SlowBridge, NeverGivesAReadAnotherReadsBytes) {
    ConfigI2C();
    ASSERT_TRUE(bench_.SetFault("slow " + std::to_string(GetParam())));
    for (int k = 0; k < 5; ++k) {
        std::vector<uint8_t> data;
        const auto start = Clock::now();
        const EError rc = Read(k, 7, 300, &data);
        EXPECT_LT(MillisecondsSince(start), 300 + orvane::test::kLoadSlack.count()) << "read " << k;
        if (rc == ESuccess) {
            EXPECT_EQ(data, RegisterBytes(k, 7)) << "read " << k << " took another read's bytes";
        }
    }
    ASSERT_TRUE(bench_.SetFault("none"));
    std::vector<uint8_t> data;
    EError rc = Read(5, 7, 3000, &data);
    if (rc == ESuccess) {
        EXPECT_EQ(data, RegisterBytes(5, 7)) << "took another read's bytes";
    } else {
        EXPECT_EQ(rc, EErrorResponsePacket) << LastError();
    }
    ExpectRightRead(0, 7);
    ExpectRightRead(1, 7);
}

INSTANTIATE_TEST_SUITE_P(Delays, SlowBridge, ::testing::Values(400, 500, 600, 700),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// After a lost reply the bridge refuses both resynchronising lines with an error
// element (as it refuses the pin read during a bridge firmware update): once it
// has answered every line, the read's own line goes out and is answered.
TEST_F(Resync, RefusedResynchronisationStillLetsTheRequestGoOut) {
    ConfigI2C();
    ASSERT_TRUE(bench_.SetFault("once silent"));
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(0, 7, 300, &data), EErrorReadTimeout);
    ASSERT_TRUE(bench_.SetFault("on identify,gpio refuse 300 programming in progress"));
    ExpectRightRead(1, 7, 2000);
    ExpectRightRead(2, 7, 2000);
    ASSERT_TRUE(bench_.SetFault("none"));
    ExpectRightRead(3, 7);
}

struct ChunkCase {
    const char* name;
    const char* fault;
    uint32_t count;
};

const ChunkCase kChunkCases[] = {
    {"ShortOfOneChunk", "once rmi-short", 8},
    {"ShortOfTwoChunks", "once rmi-short", 40},
    {"LongOfOneChunk", "once rmi-long", 8},
    {"LongOfTwoChunks", "once rmi-long", 40},
};

class SmbusChunks : public Resync, public ::testing::WithParamInterface<ChunkCase> {};

// An SMBus chunk of another length than asked for is another line's answer: the
// read fails with 9, and the reads after it are right.
TEST_P(SmbusChunks, OfAnotherLengthFailTheRead) {
    const ChunkCase& c = GetParam();
    ConfigSmbus();
    ExpectRightRead(0, c.count);
    ASSERT_TRUE(bench_.SetFault(c.fault));
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(0, c.count, 2000, &data), EErrorResponsePacket);
    EXPECT_EQ(LastError(), "byte count is not what was requested");
    ExpectRightRead(1, c.count);
    ExpectRightRead(0, c.count);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbusChunks, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same through a transaction the caller queues and executes.
TEST_F(Resync, SmbusTransactionWithAShortChunkFails) {
    ConfigSmbus();
    ITplxRmiTransaction* transaction = Tplx_RmiTransactionNew(h_);
    ASSERT_NE(transaction, nullptr);
    std::vector<uint8_t> data(8, 0xEE);
    ASSERT_EQ(Tplx_RmiTransactionRead2(transaction, data.data(), 8, RegisterAddress(2), 0xFFFF), ESuccess);
    ASSERT_TRUE(bench_.SetFault("once rmi-short"));
    EXPECT_EQ(Tplx_RmiTransactionExecute(transaction), EErrorResponsePacket);
    Tplx_RmiTransactionDelete(h_, transaction);
    ExpectRightRead(2, 8);
}

}  // namespace resync_bench_test

// The macro is this file's own: other sources of a unity batch follow.
#undef BIND
