/*
 * Runs a board's sensor device and its queue over a fake library that logs its calls as text, then
 * compares the log, the recorded page and the result codes. A test usually gets its device from
 * Device(), which builds a board over the fixture's wrapper, makes its handle and empties the log,
 * so that the log holds just what the test caused. Fake() is the shared state: results forces a
 * library function's return code by name, readSequence and shortBy shape the transfers. These
 * settings outlast Device(), so a test that goes on after a forced failure clears them first.
 */
#include "tavrel/device/access/tplx_sensor_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/fake_library.h"
#include "tavrel/device/access/device_queue.h"
#include "tavrel/device/boards/tplx_hbx.h"
#include "tavrel/device/result.h"
#include "tests/support/timing.h"

namespace sensor_device_test {

using tavreltest::Fake;
using Calls = std::vector<std::string>;

class SensorDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        descriptor_.SetConnectionType(1);
        descriptor_.SetSerialNumber("S1");
    }
    // A fresh fake library; the board made over the last one goes first.
    void Reset() {
        board_.reset();
        wrapper_ = tavreltest::MakeFakeWrapper();
    }
    // A board with the protocol whose handle is made, then a clean call log.
    Tplx::TplxSensorDevice* Device(const IProtocol& protocol) {
        // The old board is destroyed before the new one is built. With the assignment alone,
        // make_unique would run first and two boards would exist over the same wrapper for a
        // moment.
        board_.reset();
        board_ = std::make_unique<Tplx::TplxHbx>(wrapper_.get(), &descriptor_, &protocol);
        TplxHandle handle = nullptr;
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // cannot stand in a function that returns a pointer.
        EXPECT_EQ(board_->GetHandle(&handle), 0);
        // The cast gives the tests what they use beyond plain register access, such as
        // GetPageTracker, TargetOptionSet and FollowAfterReset.
        auto* device = dynamic_cast<Tplx::TplxSensorDevice*>(board_->GetSensorDevice());
        EXPECT_NE(device, nullptr);
        Fake().calls.clear();
        return device;
    }

    // Members are destroyed in reverse order of declaration, so board_ has to stay below wrapper_
    // and descriptor_: it is given the addresses of both and must go first.
    std::unique_ptr<Tplx::TplxApiLibWrapper> wrapper_;
    Shared::HbxDescriptor descriptor_;
    std::unique_ptr<Tplx::TplxHbx> board_;
};

