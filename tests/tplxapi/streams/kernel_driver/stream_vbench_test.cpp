// The kernel-driver stream and its engine against the bench's bridges bound to the
// maker's driver (kind 4 on ORVANE_VIRTUAL_HW): the factory's choice, the session,
// unsolicited lines from interrupt data and custom events, removal during a
// request, and the driver's refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tplxapi/streams/kernel_driver/bench_fixture.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/controller_manager.h"
#include "tplxapi/enum/stream_factory.h"

namespace kernel_driver_stream_vbench_test {

using namespace std::chrono_literals;
using kernel_driver_bench::WaitFor;
using orvane::test::VbenchScenario;

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    int nullLines = 0;
    static void Callback(void* context, const char* text, uint32_t length) {
        auto* self = static_cast<Lines*>(context);
        std::lock_guard lock(self->mutex);
        if (!text) {
            if (length == 0) ++self->nullLines;
            return;
        }
        self->lines.emplace_back(text);
    }
    bool Has(const std::string& line) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
    int Nulls() {
        std::lock_guard lock(mutex);
        return nullLines;
    }
};

std::atomic<int> g_removals{0};
std::atomic<int> g_arrivals{0};
void CountRemoval() { g_removals.fetch_add(1); }
void CountArrival() { g_arrivals.fetch_add(1); }

class KernelDriverVbenchTest : public kernel_driver_bench::KernelDriverBench {
  protected:
    // An engine owning the factory's USB stream, connected, with the module on
    // target 0 configured and powered.
    std::unique_ptr<CAPI> PoweredEngine(CUsb** stream) {
        CTplxStreamInterface* made = StreamCreateByTplxType(eTplxConnectionUsb);
        *stream = dynamic_cast<CUsb*>(made);
        EXPECT_NE(*stream, nullptr) << "the factory did not choose the kernel-driver stream";
        if (!*stream) {
            StreamDestroy(made);
            return nullptr;
        }
        auto engine = std::make_unique<CAPI>(made, true);
        EXPECT_EQ(engine->Connect(), ESuccess) << engine->GetLastErrorMsgString();
        EXPECT_EQ(
            engine->ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000),
            ESuccess)
            << engine->GetLastErrorMsgString();
        EXPECT_EQ(engine->PowerOn(0, 2000), ESuccess) << engine->GetLastErrorMsgString();
        return engine;
    }

    std::unique_ptr<CUsb> ConnectedStream() {
        auto stream = std::make_unique<CUsb>();
        EXPECT_EQ(stream->Connect(), ESuccess) << stream->GetLastErrorString();
        return stream;
    }

};

TEST_F(KernelDriverVbenchTest, FactoryChoosesTheDriverAndTheEngineReadsTheModule) {
    CUsb* stream = nullptr;
    auto engine = PoweredEngine(&stream);
    ASSERT_TRUE(engine);
    // The cached record is the driver's own.
    const tIdentify* cached = stream->GetCachedIdentify();
    EXPECT_EQ(cached->bridgeType, 18);
    EXPECT_EQ(cached->serialNumber, 1234u);
    EXPECT_EQ(cached->firmwareBuild, 7u);
    EXPECT_STREQ(cached->info, "Hbx virtual bridge");
    uint8_t entry[6] = {};
    uint32_t count = 0;
    ASSERT_EQ(engine->ReadRegister(0, 0x2C, 0x00E9, entry, 6, &count, 2000, true), ESuccess)
        << engine->GetLastErrorMsgString();
    EXPECT_EQ(entry[5], 0x01);  // F01 leads the table

    // The enumeration lists the driver's bridge as a USB bridge.
    CTplxControllerList list;
    CUsb::EnumerateDevices(list);
    ASSERT_EQ(list.RecordCount(), 1u);
}

