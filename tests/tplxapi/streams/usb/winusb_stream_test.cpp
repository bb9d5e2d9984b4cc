// The WinUSB stream against a USB backend in the test process.
#include "tplxapi/streams/usb/winusb_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include "tests/tplxapi/streams/usb/fake_backend.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/controller_manager.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/usb/backend_binding.h"
#include "tplxapi/streams/usb/winusb_dispatcher.h"
#include "tplxapi/streams/usb/winusb_registration.h"

namespace winusb_stream_test {

using namespace std::chrono_literals;
using fakeusb::DeviceState;

// Test state that the backends share, set anew for each test; MakeFakeBackend has no parameter
// through which it could be passed.
std::shared_ptr<fakeusb::FakeBackend::Shared> g_shared;

std::unique_ptr<platform::UsbBackend> MakeFakeBackend() {
    return std::make_unique<fakeusb::FakeBackend>(g_shared);
}
// Covers every product of the vendor that AddDevice uses. The fake Enumerate does not filter by
// it.
std::vector<platform::UsbDeviceId> FakeIds() {
    return {platform::UsbDeviceId{0x1209, platform::UsbDeviceId::kAnyProduct}};
}

// Polls on the calling thread, checking before the first sleep, so a condition that already holds
// costs no time. The condition has to take whatever locks its data needs.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Lines a notification callback received, and the threads it ran on.
struct Received {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<uint32_t> lengths;
    std::vector<std::thread::id> threads;
    std::function<void()> hook;  // runs inside the callback

    static void Callback(void* context, const char* text, uint32_t length) {
        auto* self = static_cast<Received*>(context);
        {
            std::lock_guard lock(self->mutex);
            // The text is copied as a NUL-terminated string and the length is kept beside it, so a
            // test can check that the two agree.
            self->lines.emplace_back(text);
            self->lengths.push_back(length);
            self->threads.push_back(std::this_thread::get_id());
        }
        // Runs after the lock is released, so a hook that calls back into the stream does not hold
        // up Lines or Count on the test thread. The hook itself is not guarded and must be set
        // before the notification is.
        if (self->hook) self->hook();
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex);
        return lines;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return lines.size();
    }
};

class WinUsbStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Created before the registration, so that a backend made from then on finds its state.
        g_shared = std::make_shared<fakeusb::FakeBackend::Shared>();
        RegisterWinUsbTransport(UsbBackendMaker{&MakeFakeBackend, &FakeIds});
    }
    void TearDown() override {
        UnregisterWinUsbTransport();
        // Streams are locals of the test body and already destroyed here, so a use or a
        // registration still counted was left behind by one of them.
        EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);
        EXPECT_EQ(WinUsbEventDispatcher::Instance().RegisteredCount(), 0u);
        g_shared.reset();
    }

    // The serial goes into the USB info only. The identify reply keeps its default of "1234", so a
    // test that needs the two to agree sets identifyReply itself.
    std::shared_ptr<DeviceState> AddDevice(const std::string& serial, const std::string& location) {
        auto state = std::make_shared<DeviceState>();
        state->info.path = "fake:" + location;
        state->info.vendorId = 0x1209;
        state->info.productId = 0x0001;
        state->info.serialNumber = serial;
        std::lock_guard lock(g_shared->mutex);
        g_shared->devices.push_back(state);
        return state;
    }
    // Taken off the list first so that it cannot be opened again, then flagged so that open
    // handles report a disconnect. The two locks are held one after the other, never together. The
    // stream is not told: a test sends the removal with Event.
    void Unplug(const std::shared_ptr<DeviceState>& state) {
        {
            std::lock_guard lock(g_shared->mutex);
            std::erase(g_shared->devices, state);
        }
        {
            std::lock_guard lock(state->mutex);
            state->unplugged = true;
        }
        state->changed.notify_all();
    }
    static std::string PathOf(const std::string& serial) {
        // The vendor and product digits must match what AddDevice sets, 0x1209 and 0x0001, each
        // written as four hex digits.
        return "usb#vid_1209&pid_0001#" + serial + "#{60332741-382b-467d-a0af-673ff28ea136}";
    }
    static void Event(int32_t event, const std::string& path) {
        // Goes straight to the controller manager on the test's thread, without the backend's
        // watch. Tests check the effects as soon as this returns, so they rely on the dispatch
        // being synchronous.
        CTplxControllerManager::Instance().Dispatch(event, CTplxOverWinUsb::kInterfaceGuid, path);
    }
    // A read with no time limit on another thread; ReadWaits tells when it waits at the device.
    static auto ReadWithoutLimit(CTplxOverWinUsb* stream) {
        // The async policy is needed: a deferred task would not start before get(), and ReadWaits
        // would then wait in vain.
        return std::async(std::launch::async, [stream] {
            char buffer[64];
            uint32_t count = 0;
            return stream->Read(buffer, 64, &count, 0xFFFFFFFF);
        });
    }
    static bool ReadWaits(DeviceState& device) {
        return WaitFor([&] {
            std::lock_guard lock(device.mutex);
            // Exactly one, so a test that uses this may have no other bulk read waiting at the
            // device.
            return device.readsInFlight == 1;
        });
    }
    // Writes to the device hang until it is unplugged.
    static void BlockWrites(DeviceState& device) {
        std::lock_guard lock(device.mutex);
        device.blockWrites = true;
    }
    // A stream from the factory, connected to the first bridge.
    std::unique_ptr<CTplxOverWinUsb> Connected() {
        std::unique_ptr<CTplxStreamInterface> made(StreamCreateByTplxType(eTplxConnectionUsb));
        // The cast is tried while made still owns the stream, so a stream of another type is
        // deleted on the early return. Only after it succeeds does ownership move to the derived
        // pointer.
        auto* stream = dynamic_cast<CTplxOverWinUsb*>(made.get());
        EXPECT_NE(stream, nullptr);
        if (!stream) return nullptr;
        made.release();
        std::unique_ptr<CTplxOverWinUsb> owned(stream);
        // An ASSERT cannot be used in a function that returns a value, so after a failed connect
        // the caller still gets the stream, unconnected.
        EXPECT_EQ(owned->Connect(), ESuccess) << owned->GetLastErrorString();
        return owned;
    }
    static size_t LastReadSize(DeviceState& state) {
        std::lock_guard lock(state.mutex);
        // 0 stands for no bulk read so far.
        return state.readSizes.empty() ? 0 : state.readSizes.back();
    }
};

TEST_F(WinUsbStreamTest, ConnectIdentifiesTheBridgeAndDisconnectGivesTheUseBack) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->IsConnected());
    // The identify reply carries id="12", which is read as hexadecimal: 0x12 is 18.
    EXPECT_EQ(stream->GetCachedIdentify()->bridgeType, 18);
    EXPECT_EQ(stream->StreamName(), "1234");
    EXPECT_EQ(stream->DevicePath(), PathOf("1234"));
    EXPECT_EQ(stream->GetStreamCapabilities(), 23u);
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 1u);
    // Connecting again changes nothing, the use count included.
    EXPECT_EQ(stream->Connect(), ESuccess);
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 1u);
    stream->Disconnect();
    EXPECT_FALSE(stream->IsConnected());
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);
    // An explicit Disconnect forgets the bridge. After a removal the path is kept instead, as
    // ADifferentBridgeArrivingDoesNotTakeOverTheStream checks.
    EXPECT_EQ(stream->DevicePath(), "");
}

TEST_F(WinUsbStreamTest, NoBridgeAndFailedOpensAreReportedWithoutLeakingTheUse) {
    CTplxOverWinUsb stream;
    // No device is plugged yet, so the enumeration succeeds with an empty list.
    EXPECT_EQ(stream.Connect(), EErrorNoUsb);
    EXPECT_STREQ(stream.GetLastErrorString(), "Failed to open USB device");

    auto device = AddDevice("77", "1-2");
    // The fake still opens this device, but it has no bulk pipes, so the stream has to give it up
    // again and report the same error as for no bridge.
    device->endpoints = {{fakeusb::kInterrupt, platform::UsbTransferType::kInterrupt, 64}};
    EXPECT_EQ(stream.Connect(), EErrorNoUsb);
    EXPECT_STREQ(stream.GetLastErrorString(), "Failed to open USB device");
    EXPECT_FALSE(stream.IsConnected());

    // Now the open itself fails, with kBusy. Whichever step fails, the use taken for the attempt
    // has to be given back.
    device->refuseOpen = true;
    EXPECT_EQ(stream.Connect(), EErrorNoUsb);
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);

    // A missing USB library has an error code of its own, so a caller can tell it from a missing
    // bridge.
    g_shared->noLibrary = true;
    EXPECT_EQ(stream.Connect(), EErrorStreamLibrary);
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);
}

