// The capture port and the packet protocol against the bench's capture adapters
// behind virtual FTDI converters (ORVANE_VIRTUAL_HW, kind 3).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/debug_capture.h"
#include "support/vbench_process.h"
#include "tplxapi/capture/protocol/command_packet.h"
#include "tplxapi/capture/protocol/q7740.h"
#include "tplxapi/capture/protocol/status.h"
#include "tplxapi/capture/protocol/version1.h"
#include "tplxapi/capture/protocol/version2.h"
#include "tplxapi/capture/usb/ftdi_binding.h"
#include "tplxapi/capture/usb/port.h"

namespace capture_bench_test {

using namespace std::chrono_literals;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

constexpr const char* kV1 = "USB BIT-SERIAL BRINDLE VER 1";
constexpr const char* kV2 = "USB BIT SERIAL BRINDLE VER 2";
constexpr const char* kQ7740 = "BRINDLE GEN III 1.0";

// Converter 0: first generation in odd small chunks; 1: second generation; 2: Q7740.
constexpr const char* kAdapters =
    "[ftdi]\ncapture = v1\ncapture_rate = 2000\ncapture_chunk = 13\ndescription = USB BIT-SERIAL BRINDLE VER 1\n"
    "[ftdi]\ncapture = v2\ncapture_rate = 20000\ndescription = USB BIT SERIAL BRINDLE VER 2\n"
    "[ftdi]\ncapture = q7740\ncapture_rate = 20000\ndescription = BRINDLE GEN III 1.0\n";

void WriteWakeUp2(void* port) {
    static_cast<USB_Port*>(port)->writeBytes(kVersion2WakeUp.data(), kVersion2WakeUp.size());
}
void WriteWakeUp1(void* port) {
    static_cast<USB_Port*>(port)->writeBytes(kVersion1WakeUp.data(), kVersion1WakeUp.size());
}

class CaptureBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VbenchScenario scenario;
        scenario.extra = kAdapters;
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
    }
    void TearDown() override {
        port_.reset();
        unsetenv("ORVANE_VIRTUAL_HW");
    }
    USB_Port& Open(const char* description) {
        port_ = std::make_unique<USB_Port>();
        EXPECT_TRUE(port_->setBufferSize(0x100000));
        const bool first = std::string(description) == kV1;
        port_->setResetCallback(first ? &WriteWakeUp1 : &WriteWakeUp2, port_.get());
        EXPECT_TRUE(port_->openByDescription(description)) << port_->getErrorText();
        EXPECT_TRUE(port_->start());
        return *port_;
    }
    std::string Control(const std::string& command) { return bench_.Control(command); }

    VbenchProcess bench_;
    std::unique_ptr<USB_Port> port_;
};

// The running number each data sub-packet carries, by generation.
uint32_t Sequence(const BitSerialBrindleVersion1& a) {
    return static_cast<uint32_t>(a.Packet().Sample(0) | a.Packet().Sample(1) << 10);
}
uint32_t Sequence(const BitSerialBrindleVersion2& a) {
    return static_cast<uint32_t>(a.Packet().Sample(0) | a.Packet().Sample(1) << 16);
}
uint32_t Sequence(const Q7740BrindleVersion1& a) {
    return static_cast<uint32_t>(a.ImagePacket().Sample(0) << 16 | a.ImagePacket().Sample(1));
}

// Reads `count` data sub-packets in one sequence and counts those whose number is not
// the one after the last: a lost sub-packet anywhere shows. A bench held up by a loaded
// machine for 50 ms looks like a stalled adapter and the port resets it, which throws
// data away by design: the sequence starts again after such a reset, and only a few
// are allowed.
template <typename Adapter>
void ExpectNoLoss(Adapter& adapter, int count, uint32_t mask) {
    CBrindleStreamInterface& port = *adapter.Port();
    // A loaded bench may take a moment to start streaming to a new open.
    int first = adapter.readSubPacket(true);
    for (int tries = 0; tries < 3 && first != kCaptureSuccess; ++tries) first = adapter.readSubPacket(true);
    ASSERT_EQ(first, kCaptureSuccess) << adapter.ErrorText();
    uint32_t resets = port.getResetCount();
    uint32_t last = Sequence(adapter);
    int gaps = 0, restarts = 0;
    for (int i = 0; i < count; ++i) {
        const int status = adapter.readSubPacket(false);
        const uint32_t now = Sequence(adapter);
        const bool lost = status != kCaptureSuccess || now != ((last + 1) & mask);
        // A reset in progress counts itself only after its wake-up write and purge, which a
        // loaded bench may answer late.
        for (int wait = 0; lost && wait < 100 && port.getResetCount() == resets; ++wait) std::this_thread::sleep_for(50ms);
        if (lost && port.getResetCount() != resets) {
            ASSERT_LT(++restarts, 3) << "the port kept resetting";
            ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess) << adapter.ErrorText();
            resets = port.getResetCount();
            last = Sequence(adapter);
            continue;
        }
        ASSERT_EQ(status, kCaptureSuccess) << "sub-packet " << i << ": " << adapter.ErrorText();
        if (lost) ++gaps;
        last = now;
    }
    EXPECT_EQ(gaps, 0);
}