TEST_F(KernelDriverVbenchTest, UnsolicitedLinesComeAsInterruptDataAndCustomEvents) {
    auto stream = ConnectedStream();
    Lines lines;
    ASSERT_EQ(stream->SetStreamNotification(&Lines::Callback, &lines), ESuccess);
    const std::string longLine = "<trace msg=\"" + std::string(150, 'q') + "\"/>";
    ASSERT_TRUE(bench_.SendUnsolicited("<trace msg=\"one\"/>"));
    ASSERT_TRUE(bench_.SendUnsolicited(longLine));
    EXPECT_TRUE(WaitFor([&] { return lines.Has("<trace msg=\"one\"/>\n") && lines.Has(longLine + "\n"); }));

    // Text the driver raises as a custom event is split into lines the same way.
    ASSERT_EQ(bench_.Control("usb-event 0 text <line name=\"attn\" state=\"low\"/>"), "ok");
    EXPECT_TRUE(WaitFor([&] { return lines.Has("<line name=\"attn\" state=\"low\"/>\n"); }));
    // A removal request reaches the callback as a null line of length 0.
    ASSERT_EQ(bench_.Control("usb-event 0 removal-request"), "ok");
    EXPECT_TRUE(WaitFor([&] { return lines.Nulls() == 1; }));

    // Texts pushed by the caller go the same way.
    ASSERT_EQ(stream->PushEventPacket("pushed\n"), ESuccess);
    EXPECT_TRUE(WaitFor([&] { return lines.Has("pushed\n"); }));
    stream->Disconnect();
    EXPECT_EQ(stream->PushEventPacket("late\n"), EErrorUsbFailure);
}

TEST_F(KernelDriverVbenchTest, EachStreamJoinsItsOwnLines) {
    VbenchScenario two;
    two.bridges.push_back(orvane::test::VbenchBridge{});
    two.bridges[1].serial_number = 5678;
    StartBench(two);
    TplxControllerDescriptor first{}, second{};
    first.ConnectionType = second.ConnectionType = eTplxConnectionUsb;
    first.SerialNumber = const_cast<char*>("1234");
    second.SerialNumber = const_cast<char*>("5678");
    CUsb a(&first), b(&second);
    ASSERT_EQ(a.Connect(), ESuccess) << a.GetLastErrorString();
    ASSERT_EQ(b.Connect(), ESuccess) << b.GetLastErrorString();
    Lines linesA, linesB;
    ASSERT_EQ(a.SetStreamNotification(&Lines::Callback, &linesA), ESuccess);
    ASSERT_EQ(b.SetStreamNotification(&Lines::Callback, &linesB), ESuccess);
    // Small interrupt blocks: every line arrives in pieces, the two bridges' pieces
    // interleaved on the one notification thread.
    ASSERT_EQ(bench_.Control("usb-fault 0 interrupt-chunk 5"), "ok");
    ASSERT_EQ(bench_.Control("usb-fault 1 interrupt-chunk 5"), "ok");
    const std::string lineA = "<trace msg=\"" + std::string(40, 'a') + "\"/>";
    const std::string lineB = "<trace msg=\"" + std::string(40, 'b') + "\"/>";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(bench_.Control("send-to 0 " + lineA), "ok");
        ASSERT_EQ(bench_.Control("send-to 1 " + lineB), "ok");
    }
    EXPECT_TRUE(WaitFor([&] {
        std::scoped_lock lock(linesA.mutex, linesB.mutex);
        return linesA.lines.size() == 3 && linesB.lines.size() == 3;
    }));
    std::scoped_lock lock(linesA.mutex, linesB.mutex);
    for (const auto& line : linesA.lines) EXPECT_EQ(line, lineA + "\n");
    for (const auto& line : linesB.lines) EXPECT_EQ(line, lineB + "\n");
}