TEST_F(SensorDeviceTest, EachKindPassesItsSlaveAndRegisterAddress) {
    struct Case {
        const char* name;
        std::unique_ptr<IProtocol> protocol;
        const char* write;  // the transfer calls for a write of 0x0212 and a read of 0x0213
        const char* read;
        bool paged;
    };
    auto i2c = std::make_unique<Shared::I2CProtocol>();
    // 0x2C is the 44 in the expected calls, and the target index below is the 1 before it. The
    // logged arguments run target, slave address, register address, length, time-out.
    i2c->address = 0x2C;
    i2c->MutableSettings().targetIndex = 1;
    std::vector<Case> cases;
    // A paged kind sends just the low byte of the register address: 0x0212 goes out as 0x12 = 18
    // and 0x0213 as 0x13 = 19.
    cases.push_back({"i2c", std::move(i2c), "Tplx_WriteRegister8Data(1,44,18,1,100)",
                     "Tplx_ReadRegister8Data(1,44,19,1,100)", true});
    cases.push_back({"hid usb", std::make_unique<Shared::HIDUSBProtocol>(), "Tplx_WriteRegister8Data(0,0,18,1,100)",
                     "Tplx_ReadRegister8Data(0,0,19,1,100)", true});
    // Without paging the whole 16-bit address goes out: 0x0212 = 530 and 0x0213 = 531.
    cases.push_back({"hid i2c", std::make_unique<Shared::HIDI2CProtocol>(), "Tplx_WriteRegister8Data(0,0,530,1,100)",
                     "Tplx_ReadRegister8Data(0,0,531,1,100)", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Device() empties only the call log. The new fake also starts pageSelects from zero, so
        // the second paged case counts 1 again and not 2.
        Reset();
        Tplx::TplxSensorDevice* device = Device(*c.protocol);
        EXPECT_EQ(device->GetPageTracker() != nullptr, c.paged);
        const uint8_t value = 0x5A;
        ASSERT_EQ(device->WriteRegister(0x0212, &value, 1, 100), 0);
        uint8_t back = 0;
        ASSERT_EQ(device->ReadRegister(0x0213, &back, 1, 100), 0);
        // The last write is the data; for paged kinds the page select is logged before it under
        // the same function name.
        EXPECT_EQ(Fake().CallsOf("Tplx_WriteRegister8Data").back(), c.write);
        EXPECT_EQ(Fake().CallsOf("Tplx_ReadRegister8Data").back(), c.read);
        // The fake files the byte under its full address, so this also shows that a paged write
        // landed on page 2 and not on register 0x12 of another page.
        EXPECT_EQ(Fake().registers[0x0212], 0x5A);
        // Paged kinds write the page register once for both; full-address kinds never.
        EXPECT_EQ(Fake().pageSelects, c.paged ? 1u : 0u);
    }
}

TEST_F(SensorDeviceTest, PageSelectionFollowsTheRecordedPage) {
    Shared::I2CProtocol protocol;
    protocol.address = 0x20;
    Tplx::TplxSensorDevice* device = Device(protocol);
    uint8_t buffer[2] = {};
    ASSERT_EQ(device->ReadRegister(0x0212, buffer, 1, 50), 0);
    ASSERT_EQ(device->ReadRegister(0x0213, buffer, 1, 50), 0);
    // The first read finds no page recorded and writes register 0xFF = 255 before its transfer.
    // The second is on the same page, 0x02, and goes straight to 0x13 = 19.
    EXPECT_EQ(Fake().calls, (Calls{"Tplx_WriteRegister8Data(0,32,255,1,50)", "Tplx_ReadRegister8Data(0,32,18,1,50)",
                                   "Tplx_ReadRegister8Data(0,32,19,1,50)"}));

    // A write to the page register records the page and writes it once.
    Fake().calls.clear();
    const uint8_t page = 0x05;
    // Page 2 is the recorded one, yet no select of page 0 goes out before this write. The byte
    // written names the new page: 0x05 is recorded as 0x0500, so the read of 0x0501 needs no
    // select.
    ASSERT_EQ(device->WriteRegister(0x00FF, &page, 1, 50), 0);
    EXPECT_EQ(device->GetPageTracker()->Page(), 0x0500);
    ASSERT_EQ(device->ReadRegister(0x0501, buffer, 1, 50), 0);
    EXPECT_EQ(Fake().calls, (Calls{"Tplx_WriteRegister8Data(0,32,255,1,50)", "Tplx_ReadRegister8Data(0,32,1,1,50)"}));

    // An empty write to the page register reads no data byte and selects nothing.
    EXPECT_EQ(device->WriteRegister(0x07FF, nullptr, 0, 50), 0);
    // The 0x07 in the address does not count as a page either: the record stays at 0x0500.
    EXPECT_EQ(device->GetPageTracker()->Page(), 0x0500);
}

TEST_F(SensorDeviceTest, AFailedSelectOrTransferForgetsThePage) {
    Shared::HIDUSBProtocol protocol;
    Tplx::TplxSensorDevice* device = Device(protocol);
    uint8_t byte = 0;
    ASSERT_EQ(device->ReadRegister(0x0310, &byte, 1, 50), 0);
    EXPECT_EQ(device->GetPageTracker()->Page(), 0x0300);
    Fake().results["Tplx_ReadRegister8Data"] = 6;
    // The library's code 6 comes back unchanged, and the page is forgotten although its select had
    // succeeded.
    EXPECT_EQ(device->ReadRegister(0x0311, &byte, 1, 50), 6);
    EXPECT_EQ(device->GetPageTracker()->Page(), PageTracker::kNoPage);
    Fake().results.clear();
    Fake().results["Tplx_WriteRegister8Data"] = 4;
    // With no page recorded this read must select first, so the forced write failure hits the
    // select and its code 4 becomes the result of the read.
    EXPECT_EQ(device->ReadRegister(0x0312, &byte, 1, 50), 4);
    EXPECT_EQ(Fake().Count("Tplx_ReadRegister8Data(0,0,18"), 0u) << "no read after a failed select";
    Fake().results.clear();
    Fake().calls.clear();
    ASSERT_EQ(device->ReadRegister(0x0312, &byte, 1, 50), 0);
    // The failed select left no page recorded, so the same read selects again; the log was emptied
    // just before, hence 1.
    EXPECT_EQ(Fake().Count("Tplx_WriteRegister8Data(0,0,255"), 1u);
}

TEST_F(SensorDeviceTest, ResetsAndPowerChangesMakeTheNextAccessSelectItsPageAgain) {
    Shared::HIDUSBProtocol protocol;
    Tplx::TplxSensorDevice* device = Device(protocol);
    uint8_t byte = 0;
    // A running total since Device() emptied the log. The reads below all stay on page 2, so each
    // step up comes from the reset or power change before it.
    auto selects = [&] { return Fake().Count("Tplx_WriteRegister8Data(0,0,255"); };
    ASSERT_EQ(device->ReadRegister(0x0210, &byte, 1, 50), 0);
    ASSERT_EQ(device->ReadRegister(0x0211, &byte, 1, 50), 0);
    EXPECT_EQ(selects(), 1u);
    device->ResetTargetOption();
    ASSERT_EQ(device->ReadRegister(0x0210, &byte, 1, 50), 0);
    EXPECT_EQ(selects(), 2u);
    ASSERT_EQ(board_->PulseResetPin(10, 0, 0, 50), 0);
    ASSERT_EQ(device->ReadRegister(0x0210, &byte, 1, 50), 0);
    EXPECT_EQ(selects(), 3u);
    ASSERT_EQ(board_->SetPower(true, 50), 0);
    ASSERT_EQ(device->ReadRegister(0x0210, &byte, 1, 50), 0);
    EXPECT_EQ(selects(), 4u);
    ASSERT_EQ(board_->SetPower(false, 50), 0);
    ASSERT_EQ(device->ReadRegister(0x0210, &byte, 1, 50), 0);
    EXPECT_EQ(selects(), 5u);
}

TEST_F(SensorDeviceTest, HidKindsSetTheTargetOptionOnceUntilReset) {
    for (bool usb : {true, false}) {
        SCOPED_TRACE(usb ? "usb" : "i2c");
        Reset();
        Shared::HIDUSBProtocol hidUsb;
        Shared::HIDI2CProtocol hidI2c;
        Tplx::TplxSensorDevice* device = usb ? Device(hidUsb) : Device(hidI2c);
        uint8_t byte = 0;
        ASSERT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), 0);
        ASSERT_EQ(device->ReadRegister(0x0011, &byte, 1, 70), 0);
        EXPECT_EQ(Fake().CallsOf("Tplx_SetTargetOption"), (Calls{"Tplx_SetTargetOptionAsUInteger32(0,1,1,70)"}));
        // The option has to come before anything else on the wire, the page select included. Its
        // time-out, 70, is that of the access that caused it.
        EXPECT_EQ(Fake().calls.front(), "Tplx_SetTargetOptionAsUInteger32(0,1,1,70)");
        device->ResetTargetOption();
        ASSERT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), 0);
        EXPECT_EQ(Fake().Count("Tplx_SetTargetOption"), 2u);

        // A refused option ends the access without a transfer and is asked again next time.
        device->ResetTargetOption();
        Fake().results["Tplx_SetTargetOptionAsUInteger32"] = 30;
        const size_t reads = Fake().Count("Tplx_ReadRegister8Data");
        // The option's code 30 is reported as a general failure, whereas a failed transfer's code,
        // such as 4 or 6, comes through as it is.
        EXPECT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), kTavrelGeneralFailure);
        EXPECT_EQ(Fake().Count("Tplx_ReadRegister8Data"), reads);
        EXPECT_FALSE(device->TargetOptionSet());
    }
    // Other kinds never set it.
    Reset();
    Shared::I2CProtocol i2c;
    uint8_t byte = 0;
    ASSERT_EQ(Device(i2c)->ReadRegister(0x0010, &byte, 1, 70), 0);
    EXPECT_EQ(Fake().Count("Tplx_SetTargetOption"), 0u);
}

