/*
 * Runs the board class against the in-memory fake library and compares the exact library calls,
 * result codes, states and events it produces. The fixture builds a fresh fake wrapper and a
 * descriptor, each test supplies a protocol, and the board turns that into calls which the fake
 * records as text. Tests steer the library through the shared state behind Fake(): they preset
 * results, fire the stored callbacks by hand, and clear the call log before the step they want to
 * examine. Since building a wrapper resets that state, presets must come after it.
 */
#include "tavrel/device/boards/tplx_hbx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "device/fake_library.h"
#include "tavrel/device/access/device_queue.h"
#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/result.h"

namespace board_test {

using tavreltest::Fake;
using Calls = std::vector<std::string>;

// Owns what the boards borrow. Boards get raw pointers to the wrapper and the descriptor, and
// since they are locals of the test body they are gone before these members are. A test that
// replaces wrapper_ midway must first let go of the boards built on the old one.
class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Also empties the call log and the preset results, so nothing leaks from one test into
        // the next.
        wrapper_ = tavreltest::MakeFakeWrapper();
        descriptor_.SetConnectionType(1);
        // The fake opens a handle just for serial numbers in its own list, so this one has to be
        // there for a board to connect.
        descriptor_.SetSerialNumber("S1");
    }
    std::unique_ptr<Tplx::TplxHbx> Board(const IProtocol& protocol) {
        return std::make_unique<Tplx::TplxHbx>(wrapper_.get(), &descriptor_, &protocol);
    }

    std::unique_ptr<Tplx::TplxApiLibWrapper> wrapper_;
    Shared::HbxDescriptor descriptor_;
};

// Events the callback saw; the callback may run on another thread.
struct EventLog {
    std::mutex lock;
    std::vector<HbxEvent> events;
    // The returned function holds a bare pointer to this log, so the log must stay alive for as
    // long as the board can still deliver events.
    HbxEventCallback Callback() {
        return [this](IHbx*, const HbxEvent& e) {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(e);
        };
    }
    size_t Size() {
        // Size is polled while the timer thread may be appending, so even this read needs the
        // lock.
        std::lock_guard<std::mutex> guard(lock);
        return events.size();
    }
};

TEST_F(BoardTest, PowerOnOverTheHidLibraryConfiguresIdentifiesAndPowersWithTheDefaultSupplies) {
    Shared::HIDUSBProtocol protocol;
    protocol.MutableSettings().targetIndex = 3;
    auto board = Board(protocol);
    // Building a board opens nothing; the first SetPower does the connecting and configuring as
    // well.
    EXPECT_EQ(board->GetState(), kHbxDisconnected);
    ASSERT_EQ(board->SetPower(true, 1500), 0);
    EXPECT_EQ(board->GetState(), kHbxPowered);
    // What the module says it is names its lock, at the claim and after the reopen.
    EXPECT_EQ(Fake().calls, (Calls{"Tplx_CreateBySerialNumber()", "Tplx_Connect()",
                                   "Tplx_GetTargetOptionAsString(3,3)", "Tplx_ConfigRmiNative(3,1,1500)",
                                   "Tplx_SetLineCallback(1)", "Tplx_Identify()",
                                   "Tplx_PowerOnVoltage(3,1800,2000,2000,1500)",
                                   "Tplx_SetTargetOptionAsUInteger32(3,1,1,1500)",
                                   // After the reopen: which module the library is on.
                                   "Tplx_GetControllerInfo()", "Tplx_GetTargetOptionAsString(3,1)",
                                   "Tplx_GetTargetOptionAsString(3,3)"}));

    // From here on the log holds power-off calls alone. The target is deconfigured first, then
    // option 2 is set to 0, and the power goes last, each call with the new timeout of 700.
    Fake().calls.clear();
    ASSERT_EQ(board->SetPower(false, 700), 0);
    EXPECT_EQ(board->GetState(), kHbxPoweredOff);
    EXPECT_EQ(Fake().calls, (Calls{"Tplx_Deconfig(3,700)", "Tplx_SetTargetOptionAsUInteger32(3,2,0,700)",
                                   "Tplx_PowerOff(3,700)"}));
}

