// Registration racing delivery on the collector and on a stream's notification
// thread: once a removal has returned, its function is never called.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/tplxapi/notifying_stream.h"
#include "tplxapi/engine/capi.h"

namespace stress_test {

struct Watched {
    std::atomic<bool> registered{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
};

void WatchedPacket(void* context, uint32_t, const uint8_t*, EError, const char*) {
    auto* watched = static_cast<Watched*>(context);
    ++watched->calls;
    if (!watched->registered) ++watched->lateCalls;
}

void WatchedLine(void* context, const char*, bool, EError, const char*) {
    auto* watched = static_cast<Watched*>(context);
    ++watched->calls;
    if (!watched->registered) ++watched->lateCalls;
}

TEST(CallbackStress, NoCallbackAfterItsRemovalReturned) {
    FakeBridge bridge;
    NotifyingStream stream(bridge.TakeStreamFd());
    std::atomic<bool> flooding{true};
    bridge.Start(AnswerLikeABridge);
    CAPI engine(&stream, false);

    // The bridge sends lines among the replies; the stream notifies on its thread.
    std::thread bridgeFlood([&] {
        while (flooding) bridge.Send("<packet pd=\"01\"/>\n<line name=\"attn\" state=\"low\"/>\n");
    });
    std::thread notifyFlood([&] {
        while (flooding) {
            stream.Notify(std::string("<packet pd=\"02\"/>"));
            stream.Notify(std::string("<line name=\"attn\" state=\"high\"/>"));
            stream.Drain();
        }
    });

    Watched packets, lines;
    std::thread lineRegistrar([&] {
        for (int i = 0; i < 400; ++i) {
            lines.registered = true;
            ASSERT_EQ(engine.Line_SetCallback(&WatchedLine, &lines), ESuccess);
            std::this_thread::yield();
            ASSERT_EQ(engine.Line_SetCallback(nullptr, nullptr), ESuccess);
            lines.registered = false;
        }
    });
    for (int i = 0; i < 400; ++i) {
        packets.registered = true;
        ASSERT_EQ(i % 2 ? engine.Packet_SetRxCallback(&WatchedPacket, &packets)
                        : engine.Ps2_SetRxCallbackStd(&WatchedPacket, &packets),
                  ESuccess);
        std::this_thread::yield();
        ASSERT_EQ(engine.SetDispatcher(nullptr), ESuccess);
        packets.registered = false;
    }
    lineRegistrar.join();
    // The flood does reach a registered callback. (The racing loops above may, on a
    // loaded machine, never see a delivery between registration and removal.)
    Watched last;
    last.registered = true;
    EXPECT_EQ(engine.Line_SetCallback(&WatchedLine, &last), ESuccess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (last.calls == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(engine.Line_SetCallback(nullptr, nullptr), ESuccess);
    last.registered = false;
    // Deliveries keep coming for a while after the last removal.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flooding = false;
    bridgeFlood.join();
    notifyFlood.join();

    EXPECT_GT(last.calls, 0);
    EXPECT_EQ(last.lateCalls, 0);
    EXPECT_EQ(packets.lateCalls, 0);
    EXPECT_EQ(lines.lateCalls, 0);
    EXPECT_EQ(engine.SendEmptyCommand(), ESuccess);
}

}  // namespace
