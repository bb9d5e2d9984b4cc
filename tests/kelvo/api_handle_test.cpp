// The HID library's controller handle against the bench's HID touch devices:
// binding and identity, power, registers, attention, target options, the
// device swap and the handle's transactions.

#include "kelvo/api_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_test_bench.h"
#include "kelvo/rmi/device_factory.h"
#include "kelvo/rmi/device.h"
#include "kelvo/rmi/spb_device.h"
#include "kelvo/rmi/target_type.h"

namespace api_handle_test {

using kelvotest::ApiBench;
using orvane::test::VbenchHid;
using orvane::test::VbenchScenario;

// In milliseconds. Several tests of refused or missing devices pass 200 or 300 instead, because
// such a call can last its whole time-out.
constexpr uint32_t kTimeoutMs = 2000;
constexpr uint16_t kDeviceControl = 0x0016;  // F01 control of the bench's default table
// Read as six bytes; the tests expect the last one, the function number, to be 0x01.
constexpr uint16_t kPdtEntry = 0x00E9;       // the first Page Description Table entry

// Clears the default bridges so that only the given HID devices exist. A device's place in the
// vector is its number in bench commands such as "hid-unplug 1" and also ends its serial number:
// "0100" for the first, "0101" for the second.
VbenchScenario HidScenario(std::vector<VbenchHid> devices) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = std::move(devices);
    return scenario;
}

// A module with the bench's default vendor id, which the handle creation accepts; a test that
// wants a foreign device overwrites it. The line starts released because the attention tests count
// reports from there: a pending interrupt would alter their expected levels.
VbenchHid Device(const char* product, uint16_t productId = 0x0001, const char* bus = "usb") {
    VbenchHid hid;
    hid.product = product;
    hid.product_id = productId;
    hid.bus = bus;
    orvane::test::VbenchModule module;
    module.reset_interrupt = false;  // no attention pending from power-up
    hid.module = module;
    return hid;
}

// What the line callback saw.
struct LineEvents {
    // Guards levels, since reports can come from the attention thread while the test thread reads.
    std::mutex mutex;
    std::vector<bool> levels;

    // Static so that it fits a plain function pointer; the context must therefore be the
    // LineEvents given to SetLineCallback. Each report is expected to be a plain level change,
    // with no line name, no error and no text.
    static void Callback(void* context, const char* line, bool level, EError code, const char* text) {
        auto* self = static_cast<LineEvents*>(context);
        EXPECT_EQ(line, nullptr);
        EXPECT_EQ(code, ESuccess);
        EXPECT_EQ(text, nullptr);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->levels.push_back(level);
    }
    // Returns a copy made under the lock, so the caller can compare it while further reports
    // arrive.
    std::vector<bool> Levels() {
        std::lock_guard<std::mutex> lock(mutex);
        return levels;
    }
};

// The bench does have a device here, but its vendor id is foreign, so creation must behave as if
// there were none.
TEST(ApiHandleNoDeviceTest, CreationWithoutDevices) {
    ApiBench bench;
    VbenchHid foreign = Device("Foreign");
    foreign.vendor_id = 0x045E;
    ASSERT_TRUE(bench.Start(HidScenario({foreign}))) << bench.bench().error();
    EXPECT_EQ(kelvo::CreateHandleOnFirstDevice(), nullptr);
    // A marker that is never dereferenced. Being non-null, it shows whether a failed creation
    // wrote to the out handle.
    CTplxApi* handle = reinterpret_cast<CTplxApi*>(0x10);
    EXPECT_EQ(kelvo::CreateHandleByTplxType(1, &handle), EErrorInvalidHandle);
    EXPECT_EQ(handle, reinterpret_cast<CTplxApi*>(0x10));  // untouched
    // Type 2 is refused for the type itself, while type 1 above is accepted as a type and fails
    // for want of a device.
    EXPECT_EQ(kelvo::CreateHandleByTplxType(2, &handle), EErrorConnectionTypeUnknown);

    // The class's own constructor stays unbound and refuses every device call.
    CTplxApi unbound;
    EXPECT_FALSE(unbound.IsBound());
    uint8_t byte = 0;
    uint32_t count = 0;
    EXPECT_EQ(unbound.PowerOn(kTimeoutMs), EErrorInvalidHandle);
    EXPECT_EQ(unbound.ReadRegister(kDeviceControl, &byte, 1, &count, kTimeoutMs), EErrorInvalidHandle);
    EXPECT_EQ(unbound.WriteRegister(kDeviceControl, &byte, 1, &count, kTimeoutMs), EErrorInvalidHandle);
    EXPECT_EQ(unbound.SetTargetOption(2, 0, kTimeoutMs), EErrorInvalidHandle);
    EXPECT_EQ(unbound.ConfigHidOverI2C(eAttentionLow, kTimeoutMs), EErrorInvalidHandle);
    EXPECT_EQ(unbound.PulseResetPin(10, ePulseLevelLow), EErrorInvalidHandle);
    // Preset text, so the check after the refused call shows that the buffer was left alone.
    char name[8] = "guard";
    EXPECT_EQ(unbound.GetDriverInfo(name, sizeof name, nullptr, nullptr), EErrorInvalidHandle);
    EXPECT_STREQ(name, "guard");
    EXPECT_EQ(unbound.RmiTransactionNew(), nullptr);
    // The exception among the device calls: powering off succeeds even when unbound, so cleanup
    // code can call it without a check.
    EXPECT_EQ(unbound.PowerOff(), ESuccess);
}

