// The FTDI serial stream (VexloStream) and its engine against the bench's
// bridges behind virtual FTDI converters (ORVANE_VIRTUAL_HW, kind 3).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/ftdi/device.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/ftdi/registration.h"
#include "tplxapi/streams/ftdi/stream.h"

namespace stream_vbench_test {

using namespace std::chrono_literals;
using orvane::test::VbenchBridge;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

// Converter 0: the bridge 1234; 1: a converter of another kind; 2: the bridge 5678.
constexpr const char* kThreeConverters =
    "[ftdi]\nbridge = 0\nserial_number = FTVX01\nlocation_id = 0x1100\n"
    "[ftdi]\nbridge = none\ndescription = USB Serial Converter\nserial_number = FTOT01\n"
    "[ftdi]\nbridge = 1\nserial_number = FTVX02\nlocation_id = 0x1200\n";

// Each test picks its own converters, so there is no SetUp: the test body calls StartBench first,
// and only then creates streams. Streams and engines are locals of the test body, so they are gone
// before TearDown withdraws the transport.
class VexloVbenchTest : public ::testing::Test {
  protected:
    // Any bridges value above 1 adds exactly one more bridge, number 5678. The ASSERT leaves only
    // this helper: after a failed start the environment variable and the transport are not set,
    // yet the calling test goes on.
    void StartBench(const std::string& converters, size_t bridges = 1) {
        VbenchScenario scenario;
        if (bridges > 1) {
            VbenchBridge second;
            second.serial_number = 5678;
            scenario.bridges.push_back(second);
        }
        scenario.extra = converters;
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
        RegisterVexloTransport(&platform::MakeFtdiBackend);
    }
    // The registration and the environment variable are process-wide, so both are undone here or
    // the next test would inherit them. GoogleTest calls this after a failed ASSERT too.
    void TearDown() override {
        UnregisterVexloTransport();
        unsetenv("ORVANE_VIRTUAL_HW");
    }

    // A stream for a descriptor of connection type 2 with the given serial number and location.
    static std::unique_ptr<VexloStream> StreamFor(const char* serial, uint32_t location = 0) {
        OwnedDescriptor descriptor;
        descriptor->ConnectionType = eTplxConnectionFtdi;
        // A null serial leaves the field unset, and location 0 counts as not given. With neither,
        // Connect takes the first converter that opens.
        if (serial) DescriptorSetSerialNumber(descriptor.get(), serial);
        descriptor->LocationId = location;
        return std::make_unique<VexloStream>(descriptor.get());
    }

    // Sends one command line and reads its reply line through the stream itself.
    static std::string Exchange(VexloStream& stream, const char* line) {
        // Failures come back as text instead of ending the test. Strings such as "send failed"
        // contain none of the reply fragments the callers look for, so their expectation fails and
        // shows the reason. The line is passed without a newline, unlike the raw Write calls
        // further down, which carry their own.
        if (stream.SendPacket(line, 1000) != ESuccess) return "send failed";
        char reply[512] = {};
        const EError rc = stream.GetPacket(reply, sizeof reply, 2000);
        return rc == ESuccess ? std::string(reply) : "error " + std::to_string(rc);
    }

    static std::string SerialOf(VexloStream& stream) {
        // The local keeps the descriptor alive while its serial number is copied into the returned
        // string. A null serial number becomes an empty string, because std::string must not be
        // built from a null pointer.
        const OwnedDescriptor descriptor = stream.Descriptor();
        return descriptor->SerialNumber ? descriptor->SerialNumber : "";
    }

