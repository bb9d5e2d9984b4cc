// The WinUSB stream and its engine against the bench's bridges served as virtual
// USB devices (ORVANE_VIRTUAL_HW).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/device.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/controller_manager.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/usb/backend_binding.h"
#include "tplxapi/streams/usb/winusb_dispatcher.h"
#include "tplxapi/streams/usb/winusb_registration.h"
#include "tplxapi/streams/usb/winusb_stream.h"

namespace winusb_vbench_test {

using namespace std::chrono_literals;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Tests the condition before the clock, so one that already holds returns true at once whatever
// the deadline. After that it polls every 2 ms and gives up with false. The condition runs on the
// caller's thread and must take its own lock for data that a callback fills.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct Events {
    std::mutex mutex;
    std::vector<std::string> seen;  // "arrival <path>" / "removal <path>"

    // Registered together with the address of an Events object, which comes back as the context.
    // The object must therefore outlive its registration.
    static int Listener(void* context, int32_t event, TplxControllerDescriptor* descriptor) {
        auto* self = static_cast<Events*>(context);
        std::lock_guard lock(self->mutex);
        // An entry is the event word, the connection type as a number and the serial number, so a
        // removed USB bridge with serial 1234 gives "removal 1 1234". A descriptor without a
        // serial number gives "-", and an event other than eDeviceArrival counts as a removal.
        self->seen.push_back(std::string(event == eDeviceArrival ? "arrival " : "removal ") +
                             std::to_string(descriptor->ConnectionType) + " " +
                             (descriptor->SerialNumber ? descriptor->SerialNumber : "-"));
        return 0;
    }
    bool Has(const std::string& entry) {
        // The same mutex as in Listener, because a push during the loop could move the vector's
        // storage.
        std::lock_guard lock(mutex);
        for (const auto& s : seen)
            if (s == entry) return true;
        return false;
    }
};

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;
    static void Callback(void* context, const char* text, uint32_t) {
        auto* self = static_cast<Lines*>(context);
        std::lock_guard lock(self->mutex);
        // Copies the text up to its terminating zero, so nothing points into the caller's buffer
        // after the return. The length argument is not used.
        self->lines.emplace_back(text);
    }
    bool Has(const std::string& line) {
        std::lock_guard lock(mutex);
        for (const auto& l : lines)
            if (l == line) return true;
        return false;
    }
};

class WinUsbVbenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(bench_.Start(VbenchScenario{})) << bench_.error();
        // The path comes from the started bench, so this has to follow Start.
        setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
        // Must come before a test asks the factory for a USB stream; TearDown takes the
        // registration back.
        RegisterWinUsbTransport(UsbBackendMaker{&platform::MakeUsbBackend, &platform::BridgeUsbIds});
    }
    void TearDown() override {
        UnregisterWinUsbTransport();
        unsetenv("ORVANE_VIRTUAL_HW");
        // The test body's locals are destroyed before TearDown runs, so their streams are gone by
        // now. A count above zero means that a stream did not give back its backend or its
        // dispatcher entry.
        EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);
        EXPECT_EQ(WinUsbEventDispatcher::Instance().RegisteredCount(), 0u);
    }

    // An engine owning a USB stream from the factory, connected, with the module
    // on target 0 configured and powered.
    std::unique_ptr<CAPI> PoweredEngine(CTplxOverWinUsb** stream) {
        CTplxStreamInterface* made = StreamCreateByTplxType(eTplxConnectionUsb);
        *stream = dynamic_cast<CTplxOverWinUsb*>(made);
        // EXPECT and an explicit return, because the ASSERT macros only work in functions that
        // return void.
        EXPECT_NE(*stream, nullptr);
        if (!*stream) {
            StreamDestroy(made);
            return nullptr;
        }
        // With true the engine takes over the stream, so the pointer handed out through the
        // parameter is valid only while the returned engine lives.
        auto engine = std::make_unique<CAPI>(made, true);
        EXPECT_EQ(engine->Connect(), ESuccess) << engine->GetLastErrorMsgString();
        EXPECT_EQ(
            engine->ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000),
            ESuccess)
            << engine->GetLastErrorMsgString();
        EXPECT_EQ(engine->PowerOn(0, 2000), ESuccess) << engine->GetLastErrorMsgString();
        return engine;
    }

    // GoogleTest builds a new fixture for each test, so faults and unplugged bridges do not carry
    // over from one test to the next.
    VbenchProcess bench_;
};

TEST_F(WinUsbVbenchTest, EngineReadsTheModuleThroughTheUsbPipes) {
    CTplxOverWinUsb* stream = nullptr;
    auto engine = PoweredEngine(&stream);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->GetCachedIdentify()->serialNumber, 1234u);
    // The stream's name is the bridge's serial number as text, the same 1234 as in the identify
    // record.
    EXPECT_EQ(stream->StreamName(), "1234");
    uint8_t entry[6] = {};
    uint32_t count = 0;
    ASSERT_EQ(engine->ReadRegister(0, 0x2C, 0x00E9, entry, 6, &count, 2000, true), ESuccess)
        << engine->GetLastErrorMsgString();
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(entry[5], 0x01);  // F01 leads the table
}