// The serial text is the maker's vendor id in decimal followed by "01" and the device's two-digit
// place. With 0x1209, which is 4617, the second device would be "46170101".
TEST(ApiHandleCreationTest, BySerialNumberAndDescriptor) {
    ApiBench bench;
    ASSERT_TRUE(bench.Start(HidScenario({Device("First"), Device("Second", 0x0002)})))
        << bench.bench().error();
    const std::string base = std::to_string(kelvo::MakerVendorId());

    CTplxApi* handle = reinterpret_cast<CTplxApi*>(0x10);
    EXPECT_EQ(kelvo::CreateHandleBySerialNumber(nullptr, &handle), EErrorInvalidParameter);
    // Unlike creation by type, which leaves the out handle untouched, a failed creation by serial
    // number sets it to null.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(kelvo::CreateHandleBySerialNumber("0", nullptr), EErrorInvalidParameter);
    // Exact text only: a leading zero is another serial number.
    EXPECT_EQ(kelvo::CreateHandleBySerialNumber(("0" + base + "0101").c_str(), &handle), EErrorNoUsb);
    EXPECT_EQ(handle, nullptr);
    ASSERT_EQ(kelvo::CreateHandleBySerialNumber((base + "0101").c_str(), &handle), ESuccess);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(handle->Identity().info, "Second");
    // The identity stores the serial number as a number, while the lookup above compares text, so
    // a leading zero matters only there.
    EXPECT_EQ(handle->Identity().serialNumber, std::stoul(base + "0101"));
    // The caller owns a created handle and deletes it.
    delete handle;

    // The type is already a valid 1, so the missing serial text is the only reason for the first
    // refusal.
    TplxControllerDescriptor record{};
    record.ConnectionType = 1;
    EXPECT_EQ(kelvo::CreateHandleByDescriptor(&record, &handle), EErrorInvalidParameter);  // no serial text
    EXPECT_EQ(kelvo::CreateHandleByDescriptor(nullptr, &handle), EErrorInvalidParameter);
    // The record holds a bare pointer into this string, so the string must outlive the calls that
    // use the record.
    std::string serial = base + "0100";
    record.SerialNumber = serial.data();
    // Now the serial number is good and only the type is wrong; setting it back to 1 makes the
    // same record work.
    record.ConnectionType = 2;
    EXPECT_EQ(kelvo::CreateHandleByDescriptor(&record, &handle), EErrorConnectionTypeUnknown);
    record.ConnectionType = 1;
    ASSERT_EQ(kelvo::CreateHandleByDescriptor(&record, &handle), ESuccess);
    EXPECT_STREQ(handle->Identity().info, "First");
    delete handle;
}

// Gives each test one USB module and an unpowered handle bound to it. Tests power the handle
// themselves, because several check what happens before that or when it fails.
class ApiHandleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VbenchHid hid = Device("Vbench HID touch screen with a rather long product name");
        ASSERT_TRUE(bench_.Start(HidScenario({hid}))) << bench_.bench().error();
        handle_ = kelvo::CreateHandleOnFirstDevice();
        ASSERT_NE(handle_, nullptr);
    }
    // GoogleTest runs this even after a failed SetUp; handle_ is then still null and the delete
    // does nothing. The bench is a member and so outlives the handle.
    void TearDown() override { delete handle_; }

    ApiBench bench_;
    CTplxApi* handle_ = nullptr;
};