    // As a fixture member the bench outlives the streams of the test body and is destroyed only
    // after TearDown.
    VbenchProcess bench_;
};

TEST_F(VexloVbenchTest, EngineReadsTheModuleOverTheSerialLink) {
    StartBench("[ftdi]\nbridge = 0\n");
    CTplxStreamInterface* made = StreamCreateByTplxType(eTplxConnectionFtdi);
    ASSERT_NE(dynamic_cast<VexloStream*>(made), nullptr);
    // With true the engine owns the stream, so the test never destroys made and may use it only
    // while the engine lives.
    CAPI engine(made, true);
    ASSERT_EQ(engine.Connect(), ESuccess) << engine.GetLastErrorMsgString();
    // This stream offers no capabilities and refuses a notification callback, even a null one that
    // would only clear it.
    EXPECT_EQ(made->GetStreamCapabilities(), 0u);
    EXPECT_EQ(made->SetStreamNotification(nullptr, nullptr), EErrorNotImplemented);
    ASSERT_EQ(engine.ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000),
              ESuccess)
        << engine.GetLastErrorMsgString();
    ASSERT_EQ(engine.PowerOn(0, 2000), ESuccess) << engine.GetLastErrorMsgString();
    uint8_t entry[6] = {};
    uint32_t count = 0;
    ASSERT_EQ(engine.ReadRegister(0, 0x2C, 0x00E9, entry, 6, &count, 2000, true), ESuccess)
        << engine.GetLastErrorMsgString();
    EXPECT_EQ(count, 6u);
    // The six bytes are registers 0x00E9 to 0x00EE, the first entry of the module's function
    // table. Its last byte is the function number, here F01.
    EXPECT_EQ(entry[5], 0x01);
    EXPECT_NE(bench_.Control("ftdi 0").find("baud=921600 line=8N1 flow=xonxoff"), std::string::npos);
}

TEST_F(VexloVbenchTest, EnumerationListsOnlyVexloConvertersWithSerialsAndLocations) {
    StartBench(kThreeConverters, 2);
    TplxControllerDescriptor* records = nullptr;
    uint32_t count = 0;
    ControllerListCreate(&records, &count);
    std::vector<std::tuple<std::string, uint32_t, std::string>> ftdi;
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].ConnectionType != eTplxConnectionFtdi) continue;
        EXPECT_STREQ(records[i].TypeName, "Vexlo");
        // Serial number and path are copied into strings, so the entries stay valid after
        // ControllerListDestroy frees the records.
        ftdi.emplace_back(records[i].SerialNumber, records[i].LocationId, records[i].DevicePath);
    }
    ControllerListDestroy(records);
    ASSERT_EQ(ftdi.size(), 2u);
    EXPECT_EQ(ftdi[0], std::make_tuple(std::string("FTVX01"), 0x1100u, std::string("vhw-ftdi:ftdi-0")));
    // The number in the path counts every converter, including the skipped one of another kind, so
    // the second listed entry is ftdi-2 and not ftdi-1.
    EXPECT_EQ(ftdi[1], std::make_tuple(std::string("FTVX02"), 0x1200u, std::string("vhw-ftdi:ftdi-2")));
}

TEST_F(VexloVbenchTest, ConverterIsChosenBySerialLocationOrFirstThatOpens) {
    StartBench(kThreeConverters, 2);
    auto bySerial = StreamFor("FTVX02");
    ASSERT_EQ(bySerial->Connect(), ESuccess);
    EXPECT_NE(Exchange(*bySerial, "identify").find("serialNumber=\"5678\""), std::string::npos);
    // Converter 2 has to be free again: the search without a serial number below falls through to
    // it.
    bySerial->Disconnect();

    auto byLocation = StreamFor(nullptr, 0x1100);
    ASSERT_EQ(byLocation->Connect(), ESuccess);
    EXPECT_EQ(SerialOf(*byLocation), "FTVX01");
    EXPECT_STREQ(byLocation->Descriptor()->DevicePath, "vhw-ftdi:ftdi-0");
    byLocation->Disconnect();

    // Without a serial number the first that opens is taken.
    ASSERT_EQ(bench_.Control("ftdi-fault 0 once open-busy"), "ok");
    auto first = StreamFor(nullptr);
    // Converter 0 reports busy once and converter 1 is of another kind, so the search ends at
    // converter 2 with bridge 5678.
    ASSERT_EQ(first->Connect(), ESuccess);
    EXPECT_NE(Exchange(*first, "identify").find("serialNumber=\"5678\""), std::string::npos);
    first->Disconnect();

    // With several converters another serial number finds none.
    auto other = StreamFor("FTNONE");
    EXPECT_EQ(other->Connect(), EErrorNoUsb);
    EXPECT_FALSE(other->IsConnected());
}