TEST_F(BoardTest, BridgeType18PowersWithAllFourSuppliesAndHidOverI2CSetsNoOptionAtPowerOn) {
    Fake().bridgeType = 18;
    Shared::HIDI2CProtocol protocol;
    protocol.SetPowerInfo(std::make_unique<Shared::PowerInfo>(3300, 1800, 1200, 900));
    auto board = Board(protocol);
    ASSERT_EQ(board->SetPower(true, 2000), 0);
    // CallsOf matches by prefix, so this pattern also covers Tplx_PowerOnVoltage. The single entry
    // therefore shows both that the four-supply call was made and that the three-supply call was
    // not.
    EXPECT_EQ(Fake().CallsOf("Tplx_PowerOn"), (Calls{"Tplx_PowerOnEx(0,3300,1800,1200,900,2000)"}));
    EXPECT_EQ(Fake().Count("Tplx_SetTargetOption"), 0u);
    Fake().calls.clear();
    ASSERT_EQ(board->SetPower(false, 2000), 0);
    // Power-off does set an option for this protocol: option 1 goes to 0, where the HID over USB
    // case sets option 2.
    EXPECT_EQ(Fake().CallsOf("Tplx_SetTargetOption"), (Calls{"Tplx_SetTargetOptionAsUInteger32(0,1,0,2000)"}));
}

TEST_F(BoardTest, ConfigurationArgumentsFollowTheProtocol) {
    struct Case {
        int32_t mode;
        int32_t polarity;
        bool attentionPullup;
        uint32_t expectedAttention;
        uint32_t expectedPullup;
    };
    // In mode 1 the polarities 0, 1 and 2 become attention values 1, 2 and 3, and an unknown
    // polarity such as 7 becomes 0. In modes 0 and 2 the attention value is 0 whatever the
    // polarity. The pull-up argument is inverted: true is passed as 0, false as 1.
    for (const Case& c : {Case{1, 0, true, 1, 0}, Case{1, 1, true, 2, 0}, Case{1, 2, false, 3, 1},
                          Case{1, 7, true, 0, 0}, Case{2, 0, true, 0, 0}, Case{0, 1, true, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.polarity));
        // A new wrapper for each case restarts the log, so the callback count below belongs to
        // this case alone. The board of the previous round has already been destroyed at the end
        // of its loop body.
        wrapper_ = tavreltest::MakeFakeWrapper();
        Shared::I2CProtocol i2c;
        i2c.MutableSettings().attentionMode = c.mode;
        i2c.MutableSettings().attentionPolarity = c.polarity;
        i2c.MutableSettings().attentionPullup = c.attentionPullup;
        i2c.busPullup = false;
        // 250 is not passed through as it stands: the expected call below carries 400.
        i2c.speedKhz = 250;
        auto board = Board(i2c);
        ASSERT_EQ(board->Configure(true, 100), 0);
        // The arguments are target, address kind, bus pull-up, attention pull-up, speed, attention
        // and timeout. The bus pull-up is inverted like the other one, so false arrives as 1.
        EXPECT_EQ(Fake().CallsOf("Tplx_ConfigI2C"),
                  (Calls{"Tplx_ConfigI2CRegEx2(0,1,1," + std::to_string(c.expectedPullup) + ",400," +
                         std::to_string(c.expectedAttention) + ",100)"}));
        // Only the line mode registers the library's callback.
        EXPECT_EQ(Fake().Count("Tplx_SetLineCallback"), c.mode == 1 ? 1u : 0u);
        // Mode 2 replaces the line callback with the board's own timer, so a configuration has one
        // of the two or, in mode 0, neither.
        EXPECT_EQ(board->TimerRunning(), c.mode == 2);
    }
}

// A protocol of the SPI kind, which the program itself never makes.
class SpiProtocol : public Shared::Protocol, public ISPIProtocol {
  public:
    // The board keeps a clone, not the caller's object, so a protocol kind has to copy itself
    // completely here.
    std::unique_ptr<IProtocol> Clone() const override { return std::make_unique<SpiProtocol>(*this); }
    // This choice of visitor method is what leads the board to the SPI configuration call. The
    // object is passed twice because it serves both as the general protocol and as the SPI
    // interface.
    void Accept(IProtocolVisitor& visitor) const override { visitor.VisitSPI(*this, *this); }
    uint32_t GetByteDelay() const override { return 11; }
    uint32_t GetSpiMode() const override { return 3; }
    uint32_t GetBitRate() const override { return 500; }