TEST_F(WinUsbStreamTest, ReadsWholePacketsOnly) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    char buffer[200];
    uint32_t count = 0;

    device->Push("hello");
    EXPECT_EQ(stream->Read(buffer, 100, &count, 1000), ESuccess);
    // 100 bytes hold one whole packet of 64, so 64 is what the device is asked for, not 100.
    EXPECT_EQ(LastReadSize(*device), 64u);
    EXPECT_EQ(std::string(buffer, count), "hello");

    // 10 bytes have no room for even one packet of 64, so the read is refused with an error
    // instead of being shortened to nothing.
    EXPECT_EQ(stream->Read(buffer, 10, &count, 1000), EErrorUsbReadFailed);
    EXPECT_STREQ(stream->GetLastErrorString(),
                 "You have to read multiples of m_nBulkPayLoad from the read BulkEndPoint");

    // Zero-length packets are no answer: the read goes on to the data.
    device->Push("");
    device->Push("");
    device->Push("");
    device->Push("data");
    EXPECT_EQ(stream->Read(buffer, 64, &count, 1000), ESuccess);
    EXPECT_EQ(std::string(buffer, count), "data");
    // One that completes when the time is used up gives 6 without a new text.
    device->zeroLengthDelayMs = 40;
    // Ten empty packets of 40 ms each would take 400 ms against a limit of 100, so the time runs
    // out while empty packets are still coming, at about the third, and not in a wait on an empty
    // queue.
    for (int i = 0; i < 10; ++i) device->Push("");
    EXPECT_EQ(stream->Read(buffer, 64, &count, 100), EErrorReadTimeout);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(stream->GetLastErrorString(),
                 "You have to read multiples of m_nBulkPayLoad from the read BulkEndPoint");
    device->zeroLengthDelayMs = 0;
    {
        std::lock_guard lock(device->mutex);
        // Empty packets are left over from the read before. They are removed so that the next read
        // waits at an empty queue and times out there, which does set a new error text.
        device->bulkIn.clear();
    }

    // 128 is two whole packets, so the length is accepted and the time limit alone ends the read.
    EXPECT_EQ(stream->Read(buffer, 128, &count, 60), EErrorReadTimeout);
    EXPECT_STREQ(stream->GetLastErrorString(), "Read timed out");
}

TEST_F(WinUsbStreamTest, OldFirmwareReadsOnePacketWhateverTheLength) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    // The fake bridge identifies itself as a newer one, so a changed copy of the cached record is
    // put in its place: type 16 with firmware 2.28 counts as old.
    tIdentify old = *stream->GetCachedIdentify();
    old.bridgeType = 16;
    old.firmwareMajor = 2;
    old.firmwareMinor = 28;
    stream->SetCachedIdentify(&old);
    ASSERT_TRUE(stream->OldFirmware());

    char buffer[256];
    uint32_t count = 0;
    device->Push("0123456789abcdef");
    // 200 bytes would hold three packets of 64, yet old firmware is asked for one.
    EXPECT_EQ(stream->Read(buffer, 200, &count, 1000), ESuccess);
    EXPECT_EQ(LastReadSize(*device), 64u);
    // A buffer smaller than a packet gets what fits; the rest comes next.
    device->Push("0123456789abcdef");
    // The device is asked for 64 and hands over all 16 bytes, so the 6 that do not fit the
    // caller's 10 are kept by the stream and not by the fake. The next read returns them as
    // "abcdef".
    EXPECT_EQ(stream->Read(buffer, 10, &count, 1000), ESuccess);
    EXPECT_EQ(LastReadSize(*device), 64u);
    EXPECT_EQ(std::string(buffer, count), "0123456789");
    EXPECT_EQ(stream->Read(buffer, 10, &count, 1000), ESuccess);
    EXPECT_EQ(std::string(buffer, count), "abcdef");
}