// No PowerOn is needed: the identity is complete once the handle exists. The 55-character product
// name must come through uncut.
TEST_F(ApiHandleTest, IdentityComesFromTheEnumeration) {
    const tIdentify& identity = handle_->Identity();
    EXPECT_EQ(identity.bridgeType, 0xFFFF);
    EXPECT_EQ(identity.firmwareMajor, 99u);
    EXPECT_EQ(identity.firmwareMinor, 99u);
    EXPECT_EQ(identity.protocolMajor, 1u);
    EXPECT_EQ(identity.protocolMinor, 16u);
    EXPECT_STREQ(identity.info, "Vbench HID touch screen with a rather long product name");
    EXPECT_EQ(identity.boardRevision, 0u);
    EXPECT_EQ(identity.serialNumber, std::stoul(std::to_string(kelvo::MakerVendorId()) + "0100"));
    EXPECT_EQ(identity.firmwareBuild, 0u);

    tIdentify copy{};
    // 128 bytes are too few for a tIdentify, and the call must say so instead of copying a part.
    EXPECT_EQ(handle_->Identify(&copy, 128), EErrorNotEnoughMem);
    EXPECT_EQ(handle_->Identify(nullptr, sizeof copy), EErrorNullData);
    ASSERT_EQ(handle_->Identify(&copy, sizeof copy), ESuccess);
    EXPECT_EQ(std::memcmp(&copy, &identity, sizeof copy), 0);
}

// Two limits apply. Even a 40-byte buffer receives at most 27 characters, and a smaller one
// receives its size less one for the terminator. The 'G' fill exposes any write beyond that.
TEST_F(ApiHandleTest, DriverInfoCopyIsBounded) {
    const std::string typeName = kelvo::TargetTypeName(kelvo::kTargetRmiCompatible);
    uint32_t major = 0, minor = 0;
    char name[40];
    std::memset(name, 'G', sizeof name);
    ASSERT_EQ(handle_->GetDriverInfo(name, sizeof name, &major, &minor), ESuccess);
    EXPECT_EQ(name, typeName.substr(0, 27));
    EXPECT_EQ(major, 99u);
    EXPECT_EQ(minor, 99u);

    std::memset(name, 'G', sizeof name);
    // Size 5 leaves room for four characters and the NUL at index 4, so index 5 must still hold
    // 'G'. The version pointers may be null.
    ASSERT_EQ(handle_->GetDriverInfo(name, 5, nullptr, nullptr), ESuccess);
    EXPECT_EQ(std::string(name), typeName.substr(0, 4));
    EXPECT_EQ(name[5], 'G');

    std::memset(name, 'G', sizeof name);
    // Size 0 leaves no room even for a terminator, so nothing may be written, yet the call
    // succeeds.
    ASSERT_EQ(handle_->GetDriverInfo(name, 0, nullptr, nullptr), ESuccess);
    EXPECT_EQ(name[0], 'G');
}

// Follows one handle through unpowered, powered and unpowered again. A bound handle without power
// refuses register access with the same code as an unbound one.
TEST_F(ApiHandleTest, RegistersNeedPowerAndPowerOffCloses) {
    uint8_t entry[6] = {};
    uint32_t count = 0;
    EXPECT_EQ(handle_->ReadRegister(kPdtEntry, entry, 6, &count, kTimeoutMs), EErrorInvalidHandle);

    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    EXPECT_TRUE(handle_->Powered());
    ASSERT_EQ(handle_->ReadRegister(kPdtEntry, entry, 6, &count, kTimeoutMs), ESuccess);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(entry[5], 0x01);  // F01

    // Read back into a separate variable, so the match proves that the value went through the
    // module.
    uint8_t value = 0x04;
    ASSERT_EQ(handle_->WriteRegister(kDeviceControl, &value, 1, &count, kTimeoutMs), ESuccess);
    EXPECT_EQ(count, 1u);
    uint8_t back = 0;
    ASSERT_EQ(handle_->ReadRegister(kDeviceControl, &back, 1, &count, kTimeoutMs), ESuccess);
    EXPECT_EQ(back, 0x04);

    EXPECT_EQ(handle_->PowerOff(), ESuccess);
    EXPECT_FALSE(handle_->Powered());
    EXPECT_EQ(handle_->ReadRegister(kDeviceControl, &back, 1, &count, kTimeoutMs), EErrorInvalidHandle);
    EXPECT_EQ(handle_->PowerOff(), ESuccess);  // always 0
}

