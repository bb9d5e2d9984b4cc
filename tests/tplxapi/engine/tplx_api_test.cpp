// CTplxApi, the class behind the flat functions: its option tables, the target
// options that build lines of their own, and the transactions it hands out.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tplx/tplx_asic_debug.h"
#include "tests/tplxapi/socketpair_stream.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/engine/tplx_api.h"

namespace tplx_api_test {

class TplxApiTest : public ::testing::Test {
  protected:
    // A connected handle on a scripted bridge; rmi lines get one read byte back.
    void StartBridge() {
        stream_ = std::make_unique<SocketPairStream>(bridge_.TakeStreamFd());
        bridge_.Start([](FakeBridge& bridge, const std::string& line) {
            if (line.find(" rmi ") != std::string::npos) {
                bridge.Send("<rmi><wr count=\"1\"/><rd data=\"5a\" status=\"00\"/></rmi>\n");
            } else if (line.find("rmiBackdoor") != std::string::npos) {
                bridge.Send("<ok/>\n");
            } else {
                AnswerLikeABridge(bridge, line);
            }
        });
        api_ = std::make_unique<CTplxApi>(stream_.get());
        ASSERT_EQ(api_->Connect(), ESuccess) << api_->GetLastErrorMsgString();
    }
    void TearDown() override {
        api_.reset();
        bridge_.Stop();
        stream_.reset();
    }
    // The lines the bridge received, without the empty probes.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        for (auto& line : bridge_.Lines()) {
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }

    FakeBridge bridge_;
    std::unique_ptr<SocketPairStream> stream_;
    std::unique_ptr<CTplxApi> api_;
};

TEST(TplxApiOptions, EngineOptionTable) {
    CTplxApi api(static_cast<CTplxStreamInterface*>(nullptr));
    void* value = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(api.GetOption(CTplxApi::kOptionPusb, &value), 1);
    EXPECT_EQ(value, nullptr);

    for (int id : {99, 0}) {
        value = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(api.GetOption(id, &value), ESuccess) << id;
        EXPECT_EQ(value, reinterpret_cast<void*>(0x1234)) << id;
    }
    // A new ASIC-debug-over-SPI protocol on target 0, the caller's to delete.
    value = nullptr;
    EXPECT_EQ(api.GetOption(CTplxApi::kOptionAsicDebugSpiProtocol, &value), ESuccess);
    auto* debug = static_cast<ITplxAsicDebugProtocol*>(value);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(debug->GetType(), 201u);
    EXPECT_EQ(debug->GetTargetIndex(), 0u);
    delete debug;
    // The SMBus command table is made once and then handed out again.
    void* table = nullptr;
    EXPECT_EQ(api.GetOption(CTplxApi::kOptionSmbusCommandTable, &table), ESuccess);
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(api.GetOption(CTplxApi::kOptionSmbusCommandTable, &value), ESuccess);
    EXPECT_EQ(value, table);
    EXPECT_EQ(api.GetOption(CTplxApi::kOptionStream, &value), ESuccess);
    EXPECT_EQ(value, nullptr);  // this engine has no stream
    EXPECT_EQ(api.GetOption(CTplxApi::kOptionCachedIdentify, &value), ESuccess);
    EXPECT_EQ(value, api.Engine()->GetCachedIdentify());
    // The ids are the four characters, first one highest.
    EXPECT_EQ(CTplxApi::kOptionCachedIdentify, ('t' << 24) | ('q' << 16) | ('i' << 8) | 'd');
    EXPECT_EQ(CTplxApi::kOptionStream, ('t' << 24) | ('q' << 16) | ('s' << 8) | 't');
}

