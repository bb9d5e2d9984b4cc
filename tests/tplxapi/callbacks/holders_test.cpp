/*
 * Checks how callback holders turn packets, data, errors, line levels and interrupts into calls of
 * a registered function, and how a packet queue and an attention listener pass events to a waiting
 * caller. In the holder tests a recording function is registered with a Seen as its context, the
 * holder is driven through its On methods, and Seen is then inspected. Seen is read straight after
 * those calls with no lock or wait, so a holder must call its function before it returns. The
 * queue and listener tests use timeouts instead, with a second thread only where the wake-up
 * itself is tested.
 */
#include "tplxapi/callbacks/holders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tplxapi/callbacks/attention_listener.h"
#include "tplxapi/callbacks/packet_queue.h"
#include "tplxapi/reply/response.h"
#include "tests/support/timing.h"

namespace holders_test {

// Byte i has the value i, so a shifted or repeated byte shows up in a comparison. Values wrap at
// 256; the tests stay at or below 150 bytes.
std::vector<uint8_t> Counting(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// What the receiving functions saw.
struct Seen {
    // RecordQuad and RecordLegacyError do not raise this count, so in the legacy test it is the
    // number of packets alone.
    int calls = 0;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<TQuadData> frames;
    std::vector<EError> codes;
    std::vector<std::string> texts;
    bool nullPacket = false;
};

// The packet is copied with its full byte array, so the tests also see the zero fill behind short
// data. A null packet is legal here and marks a pure error report. Null text is stored as
// "(null)", because a std::string must not be built from a null pointer.
void RecordMep(void* context, TMepPacket* packet, EError code, const char* text) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    if (packet)
        seen->packets.emplace_back(packet->bytes, packet->bytes + sizeof(packet->bytes));
    else
        seen->nullPacket = true;
    seen->codes.push_back(code);
    seen->texts.emplace_back(text ? text : "(null)");
}

// Dereferences the packet without a check: in the legacy form errors go to a function of their
// own, so a call here must bring a packet.
void RecordLegacyMep(void* context, TMepPacket* packet) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->packets.emplace_back(packet->bytes, packet->bytes + sizeof(packet->bytes));
}

void RecordLegacyError(void* context, EError code, std::string text) {
    auto* seen = static_cast<Seen*>(context);
    seen->codes.push_back(code);
    seen->texts.push_back(std::move(text));
}

void RecordQuad(void* context, TQuadData* frame) {
    // Copies the frame, so the record does not depend on how long the holder keeps the one it
    // passed.
    static_cast<Seen*>(context)->frames.push_back(*frame);
}

void RecordFresh(void* context) {
    ++static_cast<Seen*>(context)->calls;
}

void RecordLine(void* context, const char* line, bool level, EError code, const char* text) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->texts.push_back(std::string(line ? line : "(null)") + (level ? " high" : " low") + " " +
                          (text ? text : "(null)"));
    seen->codes.push_back(code);
}

TEST(QuadFrames, LayoutIsACountAndSixtyFourBytes) {
    // A two-byte count and 64 single bytes need no padding, which gives 66. A change to the layout
    // stops the build here.
    static_assert(sizeof(TQuadData) == 66);
    EXPECT_EQ(offsetof(TQuadData, data), 2u);
}

TEST(QuadFrames, OneHundredFiftyBytesGiveThreeFramesInOrder) {
    CDeclQuadRx_RegisterSt holder;
    Seen seen;
    holder.Set(&RecordQuad, &seen);
    std::vector<uint8_t> bytes = Counting(150);
    holder.OnData(ESuccess, "", bytes);
    ASSERT_EQ(seen.frames.size(), 3u);
    const uint16_t counts[] = {64, 64, 22};
    for (size_t f = 0; f < 3; ++f) {
        const TQuadData& frame = seen.frames[f];
        EXPECT_EQ(frame.count, counts[f]);
        for (size_t i = 0; i < 64; ++i) {
            // The third frame starts at byte 128 and has 150 - 128 = 22 bytes. Its other 42 must
            // be zero, not left over from the frame before.
            uint8_t expected = i < counts[f] ? static_cast<uint8_t>(f * 64 + i) : 0;
            ASSERT_EQ(frame.data[i], expected) << "frame " << f << " byte " << i;
        }
    }
}