// Once a test that reset the device is over, the HID kinds set the target
// option again at once (the module may be back at another path, to be claimed
// there), and the next transfer does not set it again; refused then (the
// module not back yet), the next transfer asks again.
TEST_F(SensorDeviceTest, AfterATestThatResetTheDeviceTheTargetOptionIsSetAgainAtOnce) {
    Shared::HIDUSBProtocol protocol;
    Tplx::TplxSensorDevice* device = Device(protocol);
    uint8_t byte = 0;
    ASSERT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), 0);
    // The option is still set from the read above, so this call does nothing and the count stays
    // at 1.
    device->FollowAfterReset();
    EXPECT_EQ(Fake().Count("Tplx_SetTargetOption"), 1u);
    device->ResetTargetOption();
    device->FollowAfterReset();
    // The 70 comes from the read; 5000 is the time-out FollowAfterReset uses, having no access to
    // take one from.
    EXPECT_EQ(Fake().CallsOf("Tplx_SetTargetOption"), (Calls{"Tplx_SetTargetOptionAsUInteger32(0,1,1,70)",
                                                             "Tplx_SetTargetOptionAsUInteger32(0,1,1,5000)"}));
    EXPECT_TRUE(device->TargetOptionSet());
    ASSERT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), 0);
    EXPECT_EQ(Fake().Count("Tplx_SetTargetOption"), 2u);

    device->ResetTargetOption();
    Fake().results["Tplx_SetTargetOptionAsUInteger32"] = 30;
    device->FollowAfterReset();
    EXPECT_FALSE(device->TargetOptionSet());
    Fake().results.erase("Tplx_SetTargetOptionAsUInteger32");
    ASSERT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), 0);
    // Four requests in all: the first read, the accepted follow-up, the refused follow-up and this
    // read.
    EXPECT_EQ(Fake().Count("Tplx_SetTargetOption"), 4u);
}