  protected:
    // Adds nothing to the hash; the three getters return constants, so two objects of this kind
    // can differ just in what the base class holds.
    uint32_t HashKind(uint32_t hash) const override { return hash; }
    bool EqualsKind(const IProtocol&) const override { return true; }
};

TEST_F(BoardTest, SpiConfigurationPassesByteDelayBitRateAndMode) {
    SpiProtocol spi;
    auto board = Board(spi);
    ASSERT_EQ(board->Configure(true, 10), 0);
    // The numbers 11, 500 and 3 are the byte delay, bit rate and mode from the class above, in
    // that order. The last 10 is the timeout given to Configure.
    EXPECT_EQ(Fake().CallsOf("Tplx_ConfigSpi"), (Calls{"Tplx_ConfigSpiRmi(0,2,1,0,1,11,500,3,1,10)"}));
}

class ExtraSettings : public IExtraSettings {
  public:
    // There are no fields to carry over, so a new object is already a full copy.
    std::unique_ptr<IExtraSettings> Clone() const override { return std::make_unique<ExtraSettings>(); }
    bool Equals(const IExtraSettings* other) const override { return other != nullptr; }
};

// Each refusal has its own code, and each is provoked on a separate board so that an earlier
// failure cannot mask a later one.
TEST_F(BoardTest, SetUpFailuresGiveTheirCodes) {
    Shared::HIDUSBProtocol extra;
    extra.SetExtraSettings(std::make_unique<ExtraSettings>());
    EXPECT_EQ(Board(extra)->SetPower(true, 10), kTavrelProtocolNotConfigurable);
    // The extra settings are refused before the library is asked to configure anything.
    EXPECT_EQ(Fake().Count("Tplx_ConfigRmiNative"), 0u);

    Shared::HIDUSBProtocol noPower;
    noPower.SetPowerInfo(nullptr);
    EXPECT_EQ(Board(noPower)->SetPower(true, 10), kTavrelNoPowerInformation);

    Shared::HIDUSBProtocol protocol;
    auto board = Board(protocol);
    // Takes the protocol away again after construction; the board must answer with a code instead
    // of using a null pointer.
    board->SetProtocol(nullptr);
    EXPECT_EQ(board->SetPower(true, 10), kTavrelNoProtocol);

    // The serial number is missing from the fake's list, so creation leaves the handle null and
    // the board reports that it has none.
    descriptor_.SetSerialNumber("unknown");
    EXPECT_EQ(Board(protocol)->SetPower(true, 10), kTavrelNoLibraryHandle);

    Tplx::TplxHbx noDescriptor(wrapper_.get(), nullptr, &protocol);
    // Starts out non-null on purpose: the check below then proves that a failing GetHandle clears
    // the caller's variable.
    TplxHandle handle = tavreltest::FakeHandle();
    EXPECT_EQ(noDescriptor.GetHandle(&handle), kTavrelGeneralFailure);
    EXPECT_EQ(handle, nullptr);
}

TEST_F(BoardTest, LibraryFailuresAreMappedAndAFailedConnectReleasesTheHandle) {
    Shared::HIDUSBProtocol protocol;
    // The library's 506 comes back from the board as 505, so callers must compare with the mapped
    // code and not with the library's own.
    Fake().results["Tplx_Connect"] = 506;
    {
        auto board = Board(protocol);
        TplxHandle handle = nullptr;
        EXPECT_EQ(board->GetHandle(&handle), 505);
        EXPECT_EQ(handle, nullptr);
        // Counted while the board is still alive, so it is the failed connect that released the
        // handle and not the destructor.
        EXPECT_EQ(Fake().Count("Tplx_Destroy"), 1u);
        EXPECT_EQ(board->GetState(), kHbxDisconnected);
    }
    // Clears the preset connect failure and the log. The inner scope above has ended, so no board
    // still points at the wrapper being replaced.
    wrapper_ = tavreltest::MakeFakeWrapper();
    Fake().results["Tplx_PowerOnVoltage"] = 406;
    auto board = Board(protocol);
    EXPECT_EQ(board->SetPower(true, 10), kTavrelLibraryResult406);
    // Connecting succeeded and only the power call failed, so the board stays connected and
    // SetPower can be tried again, as happens next.
    EXPECT_EQ(board->GetState(), kHbxConnected);
    Fake().results["Tplx_PowerOnVoltage"] = 201;
    // 406 has a result code of its own, while 201 falls into the general failure.
    EXPECT_EQ(board->SetPower(true, 10), kTavrelGeneralFailure);
}