TEST_F(WinUsbStreamTest, ReadAbortFromAnotherThreadEndsAnUnlimitedRead) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    auto reader = ReadWithoutLimit(stream.get());
    // The abort must find the read waiting at the device; sent earlier, it could come before the
    // read had begun and would not test what ends a blocked one.
    ASSERT_TRUE(ReadWaits(*device));
    EXPECT_EQ(stream->SetStreamOption(eOptionReadAbort, uint32_t{0}), ESuccess);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), EErrorUsbReadAborted);
    // The abort was reset: the next read waits for data again.
    char buffer[64];
    uint32_t count = 0;
    // A time-out here, and not another abort, shows that the earlier abort does not stick to the
    // stream.
    EXPECT_EQ(stream->Read(buffer, 64, &count, 50), EErrorReadTimeout);
}

TEST_F(WinUsbStreamTest, LineTerminatorFollowsTheBridge) {
    struct Case {
        uint16_t type;
        uint32_t major, minor;
        char terminator;
    };
    // The first two cases sit on either side of the limit: type 16 ends lines with NUL at 0.19 and
    // with a newline from 0.20. The third has version 0.19 as well but type 18, so the limit does
    // not apply to it.
    for (const Case& c : {Case{16, 0, 19, '\0'}, Case{16, 0, 20, '\n'}, Case{18, 0, 19, '\n'}}) {
        auto device = AddDevice("1234", "1-1");
        auto stream = Connected();
        ASSERT_TRUE(stream);
        tIdentify record = *stream->GetCachedIdentify();
        record.bridgeType = c.type;
        record.firmwareMajor = c.major;
        record.firmwareMinor = c.minor;
        stream->SetCachedIdentify(&record);
        {
            std::lock_guard lock(device->mutex);
            device->answer = false;
            // The connect has already written to the device, and those bytes must not be compared
            // with the packet sent below.
            device->written.clear();
        }
        ASSERT_EQ(stream->SendPacket("x", 1000), ESuccess);
        {
            std::lock_guard lock(device->mutex);
            EXPECT_EQ(device->written, std::string("x") + c.terminator) << c.type << " " << c.minor;
        }
        // The next round adds a bridge with the same serial and path, so this one has to leave the
        // list for Connect to open the new one.
        Unplug(device);
    }
}

TEST_F(WinUsbStreamTest, InterruptChunksBecomeLinesOnTheDispatcherThread) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    // Starts at a value that is not expected, so the 0 checked below must have been written by the
    // call.
    uintptr_t state = 99;
    EXPECT_EQ(stream->GetStreamOption(CTplxOverWinUsb::kOptionInterruptState, &state), ESuccess);
    EXPECT_EQ(state, 0u);

    Received received;
    ASSERT_EQ(stream->SetStreamNotification(&Received::Callback, &received), ESuccess);
    // With the notification set, the call returns the same number it stores: 10000 while the
    // interrupt input runs, and 3 after it has failed further down.
    EXPECT_EQ(stream->GetStreamOption(CTplxOverWinUsb::kOptionInterruptState, &state), 10000);
    EXPECT_EQ(state, 10000u);
    // The first chunk completes "ab\n" and leaves "cd" waiting; the second adds "e\n" and
    // completes "cde\n". The lengths 3 and 4 include the newline.
    ASSERT_TRUE(device->Interrupt("ab\ncd"));
    ASSERT_TRUE(device->Interrupt("e\n"));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 2; }));
    EXPECT_EQ(received.Lines(), (std::vector<std::string>{"ab\n", "cde\n"}));
    EXPECT_EQ(received.lengths, (std::vector<uint32_t>{3, 4}));
    EXPECT_NE(received.threads[0], std::this_thread::get_id());

    // Pushed texts take the same way.
    EXPECT_EQ(stream->PushEventPacket("pushed\n"), ESuccess);
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 3; }));
    EXPECT_EQ(received.Lines().back(), "pushed\n");

    // A completion with an error status and no bytes, as when the interrupt read itself fails.
    ASSERT_TRUE(device->Interrupt("", platform::UsbStatus::kIoError));
    EXPECT_EQ(stream->GetStreamOption(CTplxOverWinUsb::kOptionInterruptState, &state), 3);
    EXPECT_EQ(state, 3u);

    // Cleared: no delivery any more, and the dispatcher stops.
    ASSERT_EQ(stream->SetStreamNotification(nullptr, nullptr), ESuccess);
    // Checked without waiting: the input and the dispatcher thread must have stopped by the time
    // the clearing call returns.
    EXPECT_FALSE(device->InputRunning());
    EXPECT_FALSE(WinUsbEventDispatcher::Instance().ThreadRunning());
}

