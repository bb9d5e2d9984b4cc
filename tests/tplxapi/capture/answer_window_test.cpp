// Capture answers are never taken from data: the rule on its own over every short
// stream, and the adapters' command path entered at each byte of a data packet.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/tplxapi/capture/fake_port.h"
#include "tplxapi/capture/protocol/answer_window.h"
#include "tplxapi/capture/protocol/q7740.h"
#include "tplxapi/capture/protocol/status.h"
#include "tplxapi/capture/protocol/version1.h"
#include "tplxapi/capture/protocol/version2.h"

namespace answer_window_test {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIndicator = 0xA5;

// ---- the rule over every short stream ---------------------------------------------

// The rule read off the stream as a whole: the window is the bytes after the
// indicator taken, `after` what came next. A data packet can be read in them when
// the window starts with an indicator, when the byte after the window has come
// and starts no packet, or when some indicator inside the window starts a run of
// window-size bytes that has come whole, XORs to 0 and is followed by a packet
// start or by nothing yet.
bool OracleTakes(const Bytes& window, const Bytes& after, bool fill) {
    auto starts = [&](uint8_t b) { return b == kIndicator || (fill && b == 0xFF); };
    Bytes stream = window;
    stream.insert(stream.end(), after.begin(), after.end());
    const size_t n = window.size();
    if (window[0] == kIndicator) return false;
    if (stream.size() > n && !starts(stream[n])) return false;
    for (size_t at = 0; at < n; ++at) {
        if (stream[at] != kIndicator || stream.size() < at + 1 + n) continue;
        uint8_t x = 0;
        for (size_t k = at + 1; k <= at + n; ++k) x ^= stream[k];
        if (x == 0 && (stream.size() == at + 1 + n || starts(stream[at + 1 + n]))) return false;
    }
    return true;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        text += b;
    }
    return text;
}

// Windows of three bytes and up to four bytes after them, over bytes that are
// indicators, fill bytes, and bytes that pair up to XOR 0 or to an indicator.
TEST(CaptureAnswerWindow, EveryShortStreamAgreesWithTheRule) {
    const uint8_t alphabet[] = {0xA5, 0x00, 0xFF, 0x5A, 0x80};
    constexpr size_t kWindow = 3;
    constexpr size_t kMaxAfter = 4;
    int rejected = 0;
    int taken = 0;
    for (bool fill : {false, true}) {
        AnswerFraming framing;
        framing.hasFill = fill;
        Bytes window(kWindow);
        for (int w = 0; w < 125; ++w) {
            for (size_t i = 0, v = static_cast<size_t>(w); i < kWindow; ++i, v /= 5) window[i] = alphabet[v % 5];
            for (size_t length = 0; length <= kMaxAfter; ++length) {
                size_t combos = 1;
                for (size_t i = 0; i < length; ++i) combos *= 5;
                Bytes after(length);
                for (size_t a = 0; a < combos; ++a) {
                    for (size_t i = 0, v = a; i < length; ++i, v /= 5) after[i] = alphabet[v % 5];
                    const bool expected = OracleTakes(window, after, fill);
                    ASSERT_EQ(TakenAsAnswer(window, after, framing), expected)
                        << "window " << Hex(window) << "after " << Hex(after) << "fill " << fill;
                    (expected ? taken : rejected)++;
                }
            }
        }
    }
    // Both outcomes occur, so the table is not one-sided.
    EXPECT_GT(taken, 0);
    EXPECT_GT(rejected, 0);
}

TEST(CaptureAnswerWindow, NamedCases) {
    const AnswerFraming v2;
    AnswerFraming q7740;
    q7740.hasFill = true;
    // A window whose first byte is an indicator: the byte taken may be a check byte.
    EXPECT_FALSE(TakenAsAnswer(Bytes{0xA5, 0x80, 0x25}, Bytes{0xA5}, v2));
    // The end of one packet and the start of the next: 80 A5 25 after the inner
    // indicator XOR to 0 and an indicator follows them.
    EXPECT_FALSE(TakenAsAnswer(Bytes{0x80, 0xA5, 0x80}, Bytes{0xA5, 0x25, 0xA5}, v2));
    EXPECT_TRUE(TakenAsAnswer(Bytes{0x80, 0xA5, 0x80}, Bytes{0xA5, 0x25, 0x12}, v2));
    // The packet after the inner indicator not whole yet: nothing against the window.
    EXPECT_TRUE(TakenAsAnswer(Bytes{0x80, 0x25, 0xA5}, Bytes{0xA5, 0x25}, v2));
    // Not followed by a packet start.
    EXPECT_FALSE(TakenAsAnswer(Bytes{0x80, 0x25, 0x12}, Bytes{0x12}, v2));
    // A fill byte after it counts on the Q7740 only.
    EXPECT_TRUE(TakenAsAnswer(Bytes{0x80, 0x25, 0x12}, Bytes{0xFF}, q7740));
    EXPECT_FALSE(TakenAsAnswer(Bytes{0x80, 0x25, 0x12}, Bytes{0xFF}, v2));
    // Nothing after it: nothing tells against it.
    EXPECT_TRUE(TakenAsAnswer(Bytes{0x80, 0x25, 0x12}, Bytes{}, v2));
    EXPECT_FALSE(TakenAsAnswer(Bytes{}, Bytes{}, v2));
}

