// The platform's virtual FTDI backend against the real bench: both sides are written
// from the protocol document alone, so this checks that they agree on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/ftdi/device.h"
#include "support/vbench_process.h"

namespace platform {
namespace ftdi_virtual_bench_test {

using namespace std::chrono_literals;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// GoogleTest builds a new fixture for each test, so each has its own bench process: a held line or
// an unplugged converter in one test cannot reach the next.
class FtdiOverBenchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VbenchScenario scenario;
        scenario.extra = "[ftdi]\nbridge = 0\nserial_number = FTVX01\nlocation_id = 0x1100\n";
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
        // bench that did not start.
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        backend_ = MakeVirtualFtdiBackend(bench_.virtual_hw_path());
    }

    // The converter, open and set to the bridge's line.
    std::unique_ptr<FtdiDevice> OpenConverter() {
        std::vector<FtdiDeviceInfo> devices;
        EXPECT_TRUE(backend_->Enumerate(devices).Ok());
        // ASSERT macros need a void function, so failures here are recorded with EXPECT and
        // answered with nullptr. Callers must check the pointer before they use it.
        if (devices.size() != 1) return nullptr;
        std::unique_ptr<FtdiDevice> device;
        EXPECT_TRUE(backend_->Open(devices[0].path, device).Ok());
        if (!device) return nullptr;
        EXPECT_TRUE(device->SetBaudRate(921600).Ok());
        EXPECT_TRUE(device->SetLineProperties({}).Ok());
        EXPECT_TRUE(device->SetTimeouts(1000, 1000).Ok());
        return device;
    }

    std::string ReadLine(FtdiDevice& device) {
        std::string line;
        uint8_t buffer[64];
        // A line may arrive over several reads, so chunks of up to 64 bytes are joined until a
        // newline is among them. A failed read, a timeout included, ends the loop, and the caller
        // gets the part that came so far.
        while (line.find('\n') == std::string::npos) {
            const FtdiResult r = device.Read(buffer);
            if (!r.Ok()) break;
            line.append(buffer, buffer + r.length);
        }
        return line;
    }

    // Declared before the backend and so destroyed after it, as members go in reverse order: the
    // bench process outlives its client.
    VbenchProcess bench_;
    std::unique_ptr<FtdiBackend> backend_;
};

TEST_F(FtdiOverBenchTest, EnumerationGivesPathLocationDescriptionAndSerial) {
    std::vector<FtdiDeviceInfo> devices;
    ASSERT_TRUE(backend_->Enumerate(devices).Ok());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, "vhw-ftdi:ftdi-0");
    EXPECT_EQ(devices[0].locationId, 0x1100u);
    EXPECT_EQ(devices[0].description, "Vexlo");
    EXPECT_EQ(devices[0].serialNumber, "FTVX01");
    EXPECT_EQ(devices[0].vendorId, 0x0403);
    std::unique_ptr<FtdiDevice> device;
    EXPECT_EQ(backend_->Open("vhw-ftdi:nowhere", device).status, FtdiStatus::kNotFound);
}

TEST_F(FtdiOverBenchTest, RepliesAreQueuedAndPurgeEmptiesTheQueue) {
    auto device = OpenConverter();
    ASSERT_TRUE(device);
    const std::string line = "\n";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    ASSERT_EQ(device->Write(bytes).length, 1u);
    EXPECT_EQ(ReadLine(*device), "<ok/>\n");

    ASSERT_TRUE(device->Write(bytes).Ok());
    ASSERT_TRUE(device->WaitForData(2000).Ok());
    // The wait may end on the first bytes of the reply, so the pause lets the rest come in. Five
    // characters and a newline make the 6 bytes.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(device->BytesWaiting(), 6u);
    ASSERT_TRUE(device->Purge(kFtdiPurgeReceive | kFtdiPurgeTransmit).Ok());
    EXPECT_EQ(device->BytesWaiting(), 0u);
    EXPECT_EQ(device->WaitForData(50).status, FtdiStatus::kTimedOut);
    uint8_t buffer[8];
    EXPECT_EQ(device->Read(buffer).status, FtdiStatus::kTimedOut);
}

TEST_F(FtdiOverBenchTest, AHeldWriteIsCutShortAndAnUnplugEndsTheDevice) {
    auto device = OpenConverter();
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->SetFlowControl(FtdiFlowControl::kXonXoff).Ok());
    ASSERT_TRUE(device->SetTimeouts(1000, 100).Ok());
    ASSERT_EQ(bench_.Control("ftdi-xoff 0"), "ok");
    const uint8_t byte[] = {'\n'};
    const FtdiResult held = device->Write(byte);
    EXPECT_EQ(held.status, FtdiStatus::kTimedOut);
    // None of the single byte was accepted, so the timeout comes with a length of 0.
    EXPECT_EQ(held.length, 0u);

    ASSERT_EQ(bench_.Control("ftdi-unplug 0"), "ok");
    // The unplug has to end this wait, not the 5000 ms limit; the status tells the two apart.
    EXPECT_EQ(device->WaitForData(5000).status, FtdiStatus::kDisconnected);
    device->Close();
    device->Close();
    // A second Close does no harm, and a write after it is refused as an invalid argument, not
    // reported as the disconnect seen above.
    EXPECT_EQ(device->Write(byte).status, FtdiStatus::kInvalidArgument);
}

}  // namespace
}  // namespace platform