TEST_F(ApiHandleTest, FailedPowerOnLeavesTheHandleUnpowered) {
    // Refused for the whole time-out.
    ASSERT_TRUE(bench_.Command("hid-fault 0 open-denied"));
    // The fault lasts longer than the 200 ms given, so retrying cannot rescue the call.
    EXPECT_NE(handle_->PowerOn(200), ESuccess);
    EXPECT_FALSE(handle_->Powered());
    // A device swap afterwards must not power the handle on again.
    ASSERT_EQ(handle_->ConfigHidOverI2C(eAttentionLow, kTimeoutMs), ESuccess);
    EXPECT_FALSE(handle_->Powered());
    // Asks the bench and not the handle: the device was not opened, neither by the refused PowerOn
    // nor by the swap.
    EXPECT_EQ(bench_.HidState()["opens"], "0");
    // With the fault gone the same handle powers on, so the earlier failure left nothing behind
    // that blocks it.
    ASSERT_TRUE(bench_.Command("hid-fault 0 none"));
    EXPECT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// All on an unpowered handle. Setting a mode reports at once when the line's present level matches
// it: the released line counts as high, so eAttentionHigh and eAttentionHighLow report true, while
// eAttentionLow and eAttentionNone stay silent.
TEST_F(ApiHandleTest, ConfigurationReportsTheAttentionLevelAtOnce) {
    LineEvents events;
    handle_->SetLineCallback(&LineEvents::Callback, &events);
    // Released line, mode high: reported at once as level true.
    EXPECT_EQ(handle_->ConfigAttention(eAttentionHigh), ESuccess);
    EXPECT_EQ(events.Levels(), std::vector<bool>{true});
    // Mode low: nothing until the line is asserted.
    EXPECT_EQ(handle_->ConfigAttention(eAttentionLow), ESuccess);
    EXPECT_EQ(events.Levels(), std::vector<bool>{true});
    EXPECT_EQ(handle_->ConfigAttention(eAttentionNone), ESuccess);
    EXPECT_EQ(handle_->ConfigAttention(eAttentionHighLow), ESuccess);
    // One report from eAttentionHigh and one from eAttentionHighLow; the two modes set between
    // them added none.
    EXPECT_EQ(events.Levels(), (std::vector<bool>{true, true}));
    EXPECT_EQ(handle_->AttentionMode(), eAttentionHighLow);
}

// The callback and the mode are set before PowerOn so that no report can be missed. Mode low is
// silent on a released line, so the first level seen must come from the assert command.
TEST_F(ApiHandleTest, AssertedAttentionReachesTheLineCallback) {
    LineEvents events;
    handle_->SetLineCallback(&LineEvents::Callback, &events);
    ASSERT_EQ(handle_->ConfigAttention(eAttentionLow), ESuccess);
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    ASSERT_TRUE(bench_.Command("attn hid:0 assert"));
    // The report arrives from another thread some time after the command returns, hence the
    // polling.
    ASSERT_TRUE(kelvotest::Eventually([&] { return !events.Levels().empty(); }));
    EXPECT_EQ(events.Levels().front(), false);  // asserted, mode low
    EXPECT_EQ(handle_->AttentionState(), 1u);

    // Cleared callback: nothing more arrives after the change returns.
    handle_->SetLineCallback(nullptr, nullptr);
    // Taken only after the callback was cleared, when the number can no longer grow.
    const size_t seen = events.Levels().size();
    ASSERT_TRUE(bench_.Command("attn hid:0 clear"));
    // Waiting until the handle itself has seen the line released gives the comparison its meaning:
    // the change was noticed and still not reported.
    ASSERT_TRUE(kelvotest::Eventually([&] { return handle_->AttentionState() == 0; }));
    EXPECT_EQ(events.Levels().size(), seen);
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// Swaps callbacks while attention changes on another thread, to show that once SetLineCallback
// returns, the former callback is no longer called. Callers rely on that to free the context they
// passed.
TEST_F(ApiHandleTest, CallbackChangesWhileAttentionToggles) {
    ASSERT_EQ(handle_->ConfigAttention(eAttentionHighLow), ESuccess);
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    // Declared before the thread and alive until the test ends, as both serve as callback
    // contexts.
    LineEvents first, second;
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
            bench_.bench().Control("attn hid:0 assert");
            bench_.bench().Control("attn hid:0 clear");
        }
    });
    // Odd rounds report to first and even ones to second, so each swap really changes the context.
    for (int i = 0; i < 200; ++i) {
        handle_->SetLineCallback(&LineEvents::Callback, (i % 2) ? &first : &second);
        // The configuration call reports on this thread while the attention thread may report too.
        handle_->ConfigAttention(eAttentionHighLow);
    }
    // Both counts are taken after this returns and must then stay as they are.
    handle_->SetLineCallback(nullptr, nullptr);
    const size_t firstSeen = first.Levels().size();
    const size_t secondSeen = second.Levels().size();
    // Set only after the counts are taken, so the line may still be toggling at that moment and a
    // late report would raise one of them.
    stop = true;
    toggler.join();
    // Gives a report still under way time to land before the counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(first.Levels().size(), firstSeen);
    EXPECT_EQ(second.Levels().size(), secondSeen);
    // Without a single report the unchanged counts would prove nothing.
    EXPECT_GT(firstSeen + secondSeen, 0u);
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