TEST_F(KernelDriverVbenchTest, RemovalDuringARequestEndsItAndArrivalReopens) {
    g_removals = 0;
    g_arrivals = 0;
    CUsb* stream = nullptr;
    auto engine = PoweredEngine(&stream);
    ASSERT_TRUE(engine);
    stream->SetDeviceRemovalCallback(&CountRemoval);
    stream->SetDeviceArrivalCallback(&CountArrival);

    ASSERT_TRUE(bench_.SetFault("once silent"));
    auto request = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        uint32_t count = 0;
        return engine->ReadRegister(0, 0x2C, 0x00E9, &byte, 1, &count, 10000, true);
    });
    // Unplugged once the request waits at the bench: its silent reply has used the fault up (an
    // earlier unplug would leave the fault for the read after the plug).
    ASSERT_TRUE(WaitFor([&] { return bench_.Control("fault") == "ok none"; }));
    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_EQ(bench_.Control("usb-unplug 0"), "ok");
    EXPECT_NE(request.get(), ESuccess);
    // Far from its time-out, so a loaded machine's slow removal never passes for one.
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 5000ms);
    EXPECT_TRUE(WaitFor([&] { return !stream->IsConnected() && g_removals == 1; }));

    ASSERT_EQ(bench_.Control("usb-plug 0"), "ok");
    ASSERT_TRUE(WaitFor([&] { return stream->IsConnected() && g_arrivals == 1; }));
    uint8_t entry[6] = {};
    uint32_t count = 0;
    EXPECT_EQ(engine->ReadRegister(0, 0x2C, 0x00E9, entry, 6, &count, 5000, true), ESuccess)
        << engine->GetLastErrorMsgString();
}

TEST_F(KernelDriverVbenchTest, AnotherBridgeArrivingNeverTakesTheStreamsPlace) {
    VbenchScenario scenario;
    scenario.extra = "[bridge]\nserial_number = 5678\nusb_plugged = off\n";
    StartBench(scenario);
    auto stream = ConnectedStream();
    g_arrivals = 0;
    stream->SetDeviceArrivalCallback(&CountArrival);
    ASSERT_EQ(bench_.Control("usb-unplug 0"), "ok");
    ASSERT_TRUE(WaitFor([&] { return !stream->IsConnected(); }));
    // The only driver bridge present is another one: the stream stays without a bridge.
    ASSERT_EQ(bench_.Control("usb-plug 1"), "ok");
    // Arrivals are handled in order: once its own bridge is back, the other one's was seen.
    ASSERT_EQ(bench_.Control("usb-plug 0"), "ok");
    ASSERT_TRUE(WaitFor([&] { return stream->IsConnected() && g_arrivals == 1; }));
    EXPECT_NE(bench_.Control("usb 0").find(" opens=1 "), std::string::npos) << bench_.Control("usb 0");
    EXPECT_NE(bench_.Control("usb 1").find(" opens=0 "), std::string::npos) << bench_.Control("usb 1");
}

TEST_F(KernelDriverVbenchTest, ConnectFailuresOfTheDriver) {
    struct Case {
        const char* fault;
        EError result;
        std::string text;
    };
    const std::string path = "usb#vid_1209&pid_0001#1234#{ae63437f-b452-4db0-97bc-0b87e4a4acd3}";
    const Case cases[] = {
        {"once open-busy", EErrorNoUsb, "Failed to open USB device"},
        {"once pipe-open-fail", EErrorNoUsb, "Failed to open USB pipe" + path + "\\PIPE01"},
        {"once interrupt-connect-refused", EErrorInterruptEndpointConnectFailed,
         "Interrupt endpoint pipe connect failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(bench_.Control(std::string("usb-fault 0 ") + c.fault), "ok");
        CUsb stream;
        EXPECT_EQ(stream.Connect(), c.result);
        EXPECT_EQ(stream.GetLastErrorString(), c.text);
        EXPECT_FALSE(stream.IsConnected());
        // Once the fault has fired the same stream connects.
        EXPECT_EQ(stream.Connect(), ESuccess) << stream.GetLastErrorString();
    }
    // The device is opened exclusively: a second stream on it is refused.
    auto held = ConnectedStream();
    CUsb second;
    EXPECT_EQ(second.Connect(), EErrorNoUsb);
}

TEST_F(KernelDriverVbenchTest, OlderDriversGiveShorterIdentifyRecords) {
    struct Case {
        const char* size;
        uint32_t boardRevision, serialNumber;  // the fields past 120 bytes; the build is past 128
    };
    for (const Case& c : {Case{"128", 3, 1234}, Case{"120", 0, 0}}) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(bench_.Control(std::string("usb-fault 0 identify-max ") + c.size), "ok");
        auto stream = ConnectedStream();
        const tIdentify* cached = stream->GetCachedIdentify();
        EXPECT_EQ(cached->bridgeType, 18);
        EXPECT_STREQ(cached->info, "Hbx virtual bridge");
        EXPECT_EQ(cached->boardRevision, c.boardRevision);
        EXPECT_EQ(cached->serialNumber, c.serialNumber);
        EXPECT_EQ(cached->firmwareBuild, 0u);
    }
}