TEST_F(WinUsbVbenchTest, UnsolicitedLinesArriveOnTheInterruptPipe) {
    CTplxStreamInterface* made = StreamCreateByTplxType(eTplxConnectionUsb);
    ASSERT_NE(made, nullptr);
    std::unique_ptr<CTplxStreamInterface> stream(made);
    ASSERT_EQ(stream->Connect(), ESuccess) << stream->GetLastErrorString();
    Lines lines;
    ASSERT_EQ(stream->SetStreamNotification(&Lines::Callback, &lines), ESuccess);
    // 12 characters before the filler, 150 of filler and 3 after it make 165, or 166 with the
    // newline. Lines::Has compares whole entries, so a line delivered in pieces would not match.
    const std::string longLine = "<trace msg=\"" + std::string(150, 'q') + "\"/>";
    ASSERT_TRUE(bench_.SendUnsolicited("<trace msg=\"one\"/>"));
    ASSERT_TRUE(bench_.SendUnsolicited(longLine));
    // The lines are sent without a newline and delivered with one.
    EXPECT_TRUE(WaitFor([&] { return lines.Has("<trace msg=\"one\"/>\n") && lines.Has(longLine + "\n"); }));
    // Disconnected while lines still exists: it was declared after the stream and so is destroyed
    // before it.
    stream->Disconnect();
}

TEST_F(WinUsbVbenchTest, ArrivalAndRemovalReachListenersAndTheStream) {
    Events events;
    // Added before the bridge is unplugged and plugged, so that both events are recorded.
    ASSERT_TRUE(
        CTplxControllerManager::Instance().AddListener(&Events::Listener, &events, kListenerOrderUser));
    CTplxOverWinUsb* stream = nullptr;
    auto engine = PoweredEngine(&stream);
    ASSERT_TRUE(engine);

    // A request under way when the bridge leaves ends with an error, not a crash.
    ASSERT_TRUE(bench_.SetFault("once silent"));
    // ReadRegister blocks until it has a result, so it runs on its own thread while this one pulls
    // the bridge. Its time-out of 10000 ms is twice the 5000 ms allowed below, which tells an end
    // by removal from an end by time-out.
    auto request = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        uint32_t count = 0;
        return engine->ReadRegister(0, 0x2C, 0x00E9, &byte, 1, &count, 10000, true);
    });
    // Unplugged once the request waits at the bench: its silent reply has used the fault up (an
    // earlier unplug would leave the fault for the read after the plug).
    ASSERT_TRUE(WaitFor([&] { return bench_.Control("fault") == "ok none"; }));
    const auto unplugged = std::chrono::steady_clock::now();
    // rfind with position 0 tests for a prefix, so an answer with more text after "ok" passes too.
    ASSERT_EQ(bench_.Control("usb-unplug 0").rfind("ok", 0), 0u);
    // get() waits for the read to end, so the time taken below covers the whole wait.
    EXPECT_NE(request.get(), ESuccess);
    // Ended by the removal, not by its time-out: far from it, so a loaded machine's slow removal
    // never passes for one.
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, 5000ms);
    EXPECT_TRUE(WaitFor([&] { return events.Has("removal 1 1234"); }));
    // Waited for apart from the listener's event, as the two need not change at the same moment.
    EXPECT_TRUE(WaitFor([&] { return !stream->IsConnected(); }));

    ASSERT_EQ(bench_.Control("usb-plug 0").rfind("ok", 0), 0u);
    EXPECT_TRUE(WaitFor([&] { return events.Has("arrival 1 1234"); }));
    // The test does not call Connect again: the stream has to come back by itself once the bridge
    // is plugged in. The read below also goes out without a new ConfigI2CReg or PowerOn.
    ASSERT_TRUE(WaitFor([&] { return stream->IsConnected(); }));
    uint8_t entry[6] = {};
    uint32_t count = 0;
    EXPECT_EQ(engine->ReadRegister(0, 0x2C, 0x00E9, entry, 6, &count, 2000, true), ESuccess)
        << engine->GetLastErrorMsgString();
    // Removed with the same function and context pair it was added with, before events goes out of
    // scope.
    CTplxControllerManager::Instance().RemoveListener(&Events::Listener, &events);
}

TEST_F(WinUsbVbenchTest, DeviceWithoutInterruptPipeFailsTheNotification) {
    ASSERT_EQ(bench_.Control("usb-fault 0 no-interrupt").rfind("ok", 0), 0u);
    CTplxOverWinUsb stream;
    Lines lines;
    // Without a connection the callback is accepted; the missing pipe shows only when Connect
    // runs.
    ASSERT_EQ(stream.SetStreamNotification(&Lines::Callback, &lines), ESuccess);
    EXPECT_EQ(stream.Connect(), EErrorInterruptEndpointConnectFailed);
    EXPECT_STREQ(stream.GetLastErrorString(), "Interrupt endpoint pipe connect failed");
    // The stream is still in scope, so a count of zero shows that the failed Connect itself gave
    // the backend back, not the destructor.
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);
}

}  // namespace