TEST_F(BoardTest, LineEventsReachTheCallbackOnlyWhilePowered) {
    Shared::HIDUSBProtocol protocol;
    auto board = Board(protocol);
    EventLog log;
    board->SetEventCallback(log.Callback());
    ASSERT_EQ(board->Configure(true, 10), 0);
    // The callback is registered by Configure, before there is any power, so the board itself has
    // to filter out events that come too early.
    ASSERT_NE(Fake().lineCallback, nullptr);
    // Connected but not powered: this event must be dropped.
    Fake().lineCallback(Fake().lineContext, nullptr, false, ESuccess, nullptr);
    EXPECT_EQ(log.Size(), 0u);
    ASSERT_EQ(board->SetPower(true, 10), 0);
    // Every argument differs from its neutral value so that each field can be followed into the
    // event. The error passes through the same mapping as call results: 506 goes in and 505 comes
    // out.
    Fake().lineCallback(Fake().lineContext, "attn", true, static_cast<EError>(506), "bus");
    ASSERT_EQ(log.Size(), 1u);
    EXPECT_TRUE(log.events[0].level);
    EXPECT_EQ(log.events[0].line, "attn");
    EXPECT_EQ(log.events[0].result, 505);
    EXPECT_EQ(log.events[0].message, "bus");
    ASSERT_EQ(board->SetPower(false, 10), 0);
    // The library still holds the callback after power-off, so this call does reach the board,
    // which drops it; the size stays at 1.
    Fake().lineCallback(Fake().lineContext, nullptr, false, ESuccess, nullptr);
    EXPECT_EQ(log.Size(), 1u);
    // A board going away takes its callback back from the library first.
    board.reset();
    EXPECT_EQ(Fake().lineCallback, nullptr);
}

TEST_F(BoardTest, TimerModeDeliversTimerEventsUntilTheNextConfiguration) {
    Shared::HIDUSBProtocol protocol;
    protocol.MutableSettings().attentionMode = 2;
    protocol.MutableSettings().timerPeriodMs = 5;
    auto board = Board(protocol);
    EventLog log;
    board->SetEventCallback(log.Callback());
    ASSERT_EQ(board->Configure(true, 10), 0);
    // With a period of 5 ms three events need about 15 ms. The generous deadline keeps a busy
    // machine from failing the test and a dead timer from hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.Size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(log.Size(), 3u);
    {
        // The timer is still running and may make the vector reallocate, so the elements are read
        // under the log's lock.
        std::lock_guard<std::mutex> guard(log.lock);
        EXPECT_EQ(log.events[0].line, "Timer generated event");
        EXPECT_TRUE(log.events[0].level);
        EXPECT_EQ(log.events[0].result, 0);
    }
    // A second configuration stops the running timer before it configures again.
    Shared::HIDUSBProtocol byLine;
    board->SetProtocol(&byLine);
    ASSERT_EQ(board->Configure(true, 10), 0);
    EXPECT_FALSE(board->TimerRunning());
    // Taken after Configure has returned, when no event of the old timer may arrive any more. The
    // wait that follows spans six of its 5 ms periods, so a timer left running would show.
    const size_t seen = log.Size();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(log.Size(), seen);
}