TEST_F(WinUsbStreamTest, PushEventPacketOnAClosedStreamQueuesNothing) {
    CTplxOverWinUsb stream;
    // A connected stream without a callback keeps pushed texts for later; one that is not
    // connected refuses them, so nothing old is delivered after a connect.
    EXPECT_EQ(stream.PushEventPacket("x\n"), EErrorUsbFailure);
    EXPECT_EQ(stream.EventCount(), 0u);
}

TEST_F(WinUsbStreamTest, EachStreamAssemblesItsOwnLines) {
    auto first = AddDevice("1", "1-1");
    auto second = AddDevice("2", "1-2");
    OwnedDescriptor one, two;
    // The descriptor picks the bridge by serial number, which ties each stream to a device of its
    // own; without it both would look for the first one found.
    DescriptorSetSerialNumber(one.get(), "1");
    DescriptorSetSerialNumber(two.get(), "2");
    CTplxOverWinUsb a(one.get()), b(two.get());
    auto connect = [&](CTplxOverWinUsb& stream) { ASSERT_EQ(stream.Connect(), ESuccess); };
    connect(a);
    connect(b);
    ASSERT_NE(a.DevicePath(), b.DevicePath());
    Received ra, rb;
    ASSERT_EQ(a.SetStreamNotification(&Received::Callback, &ra), ESuccess);
    ASSERT_EQ(b.SetStreamNotification(&Received::Callback, &rb), ESuccess);
    auto deviceOf = [&](CTplxOverWinUsb& stream) {
        return stream.DevicePath() == PathOf("1") ? first : second;
    };
    // The halves are interleaved on purpose. With one line buffer for both streams, "att" and
    // "dbg" would run together and neither line would come out whole.
    ASSERT_TRUE(deviceOf(a)->Interrupt("att"));
    ASSERT_TRUE(deviceOf(b)->Interrupt("dbg"));
    ASSERT_TRUE(deviceOf(a)->Interrupt("n\n"));
    ASSERT_TRUE(deviceOf(b)->Interrupt("1\n"));
    ASSERT_TRUE(WaitFor([&] { return ra.Count() == 1 && rb.Count() == 1; }));
    EXPECT_EQ(ra.Lines()[0], "attn\n");
    EXPECT_EQ(rb.Lines()[0], "dbg1\n");
    a.Disconnect();
    b.Disconnect();
}

TEST_F(WinUsbStreamTest, CallbackThatClearsItsOwnNotificationDoesNotDeadlock) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    Received received;
    // The hook runs inside the callback, so a clear that waited for the running callback to end
    // would be waiting for itself.
    received.hook = [&] { stream->SetStreamNotification(nullptr, nullptr); };
    ASSERT_EQ(stream->SetStreamNotification(&Received::Callback, &received), ESuccess);
    // Both lines come in one chunk, so the second is already at hand when the callback for the
    // first clears the notification.
    ASSERT_TRUE(device->Interrupt("one\ntwo\n"));
    ASSERT_TRUE(WaitFor([&] { return received.Count() >= 1; }));
    // The second line of the chunk is not delivered after the clear.
    std::this_thread::sleep_for(20ms);
    // The absence of a delivery cannot be polled for; the short pause above gives a wrong second
    // one time to show up.
    EXPECT_EQ(received.Count(), 1u);
    stream->Disconnect();
    EXPECT_FALSE(device->InputRunning());
}

TEST_F(WinUsbStreamTest, InterruptPathThatCannotStartFailsTheConnect) {
    auto device = AddDevice("1234", "1-1");
    // Makes StartInputStream alone fail; the bulk pipes still work, so the connect gets as far as
    // the interrupt path and has to undo what it opened.
    device->failInputStream = true;
    CTplxOverWinUsb stream;
    Received received;
    // Set before Connect: takes effect when the device opens.
    EXPECT_EQ(stream.SetStreamNotification(&Received::Callback, &received), ESuccess);
    EXPECT_EQ(stream.Connect(), EErrorInterruptEndpointConnectFailed);
    EXPECT_STREQ(stream.GetLastErrorString(), "Interrupt endpoint pipe connect failed");
    EXPECT_FALSE(stream.IsConnected());
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);
    uintptr_t state = 0;
    // The failure state can still be read after the failed connect, although the stream is not
    // connected.
    EXPECT_EQ(stream.GetStreamOption(CTplxOverWinUsb::kOptionInterruptState, &state), 3);
    EXPECT_EQ(state, 3u);

    device->failInputStream = false;
    // The same stream connects once the fault is gone. The callback is not set again, so the line
    // below also shows that it outlived the failed attempt.
    EXPECT_EQ(stream.Connect(), ESuccess);
    ASSERT_TRUE(device->Interrupt("late\n"));
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 1; }));
    stream.Disconnect();
}

