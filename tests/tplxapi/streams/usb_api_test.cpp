// The exported USB stream class against the bench's kernel-driver bridge, and with
// no bridge at all.
#include "tplx/tplx_usb_api.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tests/tplxapi/streams/kernel_driver/bench_fixture.h"

namespace usb_api_test {

using namespace std::chrono_literals;
using kernel_driver_bench::WaitFor;

// Copying would leave two owners of one stream.
static_assert(!std::is_copy_constructible_v<CUsbApi>);
static_assert(!std::is_copy_assignable_v<CUsbApi>);

// The callbacks of this class carry no context pointer, so what they record has to live in
// globals. The mutex guards g_lines between OnLine and SawLine.
std::mutex g_mutex;
std::vector<std::string> g_lines;
std::atomic<int> g_removals{0};

void OnLine(const char* line) {
    std::lock_guard lock(g_mutex);
    g_lines.emplace_back(line);
}
void OnRemoval() { g_removals.fetch_add(1); }

bool SawLine(const std::string& line) {
    std::lock_guard lock(g_mutex);
    for (const auto& l : g_lines)
        if (l == line) return true;
    return false;
}

class UsbApiTest : public kernel_driver_bench::KernelDriverBench {};

TEST_F(UsbApiTest, MethodsReachTheBridge) {
    CUsbApi api;
    EXPECT_FALSE(api.IsConnected());
    ASSERT_TRUE(api.Connect()) << api.GetLastErrorString();
    EXPECT_TRUE(api.IsConnected());
    // Identify has not been called yet, so this serial number comes from the record that Connect
    // stored.
    EXPECT_EQ(api.GetCachedIdentify().serialNumber, 1234u);

    // Starts zeroed, so a field that the short form leaves alone reads as 0 afterwards.
    tIdentify record{};
    ASSERT_EQ(api.Identify(&record), ESuccess) << api.GetLastErrorString();
    EXPECT_EQ(record.bridgeType, 18);
    EXPECT_STREQ(record.info, "Hbx virtual bridge");
    EXPECT_EQ(record.serialNumber, 0u);  // past the 120 bytes of the short form
    // Passing the size asks for the whole record, which reaches as far as the serial number.
    ASSERT_EQ(api.Identify(&record, sizeof(record)), ESuccess);
    EXPECT_EQ(record.serialNumber, 1234u);

    // Line level: the reply to a line, whole in a buffer that holds it.
    char line[] = "";
    ASSERT_EQ(api.SendPacket(line, 1000), ESuccess);
    char reply[CUsbApi::kPacketBufferSize];
    // SendPacket only sends; the reply is fetched by this separate call.
    ASSERT_EQ(api.GetPacket(reply, 1000), ESuccess) << api.GetLastErrorString();
    EXPECT_STREQ(reply, "<ok/>\n");
    // A buffer too small for the line is never written past; the line stays for a
    // larger one.
    ASSERT_TRUE(bench_.SetFault("once long 200"));
    ASSERT_EQ(api.SendPacket(line, 1000), ESuccess);
    // GetPacket is told 64 bytes, and the 8 behind them hold 'G' as a guard. The line needs 202
    // bytes with its newline and terminating zero, so it cannot fit.
    char small[64 + 8];
    std::memset(small, 'G', sizeof(small));
    EXPECT_EQ(api.GetPacket(small, 64, 1000), EErrorApplicationBufferOverflow);
    EXPECT_EQ(std::string(small + 64, 8), std::string(8, 'G'));
    // Nothing was sent in between: this fetches the same line that the small buffer could not
    // take.
    EXPECT_EQ(api.GetPacket(reply, sizeof(reply), 1000), ESuccess);
    // 200 characters asked for with the fault, plus the newline.
    EXPECT_EQ(std::strlen(reply), 201u);

    EXPECT_NE(api.GetIStreamForBulkEndpoint(), nullptr);
    // An arbitrary start value, to show that the failing call leaves the output alone.
    int64_t time = 77;
    EXPECT_EQ(api.QueryInterruptTime(time), EErrorNotImplemented);
    EXPECT_EQ(time, 77);

    // Unsolicited lines reach the process-wide function until it is switched off.
    ASSERT_EQ(api.SetInterruptCallback(&OnLine), ESuccess);
    ASSERT_TRUE(bench_.SendUnsolicited("<trace msg=\"one\"/>"));
    EXPECT_TRUE(WaitFor([] { return SawLine("<trace msg=\"one\"/>\n"); }));
    ASSERT_EQ(api.SetInterruptCallback(nullptr), ESuccess);
    ASSERT_TRUE(bench_.SendUnsolicited("<trace msg=\"two\"/>"));
    // The absence of a line cannot be polled for, so a late one gets a fixed 100 ms to turn up.
    // The text differs from the first line's because g_lines still holds that one.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(SawLine("<trace msg=\"two\"/>\n"));
    // Succeeds even with the callback switched off.
    EXPECT_EQ(api.PushEventPacket("pushed\n"), ESuccess);

    api.SetDeviceRemovalCallback(&OnRemoval);
    ASSERT_EQ(bench_.Control("usb-unplug 0"), "ok");
    // Compared with exactly 1, as one unplug should give one call.
    EXPECT_TRUE(WaitFor([] { return g_removals.load() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return !api.IsConnected(); }));
    api.Disconnect();
}

TEST_F(UsbApiTest, ConnectFailureGivesTheStreamText) {
    // Set before Connect, since the fault strikes when the device is opened.
    ASSERT_EQ(bench_.Control("usb-fault 0 once open-busy"), "ok");
    CUsbApi api;
    EXPECT_FALSE(api.Connect());
    EXPECT_STREQ(api.GetLastErrorString(), "Failed to open USB device");
    // The same text through both accessors, one compared as a C string and the other with ==.
    EXPECT_EQ(api.GetLastErrorMsg(), "Failed to open USB device");
}

TEST(UsbApiWithoutBridgeTest, EveryMethodAnswersAnError) {
    // A plain TEST without the bench fixture, so it clears the variable itself in case the
    // environment brought one along.
    unsetenv("ORVANE_VIRTUAL_HW");
    CUsbApi api;
    EXPECT_FALSE(api.Connect());
    EXPECT_FALSE(api.IsConnected());
    // Disconnecting an object that never connected has to be harmless.
    api.Disconnect();
    tIdentify record{};
    EXPECT_EQ(api.Identify(&record), EErrorNoUsb);
    EXPECT_EQ(api.Identify(&record, sizeof(record)), EErrorNoUsb);
    char line[] = "identify";
    EXPECT_EQ(api.SendPacket(line, 100), EErrorNoUsb);
    char buffer[CUsbApi::kPacketBufferSize];
    EXPECT_EQ(api.GetPacket(buffer, 100), EErrorNoUsb);
    EXPECT_EQ(api.GetPacket(buffer, sizeof(buffer), 100), EErrorNoUsb);
    // None of the failed calls above leaves a text, unlike a failed open of a bridge that is
    // present.
    EXPECT_STREQ(api.GetLastErrorString(), "");
    EXPECT_EQ(api.GetLastErrorMsg(), "");
    EXPECT_EQ(api.SetInterruptCallback(&OnLine), EErrorNoUsb);
    EXPECT_EQ(api.SetInterruptCallback(nullptr), EErrorNoUsb);
    // Nothing is checked on this call and the next two: they only have to return when there is no
    // stream behind the object.
    api.SetDeviceRemovalCallback(&OnRemoval);
    api.SetDeviceArrivalCallback(&OnRemoval);
    api.SetIStreamTimeoutForBulkEndpoint(10);
    EXPECT_EQ(api.GetIStreamForBulkEndpoint(), nullptr);
    EXPECT_EQ(api.GetCachedIdentify().bridgeType, 0);
    EXPECT_EQ(api.PushEventPacket("x\n"), EErrorNoUsb);
    int64_t time = 5;
    // The same answer as with a bridge connected, not EErrorNoUsb.
    EXPECT_EQ(api.QueryInterruptTime(time), EErrorNotImplemented);
    EXPECT_EQ(time, 5);
}

}  // namespace usb_api_test