TEST_F(SensorDeviceTest, AReopenOnAnotherModuleFailsEveryLaterTransfer) {
    Shared::HIDUSBProtocol protocol;
    Tplx::TplxSensorDevice* device = Device(protocol);
    uint8_t byte = 0;
    ASSERT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), 0);
    // The reset makes the next access set the option again, and that is when the module is
    // compared with the first one. The unchanged identity passes here, so the failure below comes
    // from the new identity and not from the reopen itself.
    device->ResetTargetOption();
    ASSERT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), 0);  // the same module again

    device->ResetTargetOption();
    Fake().moduleIdentity = "vid=1209 pid=0001 serial=B";
    const size_t reads = Fake().Count("Tplx_ReadRegister8Data");
    testing::internal::CaptureStdout();
    EXPECT_EQ(device->ReadRegister(0x0010, &byte, 1, 70), kTavrelModuleChanged);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("after a reopen the device library is on serial number 0 (), vid=1209 pid=0001 serial=B, "
                        "not on the module identified at the start (serial number 0 (), vid=1209 pid=0001 serial=A)"),
              std::string::npos)
        << said;
    // Nothing reaches the other module, now or later, and no reopen is tried again.
    const size_t reopens = Fake().Count("Tplx_SetTargetOption");
    EXPECT_EQ(device->ReadRegister(0x0011, &byte, 1, 70), kTavrelModuleChanged);
    EXPECT_EQ(Fake().Count("Tplx_ReadRegister8Data"), reads);
    EXPECT_EQ(Fake().Count("Tplx_SetTargetOption"), reopens);
}