// The removal and arrival callbacks have no captures, so they count in globals, which the test
// sets back to 0 before it uses them.
int g_removals = 0;
int g_arrivals = 0;

TEST_F(WinUsbStreamTest, RemovalDuringABlockedReadEndsItWithAnError) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    g_removals = g_arrivals = 0;
    stream->SetDeviceRemovalCallback([] { ++g_removals; });
    stream->SetDeviceArrivalCallback([] { ++g_arrivals; });
    auto reader = ReadWithoutLimit(stream.get());
    ASSERT_TRUE(ReadWaits(*device));
    // Another bridge's path is not ours; letter case does not matter for ours.
    Event(eDeviceRemoval, PathOf("999"));
    EXPECT_EQ(g_removals, 0);
    std::string upper = PathOf("1234");
    // toupper is undefined for negative values other than EOF, hence the conversion through
    // unsigned char.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The device is not unplugged yet, so the fake never reports a disconnect to the waiting read.
    // It has to be the stream's handling of the event that ends it, with the disconnected error
    // and not the abort code.
    Event(eDeviceRemoval, upper);
    EXPECT_EQ(g_removals, 1);
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(reader.get(), EErrorStreamDisconnected);
    EXPECT_STREQ(stream->GetLastErrorString(), "Read failed");
    EXPECT_FALSE(stream->IsConnected());
    // Takes the old state off the list, so that the arrival below can only open the newly added
    // one.
    Unplug(device);

    char buffer[64];
    uint32_t count = 0;
    // The stream object stays usable after the removal: reads and writes fail at once with their
    // own texts until the bridge is back.
    EXPECT_EQ(stream->Read(buffer, 64, &count, 10), EErrorNoUsb);
    EXPECT_STREQ(stream->GetLastErrorString(), "USB Read Pipe is not opened");
    EXPECT_EQ(stream->Write("x", 1, &count, 10), EErrorNoUsb);
    EXPECT_STREQ(stream->GetLastErrorString(), "Write failed");

    // The same bridge plugged back in is opened again, without a new identify.
    auto back = AddDevice("1234", "1-1");
    // The new device has to be in the list before the event is sent, because the stream opens it
    // while the event is dispatched.
    Event(eDeviceArrival, PathOf("1234"));
    EXPECT_EQ(g_arrivals, 1);
    EXPECT_TRUE(stream->IsConnected());
    stream->Disconnect();
}

TEST_F(WinUsbStreamTest, RemovalDuringABlockedWriteEndsItWithAnError) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    // Blocked only after the connect, which has to write to the bridge to identify it.
    BlockWrites(*device);
    auto writer = std::async(std::launch::async, [&] {
        uint32_t count = 0;
        // Without a time limit, the removal is what has to end the write.
        return stream->Write("line\n", 5, &count, 0xFFFFFFFF);
    });
    // Removed while the write waits at the device, not before it started.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(device->mutex);
        return device->writesBlocked == 1;
    }));
    // Unplug is not called, so the fake does not report a disconnect and the stream has to end the
    // write itself. The result is the general write error, unlike the disconnected code that a
    // blocked read gives.
    Event(eDeviceRemoval, PathOf("1234"));
    ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(writer.get(), EErrorUsbWriteFailed);
    stream->Disconnect();
}

TEST_F(WinUsbStreamTest, WriteTimeOutGivesSeven) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    BlockWrites(*device);
    uint32_t count = 0;
    // A time-out has its own code but shares its text with other write failures, so a caller has
    // to look at the code to tell them apart.
    EXPECT_EQ(stream->Write("x", 1, &count, 30), EErrorWriteTimeout);
    EXPECT_STREQ(stream->GetLastErrorString(), "Write failed");
}