TEST(QuadFrames, EdgeSizes) {
    // Zero bytes must give no call at all, and exact multiples of 64 must not be followed by an
    // empty frame.
    const struct {
        size_t bytes;
        std::vector<uint16_t> counts;
    } cases[] = {{0, {}}, {1, {1}}, {64, {64}}, {65, {64, 1}}, {128, {64, 64}}};
    for (const auto& c : cases) {
        StdQuadRx_RegisterSt holder;
        Seen seen;
        holder.Set(&RecordQuad, &seen);
        holder.OnData(ESuccess, "", Counting(c.bytes));
        ASSERT_EQ(seen.frames.size(), c.counts.size()) << c.bytes;
        for (size_t f = 0; f < c.counts.size(); ++f) EXPECT_EQ(seen.frames[f].count, c.counts[f]);
    }
}

TEST(MepHolders, TenDataBytesGiveTheFirstEightWithCodeNine) {
    CDeclMep_RegisterSt holder;
    Seen seen;
    holder.Set(&RecordMep, &seen);
    // Ten bytes do not fit the eight of a packet. The success code passed in is replaced by the
    // response error, while the text is handed on unchanged.
    holder.OnData(ESuccess, "reply text", Counting(10));
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.packets[0], Counting(8));
    EXPECT_EQ(seen.codes[0], EErrorResponsePacket);
    EXPECT_EQ(seen.texts[0], "reply text");
}