TEST_F(CaptureBenchTest, EveryGenerationStreamsAtFullRateWithoutLoss) {
    {
        USB_Port& port = Open(kV2);
        BitSerialBrindleVersion2 adapter(&port);
        ExpectNoLoss(adapter, 40000, 0xFFFFFFFF);  // two seconds
        port.close();
    }
    {
        USB_Port& port = Open(kQ7740);
        Q7740BrindleVersion1 adapter(&port);
        ExpectNoLoss(adapter, 40000, 0xFFFFFFFF);
        EXPECT_EQ(adapter.ImagePacket().FrameIndex(), Sequence(adapter) % 32);
        EXPECT_EQ(adapter.ImagePacket().ClusterIndex(), (Sequence(adapter) / 32) % 32);
        EXPECT_EQ(adapter.ImagePacket().Group(), Sequence(adapter) % 7);
        port.close();
    }
    {
        USB_Port& port = Open(kV1);
        BitSerialBrindleVersion1 adapter(&port);
        ExpectNoLoss(adapter, 4000, 0xFFFFF);
        EXPECT_TRUE(adapter.Packet().IsData());
    }
}

TEST_F(CaptureBenchTest, SecondGenerationAndQ7740Commands) {
    for (const char* description : {kV2, kQ7740}) {
        SCOPED_TRACE(description);
        const bool q7740 = std::string(description) == kQ7740;
        const std::string index = q7740 ? "2" : "1";
        USB_Port& port = Open(description);
        std::unique_ptr<BitSerialBrindleVersion2> adapter =
            q7740 ? std::make_unique<Q7740BrindleVersion1>(&port) : std::make_unique<BitSerialBrindleVersion2>(&port);
        ASSERT_EQ(adapter->WriteRegister(0x20, 0x1234), kCaptureSuccess) << adapter->ErrorText();
        EXPECT_EQ(Control("capture-register " + index + " 0x20"), "ok 0x1234");
        uint16_t value = 0;
        ASSERT_EQ(adapter->ReadRegister(0x20, &value), kCaptureSuccess) << adapter->ErrorText();
        EXPECT_EQ(value, 0x1234);
        ASSERT_EQ(adapter->XorRegister(0x20, 0x00FF), kCaptureSuccess) << adapter->ErrorText();
        EXPECT_EQ(Control("capture-register " + index + " 0x20"), "ok 0x12CB");
        ASSERT_EQ(adapter->GetInformation(2, &value), kCaptureSuccess);
        EXPECT_EQ(value, 9);
        EXPECT_EQ(adapter->GetInformation(9, &value), q7740 ? kCaptureSuccess : kCaptureMissing);
        const std::string writes = Control("capture-writes " + index);
        EXPECT_NE(writes.find("E0E0C0"), std::string::npos) << writes;
        EXPECT_NE(writes.find("C09220C48000"), std::string::npos) << writes;  // the read of 0x20
        EXPECT_NE(writes.find("C2800" "0C48000"), std::string::npos) << writes;  // the version request
        port.close();
    }
}

TEST_F(CaptureBenchTest, FirstGenerationCommands) {
    USB_Port& port = Open(kV1);
    BitSerialBrindleVersion1 adapter(&port);
    ASSERT_EQ(adapter.WriteRegister(0x30, 0x0155), kCaptureSuccess) << adapter.ErrorText();
    uint16_t value = 0;
    ASSERT_EQ(adapter.ReadRegister(0x30, &value), kCaptureSuccess) << adapter.ErrorText();
    EXPECT_EQ(value, 0x0155);
    ASSERT_EQ(adapter.XorRegister(0x30, 0x0F0F), kCaptureSuccess) << adapter.ErrorText();
    EXPECT_EQ(Control("capture-register 0 0x30"), "ok 0x0E5A");
    ASSERT_EQ(adapter.GetFirmwareVersion(&value), kCaptureSuccess);
    EXPECT_EQ(value, 9);
    EXPECT_NE(Control("capture-writes 0").find("C080"), std::string::npos);
}