TEST_F(WinUsbStreamTest, ADifferentBridgeArrivingDoesNotTakeOverTheStream) {
    auto device = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    Unplug(device);
    Event(eDeviceRemoval, PathOf("1234"));
    ASSERT_FALSE(stream->IsConnected());

    // Plugged at the same location, so its backend path equals that of the lost bridge and only
    // the serial differs. A stream that went by the port would take it.
    auto other = AddDevice("5678", "1-1");
    Event(eDeviceArrival, PathOf("5678"));
    EXPECT_FALSE(stream->IsConnected());
    // The path of the lost bridge is kept, so the stream still waits for that one.
    EXPECT_EQ(stream->DevicePath(), PathOf("1234"));

    auto back = AddDevice("1234", "2-4");  // ours, on another port
    Event(eDeviceArrival, PathOf("1234"));
    EXPECT_TRUE(stream->IsConnected());
    stream->Disconnect();
}

TEST_F(WinUsbStreamTest, AfterDisconnectConnectTakesTheFirstBridgeFound) {
    auto first = AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    stream->Disconnect();
    Unplug(first);
    // The lost bridge is off the list and a different one is plugged. After an explicit Disconnect
    // the stream is not bound to the old serial, so Connect may take this one.
    auto second = AddDevice("5678", "1-2");
    second->identifyReply =
        "<identify id=\"12\" version=\"1.25.7\" tplx=\"1.15\" info=\"fake bridge\" boardRevision=\"3\" "
        "serialNumber=\"5678\"/>\n";
    EXPECT_EQ(stream->Connect(), ESuccess);
    EXPECT_EQ(stream->DevicePath(), PathOf("5678"));
    stream->Disconnect();
}

TEST_F(WinUsbStreamTest, DescriptorOfAnotherConnectionTypeIsRefused) {
    AddDevice("1234", "1-1");
    OwnedDescriptor socket;
    // A bridge is plugged, so the refusal comes from the descriptor's type and not from a missing
    // device; no use may be taken for it either.
    socket->ConnectionType = eTplxConnectionSocket;
    CTplxOverWinUsb stream(socket.get());
    EXPECT_EQ(stream.Connect(), EErrorInvalidHandle);
    EXPECT_EQ(UsbBackendBinding::Instance().UseCount(), 0u);
}

TEST_F(WinUsbStreamTest, TextsPushedBeforeTheCallbackAreDeliveredOnceItIsSet) {
    AddDevice("1234", "1-1");
    auto stream = Connected();
    ASSERT_TRUE(stream);
    // The stream is connected but has no callback yet, so the text is held until one is set.
    EXPECT_EQ(stream->PushEventPacket("early\n"), ESuccess);
    Received received;
    ASSERT_EQ(stream->SetStreamNotification(&Received::Callback, &received), ESuccess);
    ASSERT_TRUE(WaitFor([&] { return received.Count() == 1; }));
    EXPECT_EQ(received.Lines()[0], "early\n");
}

TEST_F(WinUsbStreamTest, EnumerationListsBridgesWithSerialNumbers) {
    AddDevice("1234", "1-1");
    AddDevice("5678", "1-2");
    auto noSerial = AddDevice("", "1-3");
    // AddDevice stored an empty string, which still counts as a serial being present; reset leaves
    // the device with none at all.
    noSerial->info.serialNumber.reset();
    CTplxControllerList list;
    list.Populate();
    // Three devices are plugged and two are listed, since the one without a serial number is left
    // out.
    ASSERT_EQ(list.RecordCount(), 2u);
    // Records and Index both count from 0, so record 1 is the second bridge, "5678".
    EXPECT_EQ(list.GetRecord(1)->Index, 1);
    EXPECT_EQ(list.GetRecord(1)->ConnectionType, 1);
    EXPECT_STREQ(list.GetRecord(1)->TypeName, "HBX");
    EXPECT_STREQ(list.GetRecord(1)->SerialNumber, "5678");
    EXPECT_EQ(list.GetRecord(1)->UsbProductIdNumber, 1u);
    // The list leaves the device path empty, so code that uses a record has to go by its serial
    // number.
    EXPECT_STREQ(list.GetRecord(0)->DevicePath, "");
}

}  // namespace