TEST_F(VexloVbenchTest, TheOnlyConverterIsTakenWhateverItsSerialNumber) {
    StartBench("[ftdi]\nbridge = 0\nserial_number = FTVX01\n");
    auto stream = StreamFor("FTOTHER");
    // The fallback to a converter with a different serial number applies because just one is
    // present. With several, the same request ends in EErrorNoUsb, as the test above shows.
    ASSERT_EQ(stream->Connect(), ESuccess);
    EXPECT_EQ(SerialOf(*stream), "FTVX01");
    EXPECT_NE(Exchange(*stream, "identify").find("serialNumber=\"1234\""), std::string::npos);
    // The descriptor now names the converter, so a reconnect opens the same one.
    stream->Disconnect();
    EXPECT_EQ(stream->Connect(), ESuccess);
}

TEST_F(VexloVbenchTest, AFailingSetUpCallLeavesTheStreamUnconnected) {
    StartBench("[ftdi]\nbridge = 0\nserial_number = FTVX01\n");
    struct Case {
        const char* fault;
        EError expected;
    };
    // Faults while listing or opening mean no converter was obtained and give EErrorNoUsb. Faults
    // in a setting made after the open give EErrorUsbFailure.
    const Case cases[] = {
        {"once fail timeouts", EErrorUsbFailure}, {"once fail line", EErrorUsbFailure},
        {"once fail baud", EErrorUsbFailure},     {"once fail flow", EErrorUsbFailure},
        {"once open-denied", EErrorNoUsb},        {"once list-fail", EErrorNoUsb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A "once" fault is used up by the first Connect, so the second Connect on the same stream
        // can succeed.
        ASSERT_EQ(bench_.Control(std::string("ftdi-fault 0 ") + c.fault), "ok");
        auto stream = StreamFor("FTVX01");
        EXPECT_EQ(stream->Connect(), c.expected);
        EXPECT_FALSE(stream->IsConnected());
        // The set-up stops at the first failure: a fresh converter keeps its power-up settings.
        if (&c == &cases[0]) {
            // Only the first round can check this, since the successful Connect that follows
            // programs the converter to 921600 baud.
            EXPECT_NE(bench_.Control("ftdi 0").find("baud=9600 line=8N1 flow=none"), std::string::npos);
        }
        // The converter was closed again: the next open finds it free.
        ASSERT_EQ(stream->Connect(), ESuccess);
        // Searching backwards from position 0 tests for a prefix: the result is 0 if the reply
        // starts with "<ok/>", otherwise npos.
        EXPECT_EQ(Exchange(*stream, "").rfind("<ok/>", 0), 0u);
        stream->Disconnect();
    }
    // A failed latency timer costs only speed.
    ASSERT_EQ(bench_.Control("ftdi-fault 0 once fail latency"), "ok");
    auto stream = StreamFor("FTVX01");
    EXPECT_EQ(stream->Connect(), ESuccess);
}

TEST_F(VexloVbenchTest, ReadAbortIsClearedSoLaterReadsWaitAgain) {
    StartBench("[ftdi]\nbridge = 0\n");
    auto stream = StreamFor(nullptr);
    ASSERT_EQ(stream->Connect(), ESuccess);
    char buffer[64];
    uint32_t got = 0;
    // Option 10000 signals the abort before any read is waiting. It stays pending, so the
    // following Read reports it instead of running its 5000 ms.
    ASSERT_EQ(stream->SetStreamOption(10000, uint32_t{0}), ESuccess);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got, 5000), EErrorUsbReadAborted);
    // The next read waits for its time-out rather than failing at once.
    auto start = Clock::now();
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got, 200), EErrorReadTimeout);
    // The bound lies below the 200 ms time-out to leave room for timer inaccuracy, yet far above
    // an immediate return.
    EXPECT_GE(Clock::now() - start, 150ms);

    // An abort left signalled over a reconnect does not cut the new link's reads short.
    ASSERT_EQ(stream->SetStreamOption(10000, uint32_t{0}), ESuccess);
    stream->Disconnect();
    ASSERT_EQ(stream->Connect(), ESuccess);
    start = Clock::now();
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got, 200), EErrorReadTimeout);
    EXPECT_GE(Clock::now() - start, 150ms);
}