TEST_F(KernelDriverVbenchTest, ReadsAreWholePacketsAndAbortable) {
    auto stream = ConnectedStream();
    char buffer[128];
    uint32_t count = 0;
    EXPECT_EQ(stream->Read(buffer, 100, &count, 50), EErrorUsbReadFailed);
    EXPECT_STREQ(stream->GetLastErrorString(), "You have to read multiples of m_nBulkPayLoad from the read BulkEndPoint");
    EXPECT_EQ(stream->Read(buffer, 64, &count, 100), EErrorReadTimeout);
    auto reader = std::async(std::launch::async, [&] { return stream->Read(buffer, 64, &count, 0xFFFFFFFF); });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(stream->SetStreamOption(10000, static_cast<uint32_t>(0)), ESuccess);
    EXPECT_EQ(reader.get(), EErrorUsbReadAborted);
}

// A callback that switches its own stream's notification off must not wait for
// itself.
struct SelfClearing {
    CUsb* stream = nullptr;
    std::atomic<int> calls{0};
    static void Callback(void* context, const char*, uint32_t) {
        auto* self = static_cast<SelfClearing*>(context);
        self->stream->SetStreamNotification(nullptr, nullptr);
        self->calls.fetch_add(1);
    }
};

TEST_F(KernelDriverVbenchTest, CallbackClearsItsOwnNotification) {
    auto stream = ConnectedStream();
    SelfClearing self;
    self.stream = stream.get();
    ASSERT_EQ(stream->SetStreamNotification(&SelfClearing::Callback, &self), ESuccess);
    ASSERT_TRUE(bench_.SendUnsolicited("<trace msg=\"x\"/>"));
    EXPECT_TRUE(WaitFor([&] { return self.calls.load() == 1; }));
    ASSERT_TRUE(bench_.SendUnsolicited("<trace msg=\"y\"/>"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_TRUE(WaitFor([] { return CUsb::Notifier().RegisteredCount() == 0; }));
}

TEST(KernelDriverWithoutBenchTest, NothingIsFoundAndTheStreamSaysSo) {
    unsetenv("ORVANE_VIRTUAL_HW");
    RegisterKernelDriverTransport();
    CTplxControllerList list;
    CUsb::EnumerateDevices(list);
    EXPECT_EQ(list.RecordCount(), 0u);
    CTplxStreamInterface* made = nullptr;
    EXPECT_EQ(CreateUsbStream(&made, nullptr), EErrorResourceAllocationFailure);
    CUsb stream;
    EXPECT_EQ(stream.Connect(), EErrorNoUsb);
    EXPECT_STREQ(stream.GetLastErrorString(), "Failed to open USB device");
    stream.Disconnect();
    EXPECT_STREQ(stream.GetLastErrorString(), "USB device not opened");
    UnregisterKernelDriverTransport();
}

}  // namespace kernel_driver_stream_vbench_test