TEST(TplxApiOptions, TargetOptionsOutsideTheTableAreRefused) {
    CTplxApi api(static_cast<CTplxStreamInterface*>(nullptr));
    uint32_t number = 7;
    const char* text = "unchanged";
    EXPECT_EQ(api.SetTargetOption(0, 8, 1, 100), EErrorInvalidParameter);
    EXPECT_EQ(api.SetTargetOption(0, -1, 1, 100), EErrorInvalidParameter);
    EXPECT_EQ(api.SetTargetOption(0, 3, "1", 100), EErrorInvalidParameter);
    EXPECT_EQ(api.GetTargetOption(0, 2, number, 100), EErrorInvalidParameter);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(api.GetTargetOption(0, 2, text, 100), EErrorInvalidParameter);
    EXPECT_STREQ(text, "unchanged");
}

TEST_F(TplxApiTest, TargetOptionZeroProbesTheBusAddress) {
    StartBridge();
    EXPECT_EQ(api_->SetTargetOption(1, 0, 0x2C, 1000), ESuccess) << api_->GetLastErrorMsgString();
    // The text form reads hexadecimal; a text that is not gives 0.
    EXPECT_EQ(api_->SetTargetOption(1, 0, "1A", 1000), ESuccess);
    EXPECT_EQ(api_->SetTargetOption(1, 0, "zz", 1000), ESuccess);
    // The engine may put a line of its own between them to make sure of the
    // bridge (an identify or a pin read): only the probes are counted.
    std::vector<std::string> lines;
    for (const std::string& line : Lines()) {
        if (line != "identify" && line.rfind("target=0 gpio", 0) != 0) lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "target=1 rmi bus-addr=2c wr=fd rd=1");
    EXPECT_EQ(lines[lines.size() - 2], "target=1 rmi bus-addr=1a wr=fd rd=1");
    EXPECT_EQ(lines[lines.size() - 1], "target=1 rmi bus-addr=00 wr=fd rd=1");
}

TEST_F(TplxApiTest, TargetOptionsSixAndSevenDriveTheBackdoor) {
    StartBridge();
    EXPECT_EQ(api_->SetTargetOption(2, 6, 0u, 1000), ESuccess) << api_->GetLastErrorMsgString();
    EXPECT_EQ(api_->SetTargetOption(2, 7, 0u, 1000), ESuccess) << api_->GetLastErrorMsgString();
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "target=2 set rmiBackdoor=enter");
    EXPECT_EQ(lines[lines.size() - 1], "target=2 set rmiBackdoor=exit");
}

TEST(TplxApiTransactions, HandedOutTransactionsAreOwnedAndDeletedOnlyByTheirEngine) {
    CTplxApi api(static_cast<CTplxStreamInterface*>(nullptr));
    CTplxApi other(static_cast<CTplxStreamInterface*>(nullptr));
    ITplxRmiTransaction* first = api.RmiTransactionNew();
    ITplxRmiTransaction* second = api.RmiTransactionNew(0x4, 0, 0, 0xFFFF, 100);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // Another engine's delete and a foreign pointer leave them alone.
    other.RmiTransactionDelete(first);
    uint8_t notATransaction[64] = {};
    api.RmiTransactionDelete(reinterpret_cast<ITplxRmiTransaction*>(notATransaction));
    EXPECT_EQ(first->Begin(), first->Begin());
    api.RmiTransactionDelete(first);
    api.RmiTransactionDelete(first);  // already gone: nothing happens
    api.RmiTransactionDelete(second);
}

TEST(TplxApiVersions, DriverFileNamesCannotLeaveTheirFolder) {
    const std::string longest(TPLX_MAX_PATH, 'n');
    const std::string tooLong(TPLX_MAX_PATH + 1, 'n');
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"Hbx02Usb.sys", true},
        {"a..b", false},
        {"..", false},
        {"../x", false},
        {"x/y", false},
        {"/x", false},
        {"x\\y", false},
        {"", false},
        {nullptr, false},
        {longest.c_str(), true},
        {tooLong.c_str(), false},
        {"a.b.c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSafeDriverFileName(c.name), c.safe) << (c.name ? c.name : "(null)");
    }
}

}  // namespace