TEST_F(VexloVbenchTest, QueuedBytesComeAtOnceAtMostTheBufferSize) {
    StartBench("[ftdi]\nbridge = 0\n");
    auto stream = StreamFor(nullptr);
    ASSERT_EQ(stream->Connect(), ESuccess);
    ASSERT_EQ(stream->SendPacket("identify", 1000), ESuccess);
    char buffer[8];
    uint32_t got = 0;
    // A read that may not wait answers once the reply is queued (the bench writes it whole).
    ASSERT_TRUE(orvane::test::WaitUntil([&] { return stream->Read(buffer, sizeof buffer, &got, 0) == ESuccess; }));
    EXPECT_EQ(got, sizeof buffer);
    // The eight bytes fill the buffer without a terminator, so the length is passed explicitly.
    EXPECT_EQ(std::string(buffer, got), "<identif");
}

TEST_F(VexloVbenchTest, WriteProgramsTheLinkTimeOutOnlyWhenItChanges) {
    StartBench("[ftdi]\nbridge = 0\n");
    auto stream = StreamFor(nullptr);
    ASSERT_EQ(stream->Connect(), ESuccess);
    // Connect leaves the link time-out at 1 without counting it as a change, which is why the
    // first case, 0 mapped to 1, expects no change.
    EXPECT_EQ(stream->LinkTimeout(), 1u);
    const char line[] = "\n";
    uint32_t written = 0;
    struct Case {
        uint32_t timeout;
        uint32_t link;
        uint32_t changes;
    };
    // 0 is the shortest time, the unlimited time-out the converter's 0; repeats program nothing.
    const Case cases[] = {{0, 1, 0}, {0xFFFFFFFF, 0, 1}, {0xFFFFFFFF, 0, 1}, {500, 500, 2}, {500, 500, 2}};
    // The cases build on each other because the counter is cumulative for the stream: 1 stays 1 (0
    // changes), then becomes 0 (1), stays 0 (1), becomes 500 (2) and stays 500 (2). Reordering
    // them alters the expected counts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        ASSERT_EQ(stream->Write(line, 1, &written, c.timeout), ESuccess);
        EXPECT_EQ(written, 1u);
        EXPECT_EQ(stream->LinkTimeout(), c.link);
        EXPECT_EQ(stream->LinkTimeoutChanges(), c.changes);
    }
}

TEST_F(VexloVbenchTest, XoffHoldsWritesAndAShortWriteIsAnError) {
    StartBench("[ftdi]\nbridge = 0\n");
    auto stream = StreamFor(nullptr);
    ASSERT_EQ(stream->Connect(), ESuccess);
    ASSERT_EQ(bench_.Control("ftdi-xoff 0"), "ok");
    const char line[] = "identify\n";
    // The start value 99 shows that Write stores the count even when it fails.
    uint32_t written = 99;
    // The length leaves out the terminating null, giving 9 bytes. XOFF holds all of them until the
    // 150 ms are over.
    EXPECT_EQ(stream->Write(line, sizeof line - 1, &written, 150), EErrorWriteTimeout);
    EXPECT_EQ(written, 0u);
    ASSERT_EQ(bench_.Control("ftdi-xon 0"), "ok");
    // The same stream works again after XON, without a reconnect.
    EXPECT_NE(Exchange(*stream, "identify").find("<identify "), std::string::npos);
}

}  // namespace