TEST_F(SensorDeviceTest, ShortTransfersAndLibraryFailuresGiveTheirCodes) {
    Shared::HIDI2CProtocol protocol;
    Tplx::TplxSensorDevice* device = Device(protocol);
    uint8_t buffer[8] = {};
    // The fake now moves one byte fewer than asked, 7 of 8, which must count as a failure even
    // though no error code is forced.
    Fake().shortBy = 1;
    EXPECT_EQ(device->ReadRegister(0x0100, buffer, 8, 50), kTavrelShortTransfer);
    EXPECT_EQ(device->WriteRegister(0x0100, buffer, 8, 50), kTavrelShortTransfer);
    Fake().shortBy = 0;
    Fake().results["Tplx_ReadRegister8Data"] = 506;
    // 506 is a code that gets translated, here to 505, unlike the small codes in the other tests.
    EXPECT_EQ(device->ReadRegister(0x0100, buffer, 8, 50), 505);
}

TEST_F(SensorDeviceTest, WaitForBitsClear) {
    Shared::HIDI2CProtocol protocol;
    Tplx::TplxSensorDevice* device = Device(protocol);
    // A limit of zero or less times out before the first poll, so the register is not read at all.
    EXPECT_EQ(device->WaitForBitsClear(0x0120, 0x01, 0.0, 0.001), kTavrelWaitTimeout);
    EXPECT_EQ(device->WaitForBitsClear(0x0120, 0x01, -1.0, 0.001), kTavrelWaitTimeout);
    EXPECT_EQ(Fake().Count("Tplx_ReadRegister8Data"), 0u);

    // The bit clears on the third poll; reads take the whole limit as time-out.
    Fake().readSequence[0x0120] = {0x03, 0x01, 0x02};
    EXPECT_EQ(device->WaitForBitsClear(0x0120, 0x01, 2.0, 0.002), 0);
    EXPECT_EQ(Fake().CallsOf("Tplx_ReadRegister8Data"),
              (Calls(3, "Tplx_ReadRegister8Data(0,0,288,1,2000)")));

    // Never clears: about the limit passes, then 4099.
    Fake().readSequence[0x0120] = {0x01};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->WaitForBitsClear(0x0120, 0x01, 0.1, 0.002), kTavrelWaitTimeout);
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 5 ms below the 100 ms limit; the upper one allows for a loaded
    // machine.
    EXPECT_GE(took, std::chrono::milliseconds(95));
    EXPECT_LT(took, std::chrono::milliseconds(100) + orvane::test::kLoadSlack);

    Fake().results["Tplx_ReadRegister8Data"] = 7;
    // A failed read ends the wait with the read's own code, not with the time-out code.
    EXPECT_EQ(device->WaitForBitsClear(0x0120, 0x01, 0.1, 0.002), 7);
}

TEST_F(SensorDeviceTest, WriteCommandAndWaitWritesThenPollsTheCommandBits) {
    Shared::HIDI2CProtocol protocol;
    Tplx::TplxSensorDevice* device = Device(protocol);
    // 0x04 is both the byte written and the mask polled: the first poll still shows it, the second
    // reads 0x00, which makes the two reads counted below. The limit of 1.5 s becomes the write's
    // time-out of 1500 ms.
    Fake().readSequence[0x0130] = {0x04, 0x00};
    EXPECT_EQ(device->WriteCommandAndWait(0x0130, 0x04, 1.5, 0.001), 0);
    EXPECT_EQ(Fake().CallsOf("Tplx_WriteRegister8Data"), (Calls{"Tplx_WriteRegister8Data(0,0,304,1,1500)"}));
    EXPECT_EQ(Fake().Count("Tplx_ReadRegister8Data"), 2u);
    Fake().results["Tplx_WriteRegister8Data"] = 4;
    EXPECT_EQ(device->WriteCommandAndWait(0x0130, 0x04, 1.5, 0.001), 4);
    // The count is still 2 because a failed write returns before any poll.
    EXPECT_EQ(Fake().Count("Tplx_ReadRegister8Data"), 2u);
}