TEST_F(BoardTest, DestroyingABoardWithARunningTimerStopsTheTimerFirst) {
    Shared::HIDUSBProtocol protocol;
    protocol.MutableSettings().attentionMode = 2;
    protocol.MutableSettings().timerPeriodMs = 1;
    // Shared by all five boards and declared outside the loop, so it outlives each callback that
    // refers to it.
    std::atomic<int> calls{0};
    for (int i = 0; i < 5; ++i) {
        auto board = Board(protocol);
        board->SetEventCallback([&](IHbx* b, const HbxEvent&) {
            // Touches the board: must never run on a half-destroyed one.
            calls += b->GetState() >= 0 ? 1 : 0;
        });
        // The counter runs on from board to board, so each round waits for growth over this value
        // instead of for a fixed number.
        const int before = calls.load();
        // SetPower configures too, and with attention mode 2 that starts the 1 ms timer.
        ASSERT_EQ(board->SetPower(true, 10), 0);
        // Destroyed only once its timer is seen running.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (calls.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GT(calls.load(), before) << "board " << i;
    }
}

TEST_F(BoardTest, SetProtocolOnAPoweredBoardPowersItOffFirst) {
    Shared::HIDUSBProtocol protocol;
    auto board = Board(protocol);
    ASSERT_EQ(board->SetPower(true, 10), 0);
    Shared::HIDI2CProtocol other;
    other.MutableSettings().targetIndex = 5;
    Fake().calls.clear();
    board->SetProtocol(&other);
    EXPECT_EQ(board->GetState(), kHbxPoweredOff);
    // The power-off goes to target 0 of the old protocol, not to 5 of the new one, so it must
    // happen before the exchange. SetProtocol takes no timeout; 2000 is the one it uses here.
    EXPECT_EQ(Fake().CallsOf("Tplx_PowerOff"), (Calls{"Tplx_PowerOff(0,2000)"}));
    ASSERT_NE(board->GetProtocol(), nullptr);
    EXPECT_TRUE(board->GetProtocol()->Equals(&other));
    // Equal in content but a different object: the board holds its own copy, and the caller may
    // let go of the original.
    EXPECT_NE(board->GetProtocol(), &other);
}

TEST_F(BoardTest, ControllerInfoPutsTheFirmwareNumbersIntoOneVersion) {
    Shared::HIDUSBProtocol protocol;
    auto board = Board(protocol);
    uint16_t type = 0;
    uint64_t version = 0;
    // Begins at 99 so that the final 0 must have been written by the call.
    uint32_t second = 99;
    ASSERT_EQ(board->GetControllerInfo(&type, &version, &second), 0);
    EXPECT_EQ(type, 0xFFFF);
    // The first firmware number sits from bit 32 upwards and the second from bit 16. With 3 and 4
    // that gives 0x300040000.
    EXPECT_EQ(version, (uint64_t{0x0003} << 32) + (uint64_t{0x0004} << 16));
    EXPECT_EQ(second, 0u);
}

TEST_F(BoardTest, ProgressReportsDropChangesBelowOnePercentAndEndWithTheFinalReport) {
    Shared::HIDUSBProtocol protocol;
    auto board = Board(protocol);
    // The fake refuses to start until startProgramResult is set, and the board turns that refusal
    // into a failure code.
    EXPECT_EQ(board->StartProgramController("fw.bin", [](int32_t, uint32_t, uint32_t, int32_t) {}),
              kTavrelGeneralFailure);
    Fake().startProgramResult = true;
    std::vector<std::string> seen;
    ASSERT_EQ(board->StartProgramController("fw.bin",
                                            [&](int32_t type, uint32_t current, uint32_t total, int32_t error) {
                                                seen.push_back(std::to_string(type) + ":" + std::to_string(current) +
                                                               "/" + std::to_string(total) + ":" +
                                                               std::to_string(error));
                                            }),
              0);
    auto report = Tplx::TplxHbx::ProgressFunction;
    // The context the board gave the library. ProgressFunction finds its way back through it, and
    // it must stay usable even for a report that comes after the final one.
    void* context = Fake().progressContext;
    // The first report is passed on even at 0 percent, and the identical second one is dropped.
    // The step from 0 to 1 of 100 is just large enough, and 5 of 0 counts as a fall from 1 percent
    // back to nothing, so it is heard as well. The report of type 1 is the last to be delivered,
    // with its error 8 unmapped.
    report(context, 2, 0, 100, ESuccess);
    report(context, 2, 0, 100, ESuccess);
    report(context, 2, 1, 100, ESuccess);
    report(context, 2, 5, 0, ESuccess);  // no total: counts as no progress, never NaN
    report(context, 2, 50, 100, ESuccess);
    report(context, 1, 100, 100, static_cast<EError>(8));
    report(context, 2, 100, 100, ESuccess);  // after the final report: nobody listens
    EXPECT_EQ(seen, (std::vector<std::string>{"2:0/100:0", "2:1/100:0", "2:5/0:0", "2:50/100:0", "1:100/100:8"}));
}