// ---- packets built from the layouts -------------------------------------------------

// Second generation: 0xA5, header, samples (14 bytes), value (2), check.
Bytes V2Packet(uint8_t header, std::array<uint8_t, 14> samples, uint16_t value) {
    Bytes p{kIndicator, header};
    p.insert(p.end(), samples.begin(), samples.end());
    p.push_back(static_cast<uint8_t>(value));
    p.push_back(static_cast<uint8_t>(value >> 8));
    uint8_t check = 0;
    for (size_t i = 1; i < p.size(); ++i) check ^= p[i];
    p.push_back(check);
    return p;
}

// Q7740: 0xA5, then byte 0 (no field), header at 1, samples, monitored value at 42,
// response value at 44, frame fields at 46-47, byte 48, check at 49.
Bytes Q7740Packet(uint8_t free0, uint8_t header, uint8_t sampleByte, uint16_t value, uint8_t frame46,
                  uint8_t frame47) {
    Bytes p(51, 0);
    p[0] = kIndicator;
    uint8_t* b = p.data() + 1;
    b[0] = free0;
    b[1] = header;
    for (size_t i = 2; i < 42; ++i) b[i] = static_cast<uint8_t>(sampleByte + i);
    b[44] = static_cast<uint8_t>(value >> 8);
    b[45] = static_cast<uint8_t>(value);
    b[46] = frame46;
    b[47] = frame47;
    uint8_t check = 0;
    for (size_t i = 0; i < 49; ++i) check ^= b[i];
    b[49] = check;
    return p;
}

// Sets the packet's last byte to `check` by changing the free byte at `at`.
Bytes WithCheck(Bytes packet, size_t at, uint8_t check) {
    packet[at] ^= static_cast<uint8_t>(packet.back() ^ check);
    packet.back() = check;
    return packet;
}

bool HasIndicatorBefore(const Bytes& packet, size_t end) {
    for (size_t i = 1; i < end; ++i) {
        if (packet[i] == kIndicator) return true;
    }
    return false;
}

struct Stream {
    Bytes before;   // what the port holds when the command goes out
    Bytes answer;   // the response, sent on the command
    Bytes behind;   // data after the response
};

// Runs an information request with the port entering `before` at `offset`.
template <typename Adapter>
int Ask(const Stream& s, size_t offset, uint16_t* value) {
    FakeCapturePort port;
    port.Queue(Bytes(s.before.begin() + static_cast<std::ptrdiff_t>(offset), s.before.end()));
    port.onWrite = [&](const Bytes&) {
        port.Queue(s.answer);
        port.Queue(s.behind);
    };
    Adapter adapter(&port);
    return adapter.GetInformation(2, value);
}

constexpr uint16_t kVersion = 0x0123;

// The version request, with the port entering the stream at each of its first
// `offsets` bytes, gives the adapter's answer (kVersion), with success.
void ExpectTheAnswerEnteredAnywhere(const std::string& name, const Stream& s, size_t offsets) {
    const bool q7740 = s.answer.size() == ResponsePacketQ7740::kBytes + 1;
    for (size_t offset = 0; offset < offsets; ++offset) {
        SCOPED_TRACE(name + " entered at byte " + std::to_string(offset));
        uint16_t value = 0;
        const int status =
            q7740 ? Ask<Q7740BrindleVersion1>(s, offset, &value) : Ask<BitSerialBrindleVersion2>(s, offset, &value);
        ASSERT_EQ(status, kCaptureSuccess);
        EXPECT_EQ(value, kVersion);
    }
}