TEST_F(CaptureBenchTest, PauseResetsThePortWhichSendsTheWakeUpBytes) {
    testsupport::DebugCapture capture;
    USB_Port& port = Open(kV2);
    BitSerialBrindleVersion2 adapter(&port);
    const uint32_t resets = port.getResetCount();
    ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
    ASSERT_EQ(Control("capture-pause 1 400"), "ok");
    // The reader takes what came before the pause and then waits through it.
    const auto until = std::chrono::steady_clock::now() + 800ms;
    while (std::chrono::steady_clock::now() < until) adapter.readSubPacket(false);
    EXPECT_GT(port.getResetCount(), resets);
    EXPECT_TRUE(port.dataLost());
    EXPECT_NE(capture.Joined().find("Wait Count Threshold"), std::string::npos);
    const std::string state = Control("capture 1");
    EXPECT_EQ(state.find("wakeups=0 "), std::string::npos) << state;
    // After the pause the stream is read again from a fresh indicator.
    ExpectNoLoss(adapter, 2000, 0xFFFFFFFF);
}

TEST_F(CaptureBenchTest, InjectedFaultsReachTheirStatuses) {
    {
        USB_Port& port = Open(kV2);
        BitSerialBrindleVersion2 adapter(&port);
        ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
        ASSERT_EQ(Control("capture-fault 1 once bad-checksum"), "ok");
        int status = kCaptureSuccess;
        for (int i = 0; i < 20000 && status == kCaptureSuccess; ++i) status = adapter.readSubPacket(false);
        EXPECT_TRUE(status == kCaptureDisrupted) << status;
        EXPECT_EQ(adapter.readSubPacket(true), kCaptureSuccess);

        // Two writes fail: the wake-up bytes of the reset before the command, then the command.
        ASSERT_EQ(Control("capture-fault 1 count 2 write-fail"), "ok");
        EXPECT_EQ(adapter.WriteRegister(0x21, 1), kCaptureMissing);
        EXPECT_EQ(adapter.ErrorText(), "Error while writing in USB_Port::writeBytes() (1)");
        EXPECT_EQ(adapter.WriteRegister(0x21, 1), kCaptureSuccess);

        // An XOR whose answer is lost is applied once, not twice.
        ASSERT_EQ(Control("capture-register 1 0x22 0x00F0"), "ok 0x00F0");
        ASSERT_EQ(Control("capture-fault 1 once no-response"), "ok");
        EXPECT_EQ(adapter.XorRegister(0x22, 0x000F), kCaptureSuccess) << adapter.ErrorText();
        EXPECT_EQ(Control("capture-register 1 0x22"), "ok 0x00FF");
        port.close();
    }
    {
        USB_Port& port = Open(kQ7740);
        Q7740BrindleVersion1 adapter(&port);
        ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
        ASSERT_EQ(Control("capture-fault 2 once fill-overflow"), "ok");
        int status = kCaptureSuccess;
        for (int i = 0; i < 20000 && status == kCaptureSuccess; ++i) status = adapter.readSubPacket(false);
        EXPECT_EQ(status, kCaptureOverflow);
        EXPECT_EQ(adapter.Fill().overflows, 1u);
        EXPECT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
    }
}

TEST_F(CaptureBenchTest, FiveSecondsWithoutDataResetForTheReadTimeout) {
    testsupport::DebugCapture capture;
    USB_Port& port = Open(kV2);
    // The pause outlasts the five seconds well, so a loaded machine's late timer, and
    // a receive thread still taking in what came before the pause, still fall inside
    // it; the test ends as soon as the reset is logged.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Control("capture-pause 1 30000"), "ok");
    bool reset = false;
    while (!reset && std::chrono::steady_clock::now() - start < 29800ms) {
        std::this_thread::sleep_for(20ms);
        reset = capture.Joined().find("m_bResetControllerRequest: USB Read timeout") != std::string::npos;
    }
    EXPECT_TRUE(reset) << Control("capture 1");
    (void)port;
}

}  // namespace capture_bench_test