TEST_F(BoardTest, ResetPulseAndQueueGoThroughTheHandle) {
    Shared::HIDUSBProtocol protocol;
    protocol.MutableSettings().targetIndex = 2;
    auto board = Board(protocol);
    // Nothing was configured or powered before; a reset pulse needs neither.
    EXPECT_EQ(board->PulseResetPin(50, 1, 0, 300), 0);
    EXPECT_EQ(Fake().CallsOf("Tplx_PulseResetPin"), (Calls{"Tplx_PulseResetPin(2,50,1,0,300)"}));
    IDeviceQueue* queue = board->CreateDeviceQueue();
    ASSERT_NE(queue, nullptr);
    // Asking again returns the same queue, so callers share one per board and must not delete it.
    EXPECT_EQ(board->CreateDeviceQueue(), queue);
    EXPECT_TRUE(board->CancelProgramController());
}

// Found, after the reflash engine had the handle, at a path another program
// has claimed: the module is lost for good and takes nothing more through the
// board (no transfer, no HID mode change, no power-off, no reset pulse), its
// destruction included; the refusal does not call it untouched.
TEST_F(BoardTest, AModuleLostAfterTheEngineHadTheHandleTakesNothingMore) {
    Shared::HIDUSBProtocol protocol;
    // Gives the board a place to claim; FollowLentHandle later compares the module's current place
    // with it.
    Fake().moduleLocation = "hid fake-0";
    auto board = Board(protocol);
    ASSERT_EQ(board->SetPower(true, 300), 0);
    IDeviceQueue* queue = board->CreateDeviceQueue();
    ASSERT_NE(queue, nullptr);
    // Made while the module is still there, so that the refusal is tested on Execute itself and
    // not on making the packet.
    DevicePacket* packet = queue->CreatePacket();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(board->FollowLentHandle(), 0) << "the module is still where the board claimed it";
    EXPECT_EQ(board->ModuleRefused(), 0);
    Fake().moduleLocation = "hid fake-0-moved-1";
    // The fake writes the location text even with a non-zero result, which is how the refusal
    // message can name the new path.
    Fake().moduleLocationResult = 512;
    EXPECT_EQ(board->FollowLentHandle(), kTavrelModuleInUse);
    EXPECT_EQ(board->ModuleRefusal(),
              "The module is in use by another process (the device hid fake-0-moved-1 is claimed by another "
              "program); what was written to it before stays written, and nothing more is sent to it. Try again "
              "when that process has ended.");
    // From here on the log shows what is still sent after the loss, the destructor included.
    Fake().calls.clear();
    EXPECT_EQ(queue->Execute(packet), kTavrelModuleInUse);
    EXPECT_EQ(board->PulseResetPin(50, 1, 0, 300), kTavrelModuleInUse);
    EXPECT_EQ(board->SetPower(false, 300), kTavrelModuleInUse);
    // The refusal sticks: asking again does not clear it.
    EXPECT_EQ(board->FollowLentHandle(), kTavrelModuleInUse);
    // The packet goes back through its queue while the board is still alive.
    queue->DeletePacket(packet);
    board.reset();
    // These are prefixes, so one entry covers a family: Tplx_Config stands for the configuration
    // calls of each protocol, and Tplx_Write for register writes.
    for (const char* call : {"Tplx_RmiTransactionExecute", "Tplx_PulseResetPin", "Tplx_SetTargetOption",
                             "Tplx_PowerOff", "Tplx_Deconfig", "Tplx_Write", "Tplx_Read", "Tplx_Config"}) {
        EXPECT_EQ(Fake().CallsOf(call), Calls{}) << call;
    }
    // Freeing the handle is still allowed and must happen exactly once, since it is a release on
    // this side and not a command to the module.
    EXPECT_EQ(Fake().Count("Tplx_Destroy"), 1u);
}

}  // namespace