// Entered at each byte of a data packet whose check byte is 0xA5, before a data
// packet whose check byte is 0xA5 too: the window after the first check byte is
// the second packet one byte early; it checks, claims an answer (second
// generation: its header is that packet's indicator; Q7740: its header is that
// packet's byte 0, which carries no field and here has bit 7 set) and is followed
// by an indicator. The request gives the adapter's answer and nothing else.
TEST(CaptureAnswerWindow, EnteredAtEachByteOfAPacketBeforeACheckByteA5) {
    struct Case {
        const char* name;
        Bytes first, second, data, answer;
    };
    const std::array<uint8_t, 14> samples{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0, 0};
    const Case cases[] = {
        {"second generation", WithCheck(V2Packet(0x01, samples, 0x7777), 14, kIndicator),
         WithCheck(V2Packet(0x02, samples, 0x3456), 14, kIndicator), V2Packet(0x03, samples, 0x2222),
         V2Packet(0x80, {}, kVersion)},
        {"Q7740", WithCheck(Q7740Packet(0x80, 0x01, 0x10, 0x7777, 0x11, 0x11), 48, kIndicator),
         WithCheck(Q7740Packet(0x80, 0x02, 0x10, 0x3456, 0x12, 0x12), 48, kIndicator),
         Q7740Packet(0x00, 0x03, 0x10, 0x2222, 0x13, 0x13), Q7740Packet(0x00, 0x80, 0x00, kVersion, 0, 0)},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(HasIndicatorBefore(c.first, c.first.size() - 1)) << c.name;
        Stream s;
        s.before = c.first;
        s.before.insert(s.before.end(), c.second.begin(), c.second.end());
        s.before.insert(s.before.end(), c.data.begin(), c.data.end());
        s.answer = c.answer;
        s.behind = c.data;
        ExpectTheAnswerEnteredAnywhere(c.name, s, c.first.size());
    }
}

// An adapter that puts a copy of each data packet with one byte changed (its check
// fails) ahead of the packet itself. Entered at any byte of the broken copy, the
// window from an 0xA5 in it to the same place in the good packet checks; with the
// copy's check byte above 0x7F it claims an answer. No window of a packet whose
// check failed gives the answer.
TEST(CaptureAnswerWindow, BadChecksumCopiesAheadOfEachPacketGiveNoAnswer) {
    struct Case {
        const char* name;
        Bytes good;
        size_t flip;
    };
    // Second generation: the window after the 0xA5 sample starts at the next
    // sample, 0x93 (a response header). Q7740: after the 0xA5 at byte 47 come bytes
    // 48 and 49 (the check, 0x93, the header) and the good packet.
    const std::array<uint8_t, 14> samples{0x10, 0x11, kIndicator, 0x93, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0, 0, 0, 0};
    const Case cases[] = {
        {"second generation", V2Packet(0x01, samples, 0x1300), 3},
        {"Q7740", WithCheck(Q7740Packet(0x00, 0x01, 0x10, 0x0000, 0x11, kIndicator), 40, 0x93), 6},
    };
    for (const Case& c : cases) {
        int indicators = 0;
        for (uint8_t b : c.good) indicators += b == kIndicator;
        ASSERT_EQ(indicators, 2) << c.name;  // its own and the one inside
        Bytes bad = c.good;
        bad[c.flip] ^= 0x01;
        Stream s;
        for (int i = 0; i < 3; ++i) {
            s.before.insert(s.before.end(), bad.begin(), bad.end());
            s.before.insert(s.before.end(), c.good.begin(), c.good.end());
        }
        s.behind = s.before;
        const bool q7740 = c.good.size() == ResponsePacketQ7740::kBytes + 1;
        s.answer = q7740 ? Q7740Packet(0x00, 0x80, 0x00, kVersion, 0, 0) : V2Packet(0x80, {}, kVersion);
        ExpectTheAnswerEnteredAnywhere(c.name, s, bad.size());
    }
}

// First generation: data bytes never have bit 7 set, so a packet torn by lost
// bytes is read again from the next indicator, never joined to the next packet.
TEST(CaptureAnswerWindow, FirstGenerationTornPacketIsReadAgainFromTheNextIndicator) {
    // Header 0x325 (response, code 5), response bytes 0x34 0x12.
    const Bytes response = {0x80, 5, 25, 20, 1, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Header 0x200 (response, code 0): an acknowledgement, cut short.
    const Bytes ack = {0x80, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t kept = 1; kept < ack.size(); ++kept) {
        SCOPED_TRACE("torn after " + std::to_string(kept) + " bytes");
        FakeCapturePort port;
        port.Queue(Bytes(ack.begin(), ack.begin() + static_cast<std::ptrdiff_t>(kept)));
        port.Queue(response);
        BitSerialBrindleVersion1 adapter(&port);
        ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
        EXPECT_EQ(adapter.Packet().ResponseCode(), 5);
        EXPECT_EQ(adapter.Packet().ResponseByte(0), 0x34);
        EXPECT_EQ(adapter.Packet().ResponseByte(1), 0x12);
    }
}

}  // namespace answer_window_test