TEST_F(ApiHandleTest, HidModeOptions) {
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    // Option numbers 3 and 0 are refused even though the handle is powered, so the error concerns
    // the option and not the state.
    EXPECT_EQ(handle_->SetTargetOption(3, 0, kTimeoutMs), EErrorInvalidParameter);
    EXPECT_EQ(handle_->SetTargetOption(0, 0, kTimeoutMs), EErrorInvalidParameter);

    ASSERT_EQ(handle_->SetTargetOption(CTplxApi::kOptionHidMode, 1, kTimeoutMs), ESuccess);
    // Read from the bench, so it shows what reached the device and not what the handle remembers.
    EXPECT_EQ(bench_.HidState()["mode"], "1");
    // Mode 0 opens the finger and pen collections.
    ASSERT_EQ(handle_->RawInput().Count(), 2u);
    ASSERT_EQ(handle_->SetTargetOption(CTplxApi::kOptionHidMode, 0, kTimeoutMs), ESuccess);
    EXPECT_EQ(bench_.HidState()["mode"], "0");
    for (uint16_t key : {uint16_t{4}, uint16_t{2}}) {
        // ASSERT and not EXPECT, because the next line dereferences the result.
        ASSERT_NE(handle_->RawInput().Device(key), nullptr) << key;
        EXPECT_TRUE(handle_->RawInput().Device(key)->IsOpen()) << key;
    }
    // Any other mode closes them again.
    ASSERT_EQ(handle_->SetTargetOption(CTplxApi::kOptionHidMode, 1, kTimeoutMs), ESuccess);
    EXPECT_FALSE(handle_->RawInput().Device(4)->IsOpen());

    // A refused first mode set is repaired by the read-back.
    ASSERT_TRUE(bench_.Command("hid-refuse-mode 0"));
    // Goes from mode 1 to mode 2, so the state checked next can only come from the repaired set.
    ASSERT_EQ(handle_->SetTargetOption(CTplxApi::kOptionHidMode, 2, kTimeoutMs), ESuccess);
    EXPECT_EQ(bench_.HidState()["mode"], "2");
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// The option's value is the HID mode to set once the device is open again: reopening with 1 leaves
// the bench at mode "1". The register read at the end shows that the handle works without another
// PowerOn.
TEST_F(ApiHandleTest, ReopenFindsTheSameDevice) {
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    const std::string path = handle_->Record()->devicePath;
    ASSERT_EQ(handle_->SetTargetOption(CTplxApi::kOptionReopen, 1, kTimeoutMs), ESuccess);
    EXPECT_EQ(handle_->Record()->devicePath, path);
    EXPECT_EQ(bench_.HidState()["mode"], "1");
    uint8_t entry[6] = {};
    uint32_t count = 0;
    EXPECT_EQ(handle_->ReadRegister(kPdtEntry, entry, 6, &count, kTimeoutMs), ESuccess);
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// Nothing is left to match, so the reopen reports a missing host. PowerOff must still succeed on a
// handle whose device is gone.
TEST_F(ApiHandleTest, ReopenWithNoDeviceLeftGivesHostNotFound) {
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    ASSERT_TRUE(bench_.Command("hid-unplug 0"));
    EXPECT_EQ(handle_->SetTargetOption(CTplxApi::kOptionReopen, 0, kTimeoutMs), EErrorHostNotFound);
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// The call succeeds but has no effect, as a module offers no reset pin to drive.
// ApiHandleBridgeLiteTest shows the same call counted on an adapter.
TEST_F(ApiHandleTest, PulseResetPinOnAModuleSendsNothing) {
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    EXPECT_EQ(handle_->PulseResetPin(10, ePulseLevelHigh), ESuccess);
    EXPECT_EQ(bench_.HidState()["external_resets"], "0");
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// ConfigHidOverI2C replaces the device object under a live handle. A transaction made earlier must
// follow the handle to the new device and not keep a pointer to the old one.
TEST_F(ApiHandleTest, DeviceSwapKeepsQueuedTransactionsWorking) {
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    ITplxRmiTransaction* transaction = handle_->RmiTransactionNew(kTimeoutMs);
    ASSERT_NE(transaction, nullptr);
    // The queued read stores this address and fills it only in Execute, so the array must outlive
    // the transaction.
    uint8_t entry[6] = {};
    ASSERT_EQ(transaction->Read2(entry, 6, kPdtEntry, 0), ESuccess);
    // Kept for comparing addresses only; after the swap it must not be dereferenced.
    kelvo::IRMIDevice* before = handle_->DeviceForTesting();

    LineEvents events;
    // Set before the swap because configuring eAttentionHigh on the released line reports true
    // during the call itself.
    handle_->SetLineCallback(&LineEvents::Callback, &events);
    ASSERT_EQ(handle_->ConfigHidOverI2C(eAttentionHigh, kTimeoutMs), ESuccess);
    EXPECT_NE(handle_->DeviceForTesting(), before);
    EXPECT_NE(dynamic_cast<kelvo::CSpbDevice*>(handle_->DeviceForTesting()), nullptr);
    // The swap carries the power state over: powered stays powered here, while after a failed
    // PowerOn unpowered stays unpowered.
    EXPECT_TRUE(handle_->Powered());
    EXPECT_EQ(handle_->Record()->targetType, kelvo::kTargetRmiCompatible);  // the record keeps its type
    EXPECT_EQ(events.Levels(), std::vector<bool>{true});

    // The old device is gone; the transaction runs on the new one (whose SPB
    // reports the USB module does not speak, so only the outcome's safety counts).
    transaction->Execute();
    handle_->RmiTransactionDelete(transaction);
    EXPECT_EQ(handle_->TransactionCount(), 0u);
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// The handle owns its transactions: RmiTransactionDelete frees only those it finds among its own,
// and the rest go when the handle is deleted.
TEST_F(ApiHandleTest, TransactionsBelongToTheirHandle) {
    ITplxRmiTransaction* first = handle_->RmiTransactionNew();
    ITplxRmiTransaction* second = handle_->RmiTransactionNew(500);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(handle_->TransactionCount(), 2u);

    // Another handle's transaction and a stale pointer are ignored.
    CTplxApi other(nullptr);
    // The other handle does not know this transaction, so it must neither free it nor change the
    // count.
    other.RmiTransactionDelete(first);
    EXPECT_EQ(handle_->TransactionCount(), 2u);
    handle_->RmiTransactionDelete(first);
    // The pointer is stale by now, so the handle can only look for its address among its
    // transactions and must not follow it.
    handle_->RmiTransactionDelete(first);
    handle_->RmiTransactionDelete(nullptr);
    EXPECT_EQ(handle_->TransactionCount(), 1u);
    // The second one goes with the handle (the leak check would see it otherwise).
}

// Binds the handle to the second device, on USB, and leaves the I2C module at index 0 as a working
// neighbour that a careless reopen could take by mistake.
class ApiHandleTwoDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first device is on I2C (SPB reports), the second on USB.
        ASSERT_TRUE(bench_.Start(HidScenario({Device("On I2C", 0x0011, "i2c"), Device("On USB", 0x0012)})))
            << bench_.bench().error();
        CTplxApi* handle = nullptr;
        // "0101" selects the device at index 1; creation on the first device could not single it
        // out.
        const std::string serial = std::to_string(kelvo::MakerVendorId()) + "0101";
        ASSERT_EQ(kelvo::CreateHandleBySerialNumber(serial.c_str(), &handle), ESuccess);
        handle_ = handle;
    }
    void TearDown() override { delete handle_; }

    ApiBench bench_;
    CTplxApi* handle_ = nullptr;
};

TEST_F(ApiHandleTwoDevicesTest, ReopenNeverTakesAnotherModule) {
    ASSERT_EQ(handle_->Record()->productId, 0x0012u);
    ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
    // Noted before the unplug, to show later that a failed reopen leaves the record describing the
    // lost module.
    const std::string path = handle_->Record()->devicePath;
    ASSERT_TRUE(bench_.Command("hid-unplug 1"));
    // Sets the neighbour's byte counters to zero, so the final "read=0 written=0" covers just what
    // follows.
    ASSERT_TRUE(bench_.Command("bus-bytes hid:0 reset"));

    // The module is gone: the reopen fails as such and the other module is never touched.
    EXPECT_EQ(handle_->SetTargetOption(CTplxApi::kOptionReopen, 1, 300), EErrorHostNotFound);
    EXPECT_EQ(handle_->Record()->devicePath, path);
    EXPECT_EQ(handle_->Record()->productId, 0x0012u);
    EXPECT_EQ(bench_.HidState(0)["mode"], "0");
    EXPECT_EQ(bench_.HidState(0)["opens"], "0");
    uint8_t entry[6] = {};
    uint32_t count = 0;
    // After the failed reopen the handle has no open device, so the read is refused and does not
    // fall through to the neighbour.
    EXPECT_EQ(handle_->ReadRegister(kPdtEntry, entry, 6, &count, kTimeoutMs), EErrorInvalidHandle);
    EXPECT_EQ(bench_.bench().Control("bus-bytes hid:0"), "ok read=0 written=0");
    EXPECT_EQ(handle_->PowerOff(), ESuccess);
}

// Two modules of one product, each with its serial number string unless told otherwise; the
// second comes back under a new path after each reset, or never.
class ApiHandleReopenTest : public ::testing::Test {
  protected:
    // Called by each test in place of SetUp, since the tests differ in how the second module
    // returns and whether serial numbers exist. Without them the two modules have the same product
    // and ids and differ only in location. The handle is bound to the second and powered.
    void Start(const char* replug, bool serials) {
        VbenchHid sound = Device("Module", 0x0012);
        VbenchHid moving = Device("Module", 0x0012);
        if (serials) {
            sound.serial_number = "SOUND-1";
            moving.serial_number = "MOVING-2";
        }
        moving.extra = std::string("reset_replug = ") + replug + "\n";
        ASSERT_TRUE(bench_.Start(HidScenario({sound, moving}))) << bench_.bench().error();
        const std::string serial = std::to_string(kelvo::MakerVendorId()) + "0101";
        ASSERT_EQ(kelvo::CreateHandleBySerialNumber(serial.c_str(), &handle_), ESuccess);
        ASSERT_EQ(handle_->PowerOn(kTimeoutMs), ESuccess);
        // Cleared last, so the check in TearDown covers all that the test itself does.
        ASSERT_TRUE(bench_.Command("bus-bytes hid:0 reset"));
    }
    // A reset through F01's command register of the bench's default table.
    void ResetModule() {
        // Register 0x0015 lies just below kDeviceControl. The result is not checked, because the
        // module may leave the bus while the write is under way. The handle must be powered, which
        // Start sees to.
        const uint8_t reset = 0x01;
        uint32_t count = 0;
        handle_->WriteRegister(0x0015, &reset, 1, &count, kTimeoutMs);
    }
    void TearDown() override {
        // Null when Start failed before creating the handle; there is then nothing to power off or
        // count.
        if (handle_ != nullptr) {
            EXPECT_EQ(handle_->PowerOff(), ESuccess);
            // The other module was never reached.
            EXPECT_EQ(bench_.bench().Control("bus-bytes hid:0"), "ok read=0 written=0");
        }
        delete handle_;
    }

    ApiBench bench_;
    CTplxApi* handle_ = nullptr;
};

// With a serial number string the module is known by its ids and that string, not by its path.
// After the reset it appears under a path containing "-moved-1", and the reopen must still find
// it.
TEST_F(ApiHandleReopenTest, FollowsItsSerialNumberToTheNewPath) {
    Start("new-location", true);
    const char* identity = nullptr;
    ASSERT_EQ(handle_->GetTargetOption(CTplxApi::kOptionReopen, &identity), ESuccess);
    EXPECT_STREQ(identity, "vid=1209 pid=0012 serial=MOVING-2");
    ResetModule();
    ASSERT_EQ(handle_->SetTargetOption(CTplxApi::kOptionReopen, 1, kTimeoutMs), ESuccess);
    EXPECT_NE(handle_->Record()->devicePath.find("-moved-1"), std::string::npos) << handle_->Record()->devicePath;
    EXPECT_EQ(handle_->Record()->serialNumber, "MOVING-2");
    // Asked again after the reopen: the path has changed, the identity must not.
    ASSERT_EQ(handle_->GetTargetOption(CTplxApi::kOptionReopen, &identity), ESuccess);
    EXPECT_STREQ(identity, "vid=1209 pid=0012 serial=MOVING-2");
    EXPECT_EQ(bench_.HidState(1)["mode"], "1");
    // Reading F01's table entry proves that the new path leads to a working module and is not
    // merely recorded.
    uint8_t entry[6] = {};
    uint32_t count = 0;
    EXPECT_EQ(handle_->ReadRegister(kPdtEntry, entry, 6, &count, kTimeoutMs), ESuccess);
    EXPECT_EQ(entry[5], 0x01);
}

// Without a serial number the identity falls back to the location, here "vhw:hid-1". The reset
// moves the module elsewhere, so nothing matches, and the identical neighbour must not be accepted
// in its place.
TEST_F(ApiHandleReopenTest, WithoutASerialNumberANewPathIsAnotherDevice) {
    Start("new-location", false);
    const char* identity = nullptr;
    ASSERT_EQ(handle_->GetTargetOption(CTplxApi::kOptionReopen, &identity), ESuccess);
    EXPECT_STREQ(identity, "vid=1209 pid=0012 location=vhw:hid-1");
    ResetModule();
    EXPECT_EQ(handle_->SetTargetOption(CTplxApi::kOptionReopen, 1, 300), EErrorHostNotFound);
    EXPECT_EQ(bench_.HidState(0)["opens"], "0");
}

TEST_F(ApiHandleReopenTest, AModuleThatLeftForGoodFailsAsGone) {
    Start("gone", true);
    ResetModule();
    // Started after the reset, so only the reopen is timed.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(handle_->SetTargetOption(CTplxApi::kOptionReopen, 1, 300), EErrorHostNotFound);
    // It was looked for through the whole time-out.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(bench_.HidState(0)["opens"], "0");
}

// The opposite of the module gone for good: a reopen that begins while the module is absent must
// keep looking and succeed once it returns.
TEST_F(ApiHandleReopenTest, AModuleBackWithinTheTimeOutIsOpenedAgain) {
    Start("off", true);
    ASSERT_TRUE(bench_.Command("hid-unplug 1"));
    // Plugs the module back in after 300 ms while the test thread is already inside the reopen,
    // whose 5000 ms limit leaves ample room.
    std::thread plug([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(bench_.Command("hid-plug 1"));
    });
    EXPECT_EQ(handle_->SetTargetOption(CTplxApi::kOptionReopen, 1, 5000), ESuccess);
    // The thread uses the fixture's bench, so it must end before the test does.
    plug.join();
    uint8_t entry[6] = {};
    uint32_t count = 0;
    EXPECT_EQ(handle_->ReadRegister(kPdtEntry, entry, 6, &count, kTimeoutMs), ESuccess);
}

// An adapter of kind "bridge-lite" has a reset pin to drive, so here the pulse must arrive. Finger
// and pen are turned off, which leaves no raw input collections.
TEST(ApiHandleBridgeLiteTest, PulseResetPinReachesTheAdapter) {
    ApiBench bench;
    VbenchHid lite = Device("Lite");
    lite.kind = "bridge-lite";
    lite.finger = false;
    lite.pen = false;
    ASSERT_TRUE(bench.Start(HidScenario({lite}))) << bench.bench().error();
    CTplxApi* handle = kelvo::CreateHandleOnFirstDevice();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->RawInput().Count(), 0u);
    ASSERT_EQ(handle->PowerOn(kTimeoutMs), ESuccess);
    EXPECT_EQ(handle->PulseResetPin(25, ePulseLevelHigh), ESuccess);
    // One snapshot for the three checks: one reset, level "1" for ePulseLevelHigh, and the
    // duration 25 exactly as passed.
    auto state = bench.HidState();
    EXPECT_EQ(state["external_resets"], "1");
    EXPECT_EQ(state["reset_level"], "1");
    EXPECT_EQ(state["reset_duration"], "25");
    EXPECT_EQ(handle->PowerOff(), ESuccess);
    delete handle;
}

}  // namespace