TEST(MepHolders, ShortPacketIsZeroFilledNeverReadPastTheData) {
    StdMep_RegisterSt holder;
    Seen seen;
    holder.Set(&RecordMep, &seen);
    std::vector<uint8_t> three = {0xA1, 0xA2, 0xA3};
    // Only three bytes exist behind the pointer, so copying a fixed eight would read past the
    // vector. The caller's code and text pass through as they are.
    holder.OnPacket(3, three.data(), EErrorController, "bad");
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.packets[0], (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(seen.codes[0], EErrorController);
    EXPECT_EQ(seen.texts[0], "bad");
}

TEST(MepHolders, OnlyTheCdeclFormReportsErrors) {
    CDeclMep_RegisterSt cdecl;
    StdMep_RegisterSt stdcall;
    Seen a, b;
    cdecl.Set(&RecordMep, &a);
    stdcall.Set(&RecordMep, &b);
    cdecl.OnError(EErrorResponsePacket, "broken");
    stdcall.OnError(EErrorResponsePacket, "broken");
    EXPECT_EQ(a.calls, 1);
    EXPECT_TRUE(a.nullPacket);
    EXPECT_EQ(a.texts[0], "broken");
    EXPECT_EQ(b.calls, 0);
}

TEST(MepHolders, LegacyFormSplitsPacketsAndErrors) {
    LagacyMepRx_RegisterSt holder;
    Seen seen;
    holder.Set(&RecordLegacyMep, &seen);
    // The error function is set without a context of its own; it receives the one given to Set.
    holder.SetErrorFunction(&RecordLegacyError);
    std::vector<uint8_t> bytes = Counting(9);
    // Four cases in turn: five good bytes reach the packet function with zero fill; an error code
    // sends only the code and text to the error function; nine bytes exceed a packet and become an
    // error with a fixed text; two bytes through OnData count as a packet again.
    holder.OnPacket(5, bytes.data(), ESuccess, "");
    holder.OnPacket(5, bytes.data(), EErrorController, "bridge says no");
    holder.OnPacket(9, bytes.data(), ESuccess, "");
    holder.OnData(ESuccess, "", Counting(2));
    ASSERT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.packets[0], (std::vector<uint8_t>{0, 1, 2, 3, 4, 0, 0, 0}));
    EXPECT_EQ(seen.packets[1], (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(seen.codes.size(), 2u);
    EXPECT_EQ(seen.codes[0], EErrorController);
    EXPECT_EQ(seen.texts[0], "bridge says no");
    EXPECT_EQ(seen.codes[1], EErrorResponsePacket);
    EXPECT_EQ(seen.texts[1], "Not the correct response: Data returned bigger than size of a mep packet");
}

TEST(FreshDataHolders, CdeclAlsoTakesPacketsStdOnlyInterrupts) {
    CDeclI2CReg_RegisterSt cdecl;
    StdI2CReg_RegisterSt stdcall;
    Seen a, b;
    cdecl.Set(&RecordFresh, &a);
    stdcall.Set(&RecordFresh, &b);
    uint8_t byte = 1;
    for (CTplxCallbackDispatcher* d :
         {static_cast<CTplxCallbackDispatcher*>(&cdecl), static_cast<CTplxCallbackDispatcher*>(&stdcall)}) {
        // Only OnPacket and OnInterrupt reach the cdecl function, hence 2 calls, and only
        // OnInterrupt reaches the other. Data and errors trigger neither.
        d->OnPacket(1, &byte, ESuccess, "");
        d->OnInterrupt();
        d->OnData(ESuccess, "", {1, 2});
        d->OnError(EErrorController, "x");
    }
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(b.calls, 1);
}

TEST(LineHolders, LineAndErrorForms) {
    CDeclLine_RegisterSt holder;
    Seen seen;
    holder.Set(&RecordLine, &seen);
    // One function serves both forms: a line event comes with ESuccess and null text, an error
    // with a null line and a low level.
    holder.OnLine("attn", false);
    holder.OnError(EErrorResponsePacket, "parse failed");
    holder.OnInterrupt();  // not a line holder's slot
    ASSERT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.texts[0], "attn low (null)");
    EXPECT_EQ(seen.codes[0], ESuccess);
    EXPECT_EQ(seen.texts[1], "(null) low parse failed");
    EXPECT_EQ(seen.codes[1], EErrorResponsePacket);
}

TEST(Holders, ClearedHoldersCallNothing) {
    PacketRx_RegisterSt packet;
    Line_RegisterSt line;
    CTplxCallbackAutoResponseDispatcher autoResponse;
    uint8_t byte = 0;
    packet.OnPacket(1, &byte, ESuccess, "");
    line.OnLine("attn", true);
    line.OnError(EErrorController, "x");
    // The dispatcher takes ownership through the unique_ptr, so the response is destroyed even
    // with no function to receive it.
    autoResponse.OnAutoResponse(std::make_unique<CResponseAuto>());  // deleted, not leaked
    EXPECT_FALSE(packet.IsSet());
}

TEST(ReceivedPackets, BoundedDropsTheOldestAndCounts) {
    ReceivedPacketQueue queue(3);
    // &i points at the loop variable, so the queue has to copy the byte. With room for three,
    // pushing 0 to 4 drops 0 and 1 and keeps 2, 3 and 4 in order.
    for (uint8_t i = 0; i < 5; ++i) queue.Push(&i, 1);
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_EQ(queue.Dropped(), 2u);
    std::vector<uint8_t> packet;
    for (uint8_t expected = 2; expected < 5; ++expected) {
        ASSERT_TRUE(queue.Pop(packet, 0));
        EXPECT_EQ(packet, std::vector<uint8_t>{expected});
    }
    EXPECT_FALSE(queue.Pop(packet, 10));
}

TEST(ReceivedPackets, WaiterWakesOnArrival) {
    ReceivedPacketQueue queue;
    std::thread producer([&] {
        // The pause makes it likely that Pop is already waiting when the packet arrives; the
        // result is the same in either order.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint8_t bytes[2] = {7, 8};
        queue.Push(bytes, 2);
    });
    std::vector<uint8_t> packet;
    // EXPECT and not ASSERT: leaving the test before join() would destroy a running thread object
    // and end the whole program.
    EXPECT_TRUE(queue.Pop(packet, 5000));
    EXPECT_EQ(packet, (std::vector<uint8_t>{7, 8}));
    producer.join();
}

TEST(AttentionListenerState, RefusesBeforeInitializeThenTimesOutThenReads) {
    AttentionListener listener;
    bool level = true;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(listener.Wait(5000, &level), EErrorInvalidParameter);
    // The refusal must come at once. A listener that sat out the 5000 timeout first would fail
    // here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, orvane::test::kLoadSlack);
    listener.Initialize();
    EXPECT_EQ(listener.Wait(10, &level), EErrorTimeout);
    // The level is reported before anyone waits, so the event has to stay set until the next Wait
    // takes it.
    listener.OnLevel(false);
    EXPECT_EQ(listener.Wait(1000, &level), ESuccess);
    EXPECT_FALSE(level);
    listener.Initialize();  // again: the same event, nothing lost or leaked
    listener.OnLevel(true);
    listener.Initialize();
    EXPECT_EQ(listener.Wait(1000, &level), ESuccess);
    EXPECT_TRUE(level);
    // The Wait before this one used up the signal, so a poll with timeout 0 finds nothing. The
    // level pointer may be null in this case.
    EXPECT_EQ(listener.Wait(0, nullptr), EErrorTimeout);  // auto-reset
}

}  // namespace
