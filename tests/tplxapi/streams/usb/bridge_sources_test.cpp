// The USB backend seen by the driver lookup and the controller manager.
#include "tplxapi/streams/usb/bridge_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tplxapi/streams/usb/fake_backend.h"
#include "tplxapi/streams/usb/backend_binding.h"
#include "tplxapi/streams/usb/winusb_stream.h"

namespace bridge_sources_test {

// MakeFakeBackend takes no arguments, so the state a test scripts reaches the backends through
// this global.
std::shared_ptr<fakeusb::FakeBackend::Shared> g_shared;

// Every backend made here is a new object over the same Shared, so whichever one the code under
// test creates sees the devices the test plugged.
std::unique_ptr<platform::UsbBackend> MakeFakeBackend() {
    return std::make_unique<fakeusb::FakeBackend>(g_shared);
}

platform::UsbDeviceInfo Bridge(const std::string& location, std::optional<std::string> serial) {
    platform::UsbDeviceInfo info;
    info.path = "fake:" + location;
    info.vendorId = 0x1209;
    info.productId = 0x00a2;
    info.serialNumber = std::move(serial);
    return info;
}

// The vector has no lock and the test reads it right after Play, so this relies on events reaching
// the sink before the watcher call returns.
struct Sink final : IHotplugSink {
    std::vector<std::string> events;
    void OnDeviceEvent(int32_t event, const TplxGuid&, const std::string& name) override {
        events.push_back((event == eDeviceArrival ? "arrival " : "removal ") + name);
    }
};

class UsbBridgeSourcesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_shared = std::make_shared<fakeusb::FakeBackend::Shared>();
        // SetMaker hands back the maker it replaces. TearDown restores that one before it drops
        // g_shared, so no later lookup builds a fake backend over a null state.
        previous_ = UsbBackendBinding::Instance().SetMaker(UsbBackendMaker{&MakeFakeBackend, nullptr});
    }
    void TearDown() override {
        UsbBackendBinding::Instance().SetMaker(previous_);
        g_shared.reset();
    }
    void Plug(const platform::UsbDeviceInfo& info) {
        auto state = std::make_shared<fakeusb::DeviceState>();
        state->info = info;
        std::lock_guard lock(g_shared->mutex);
        g_shared->devices.push_back(state);
    }
    void Play(platform::UsbHotplugEvent event, const platform::UsbDeviceInfo& info) {
        platform::UsbHotplugCallback watcher;
        {
            // The watcher is copied under the lock and called after it is released. Enumerate,
            // Open and Watch::Stop lock the same non-recursive mutex, so a watcher that led to one
            // of them would deadlock otherwise.
            std::lock_guard lock(g_shared->mutex);
            watcher = g_shared->watcher;
        }
        ASSERT_TRUE(watcher);
        watcher(event, info);
    }

    UsbBackendMaker previous_;
    const TplxGuid guid_ = CTplxOverWinUsb::kInterfaceGuid;
    const std::string prefix_ = "usb#vid_1209&pid_00a2#";
    const std::string suffix_ = "#{60332741-382b-467d-a0af-673ff28ea136}";
};

TEST_F(UsbBridgeSourcesTest, PresentBridgesForTheLookup) {
    Plug(Bridge("1-1", "1234"));
    Plug(Bridge("1-2", std::nullopt));
    UsbBridgeDeviceSource source(guid_);
    const auto present = source.PresentDevices(guid_);
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(present[0].serialNumber, "1234");
    EXPECT_EQ(present[0].productId, 0x00a2);
    // The lookup keeps a bridge without a serial number and gives it an empty one, while the
    // hotplug source below leaves such a bridge out.
    EXPECT_EQ(present[1].serialNumber, "");
    // Another interface class has none of them.
    TplxGuid other = guid_;
    // Flipping one bit gives a GUID that differs in data1 alone, so a match on the remaining
    // fields is not enough.
    other.data1 ^= 1;
    EXPECT_TRUE(source.PresentDevices(other).empty());
}

TEST_F(UsbBridgeSourcesTest, RemovalCarriesThePathItsArrivalHad) {
    Plug(Bridge("1-1", "1234"));
    // WatchHotplug reads this flag at the moment of the call, so it must be set before Start;
    // otherwise no watcher is stored and Play fails.
    g_shared->watching = true;
    UsbHotplugSource source(guid_);
    Sink sink;
    ASSERT_TRUE(source.Start(&sink));
    // Present before the watch: its removal, knowing only the backend path, is named too.
    platform::UsbDeviceInfo gone;
    gone.path = "fake:1-1";
    Play(platform::UsbHotplugEvent::kRemoval, gone);
    Play(platform::UsbHotplugEvent::kArrival, Bridge("2-1", "5678"));
    // This bridge was not plugged when the source started, so its name can only come from the
    // arrival played just before.
    gone.path = "fake:2-1";
    Play(platform::UsbHotplugEvent::kRemoval, gone);
    // A bridge without a serial number cannot be opened by one: not reported.
    Play(platform::UsbHotplugEvent::kArrival, Bridge("3-1", std::nullopt));
    // Four events were played and three are expected, in the order played.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"removal " + prefix_ + "1234" + suffix_,
                                                     "arrival " + prefix_ + "5678" + suffix_,
                                                     "removal " + prefix_ + "5678" + suffix_}));
    // Stop comes before the lock below, because ending the fake watch takes that same mutex.
    source.Stop();
    std::lock_guard lock(g_shared->mutex);
    EXPECT_FALSE(g_shared->watcher);
}

TEST_F(UsbBridgeSourcesTest, StartsWithoutAWatchWhenTheBackendCannotWatch) {
    UsbHotplugSource source(guid_);
    Sink sink;
    // The watching flag is still false here, so WatchHotplug returns null with kNotSupported, and
    // Start has to succeed all the same.
    EXPECT_TRUE(source.Start(&sink));
    source.Stop();
}

}  // namespace