TEST_F(SensorDeviceTest, QueuedOperationsTakeTheProtocolsForm) {
    struct Case {
        const char* name;
        std::unique_ptr<IProtocol> protocol;
        Calls expected;
    };
    std::vector<Case> cases;
    // The plain calls carry the low byte, 0x34 = 52 and 0x35 = 53; the ones ending in 2 carry the
    // full address, 0x0234 = 564 and 0x0235 = 565. The length comes first.
    cases.push_back({"i2c", std::make_unique<Shared::I2CProtocol>(),
                     {"Tplx_RmiTransactionWrite(2,52,65535)", "Tplx_RmiTransactionRead(3,53,65535)"}});
    cases.push_back({"hid", std::make_unique<Shared::HIDUSBProtocol>(),
                     {"Tplx_RmiTransactionWrite2(2,564,65535)", "Tplx_RmiTransactionRead2(3,565,65535)"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Tplx::TplxSensorDevice* device = Device(*c.protocol);
        IDeviceQueue* queue = board_->CreateDeviceQueue();
        ASSERT_NE(queue, nullptr);
        DevicePacket* packet = queue->CreatePacket();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(Fake().CallsOf("Tplx_RmiTransactionNewEx"),
                  (Calls{"Tplx_RmiTransactionNewEx(4,0,65535,65535,2000)"}));
        EXPECT_TRUE(packet->fresh);
        uint8_t data[3] = {};
        EXPECT_EQ(queue->AddWrite(packet, 0x0234, data, 2), 0);
        EXPECT_EQ(queue->AddRead(packet, 0x0235, data, 3), 0);
        EXPECT_FALSE(packet->fresh);
        // The packet keeps the full 16-bit address, even for the kind whose call carries only the
        // low byte.
        EXPECT_EQ(packet->lastAddress, 0x0235);
        // The shorter name also finds the calls ending in 2, so one lookup serves both cases.
        // Writes are put before reads to match the expected list.
        Calls adds = Fake().CallsOf("Tplx_RmiTransactionWrite");
        Calls reads = Fake().CallsOf("Tplx_RmiTransactionRead");
        adds.insert(adds.end(), reads.begin(), reads.end());
        EXPECT_EQ(adds, c.expected);

        // Whatever the queued steps did, the next paged access selects its page.
        if (PageTracker* tracker = device->GetPageTracker()) tracker->SetPage(0x0200);
        EXPECT_EQ(queue->Execute(packet), 0);
        if (PageTracker* tracker = device->GetPageTracker()) {
            EXPECT_EQ(tracker->Page(), PageTracker::kNoPage);
        }
        Fake().results["Tplx_RmiTransactionExecute"] = 13;
        EXPECT_EQ(queue->Execute(packet), kTavrelGeneralFailure);
        EXPECT_EQ(queue->DeletePacket(packet), 0);
        EXPECT_EQ(Fake().Count("Tplx_RmiTransactionDelete"), 1u);
    }
    // With the fake refusing to make a transaction, CreatePacket reports it as null, which callers
    // have to check before adding steps.
    Fake().createTransaction = false;
    EXPECT_EQ(board_->CreateDeviceQueue()->CreatePacket(), nullptr);
}

TEST(SecondsToMillisecondsTest, Rounds) {
    EXPECT_EQ(Tplx::SecondsToMilliseconds(2.0), 2000u);
    // 1.5 ms rounds up to 2.
    EXPECT_EQ(Tplx::SecondsToMilliseconds(0.0015), 2u);
    EXPECT_EQ(Tplx::SecondsToMilliseconds(0.0), 0u);
    EXPECT_EQ(Tplx::SecondsToMilliseconds(-3), 0u);
    // 1e12 s is 1e15 ms, more than 32 bits hold, so the result stops at the largest value instead
    // of wrapping to a short time-out. Negative times give 0.
    EXPECT_EQ(Tplx::SecondsToMilliseconds(1e12), 0xFFFFFFFFu);
}

}  // namespace
