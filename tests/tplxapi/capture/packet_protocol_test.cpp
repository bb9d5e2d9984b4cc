// The adapters' packet protocol over an in-memory port: sub-packet layouts of the
// three generations, resynchronisation, the Q7740 fill pattern, and commands.
#include <gtest/gtest.h>

#include <vector>

#include "tests/tplxapi/capture/fake_port.h"
#include "tplxapi/capture/protocol/command_packet.h"
#include "tplxapi/capture/protocol/q7740.h"
#include "tplxapi/capture/protocol/status.h"
#include "tplxapi/capture/protocol/version1.h"
#include "tplxapi/capture/protocol/version2.h"

namespace packet_protocol_test {

using Bytes = std::vector<uint8_t>;

// Fixtures, indicator first, worked out by hand from the layouts.
const Bytes kV2Data = {0xA5, 0x02, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A,
                       0x09, 0x0C, 0x0B, 0x0E, 0x0D, 0x34, 0x12, 0x2B};
// Byte 1 is 0x81: response flag in bit 7, status 0, channel 1. The value 0xBEEF lies low byte
// first at 16 and 17, and the last byte is the XOR of bytes 1 to 17: 0x81 ^ 0xEF ^ 0xBE = 0xD0.
const Bytes kV2Response = {0xA5, 0x81, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xBE, 0xD0};
// 51 bytes with the high byte of each word first: 0x83 (response flag, channel 3), twenty samples
// 0x0100 to 0x0113, then 0x1357 and 0x2468. The word 0x5749 packs three numbers, 21 * 1024 + 26 *
// 32 + 9. The closing 0x95 is the XOR of bytes 1 to 49.
const Bytes kQ7740 = {0xA5, 0x00, 0x83, 0x01, 0x00, 0x01, 0x01, 0x01, 0x02, 0x01, 0x03, 0x01, 0x04,
                      0x01, 0x05, 0x01, 0x06, 0x01, 0x07, 0x01, 0x08, 0x01, 0x09, 0x01, 0x0A, 0x01,
                      0x0B, 0x01, 0x0C, 0x01, 0x0D, 0x01, 0x0E, 0x01, 0x0F, 0x01, 0x10, 0x01, 0x11,
                      0x01, 0x12, 0x01, 0x13, 0x13, 0x57, 0x24, 0x68, 0x57, 0x49, 0x00, 0x95};
// First generation: header 0x325 (response, code 5), response bytes 0x34 0x12.
const Bytes kV1Read = {0x80, 5, 25, 20, 1, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Header 0x001 (data, channel 1), samples 0x3FF, 0x155, 0x2AA, 4..9.
const Bytes kV1Data = {0x80, 1, 0, 31, 31, 21, 10, 10, 21, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0};
// First-generation words are ten bits sent as two five-bit halves, low half first, so this header
// is 24 * 32 + 0 = 0x300.
const Bytes kV1Ack = {0x80, 0x00, 0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Header 28 * 32 + 25 = 0x399, the answer that the adapter reports as a command the firmware did
// not recognize.
const Bytes kV1Unknown = {0x80, 0x19, 0x1C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// After the header 0x256 come the words 0x56, 0x34 and 0x12 (0x16 + 2 * 32 = 0x56), which make the
// id 0x123456, lowest byte first.
const Bytes kV1Moraine = {0x80, 0x16, 0x12, 0x16, 0x02, 0x14, 0x01, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Builds a pattern as long as a Q7740 packet, so that reading it leaves the stream at the start of
// the next one. Sixteen 0xFF bytes fill 2 to 17, and `after` at 18 decides how the adapter classes
// it. The last byte stays 0 while the XOR of the others is after ^ 0x01, so with the values used
// here it does not pass for an ordinary packet.
Bytes Q7740Fill(uint8_t after) {
    Bytes p(51, 0x00);
    p[0] = 0xA5;
    for (int i = 2; i < 18; ++i) p[i] = 0xFF;
    p[18] = after;
    p[19] = 0x01;
    return p;
}

Bytes Repeat(const Bytes& packet, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

TEST(CapturePackets, SecondGenerationFieldsAreLittleEndian) {
    FakeCapturePort port;
    port.Queue(kV2Data);
    port.Queue(kV2Response);
    BitSerialBrindleVersion2 adapter(&port);
    ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
    const auto& data = adapter.Packet();
    EXPECT_FALSE(data.IsResponse());
    EXPECT_EQ(data.Channel(), 2);
    // The byte pairs count up, 02 01 then 04 03, so little-endian samples run 0x0102, 0x0304 and
    // on to 0x0D0E. Read the other way round the first would be 0x0201.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(data.Sample(i), 0x0102 + 0x0202 * i) << i;
    EXPECT_EQ(data.Value(), 0x1234);
    ASSERT_EQ(adapter.readSubPacket(false), kCaptureSuccess);
    const auto& response = adapter.Packet();
    EXPECT_TRUE(response.IsResponse());
    EXPECT_EQ(response.StatusCode(), 0);
    EXPECT_EQ(response.Channel(), 1);
    EXPECT_EQ(response.Value(), 0xBEEF);
}

// A packet that answers a command counts only when the next packet's indicator, a
// Q7740 fill byte or the end of what came follows it; else the reader moves on.
TEST(CapturePackets, AnAnswerCountsOnlyWhenThePacketAfterItStartsRightBehindIt) {
    // `after` is what lies in the port right behind the answer, and `response` tells whether the
    // answer may be accepted.
    struct Case {
        const char* name;
        Bytes after;
        bool response;
    };
    Bytes stray{0x12};
    stray.insert(stray.end(), kV2Data.begin(), kV2Data.end());
    const Case cases[] = {
        {"indicator", kV2Data, true},
        {"nothing yet", {}, true},
        {"fill byte of another generation", {0xFF}, false},
        {"stray byte", stray, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCapturePort port;
        port.Queue(kV2Response);
        port.Queue(c.after);
        BitSerialBrindleVersion2 adapter(&port);
        const int status = adapter.readSubPacket(true);
        if (c.response) {
            ASSERT_EQ(status, kCaptureSuccess);
            EXPECT_TRUE(adapter.Packet().IsResponse());
        } else {
            // Either outcome will do here, a failure or a data packet found further on. What must
            // not happen is that the doubtful answer is handed over as a response.
            EXPECT_FALSE(status == kCaptureSuccess && adapter.Packet().IsResponse());
        }
    }
    // A Q7740 fill byte may follow an answer: its overflow pattern starts with them.
    FakeCapturePort port;
    port.Queue(kQ7740);
    port.Queue({0xFF});
    Q7740BrindleVersion1 adapter(&port);
    ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
    EXPECT_TRUE(adapter.ImagePacket().IsResponse());
}

TEST(CapturePackets, Q7740FieldsAreBigEndianWithFrameClusterAndGroup) {
    FakeCapturePort port;
    port.Queue(kQ7740);
    Q7740BrindleVersion1 adapter(&port);
    ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
    const auto& p = adapter.ImagePacket();
    EXPECT_TRUE(p.IsResponse());
    EXPECT_EQ(p.Channel(), 3);
    // The high byte comes first here, 01 00 for 0x100, the opposite of the second generation.
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(p.Sample(i), 0x100 + i) << i;
    EXPECT_EQ(p.MonitoredValue(), 0x1357);
    EXPECT_EQ(p.Value(), 0x2468);
    // These three come out of the single word 0x5749: 0x5749 / 1024 = 21, the rest 0x349 / 32 =
    // 26, and 9 remains.
    EXPECT_EQ(p.FrameIndex(), 21);
    EXPECT_EQ(p.ClusterIndex(), 26);
    EXPECT_EQ(p.Group(), 9);
}

TEST(CapturePackets, FirstGenerationWordsAndCheckFold) {
    FakeCapturePort port;
    port.Queue(kV1Data);
    port.Queue(kV1Read);
    BitSerialBrindleVersion1 adapter(&port);
    ASSERT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
    EXPECT_TRUE(adapter.Packet().IsData());
    EXPECT_EQ(adapter.Packet().Channel(), 1);
    // Halves 31 and 31 give 0x3FF; 21 and 10 give 21 + 10 * 32 = 0x155; 10 and 21 give 0x2AA. The
    // last two have alternating bits, so swapped halves would turn one into the other and be
    // noticed.
    EXPECT_EQ(adapter.Packet().Sample(0), 0x3FF);
    EXPECT_EQ(adapter.Packet().Sample(1), 0x155);
    EXPECT_EQ(adapter.Packet().Sample(2), 0x2AA);
    ASSERT_EQ(adapter.readSubPacket(false), kCaptureSuccess);
    EXPECT_TRUE(adapter.Packet().IsResponse());
    EXPECT_FALSE(adapter.Packet().IsData());  // code 5: bit 2 set
    EXPECT_EQ(adapter.Packet().ResponseCode(), 5);
    EXPECT_EQ(adapter.Packet().ResponseByte(0), 0x34);
    EXPECT_EQ(adapter.Packet().ResponseByte(1), 0x12);
}

TEST(CapturePackets, FirstGenerationOneFlippedPayloadBitIsABadChecksum) {
    for (size_t at = 1; at < kV1Data.size(); ++at) {
        Bytes broken = kV1Data;
        broken[at] ^= 0x04;
        FakeCapturePort port;
        // readSubPacketOnce starts behind the indicator, so the 0x80 is left out. It also makes a
        // single attempt, which lets the plain checksum status through.
        port.Queue(Bytes(broken.begin() + 1, broken.end()));
        BitSerialBrindleVersion1 adapter(&port);
        EXPECT_EQ(adapter.readSubPacketOnce(), kCaptureBadChecksum) << at;
    }
    // Five bad packets in a row as the first sub-packet: the last status and the count 4.
    FakeCapturePort port;
    Bytes broken = kV1Data;
    // Turns the half 21 into 20, so sample 1 would read 0x154. With `first` set the reader tries
    // further packets after a bad one, hence five copies.
    broken[5] ^= 0x01;
    port.Queue(Repeat(broken, 5));
    BitSerialBrindleVersion1 adapter(&port);
    EXPECT_EQ(adapter.readSubPacket(true), kCaptureBadChecksum);
    EXPECT_EQ(adapter.ErrorText(), "Encountered problems in 4 consecutive packets");
    EXPECT_EQ(CaptureStatusToError(adapter.LastStatus()), EErrorCheckSumError);
}

TEST(CapturePackets, StrayIndicatorIsReadAgainFromThere) {
    // A5 11 22 then a whole packet: its A5 inside the first read starts the packet again.
    Bytes stream = {0xA5, 0x11, 0x22};
    // A packet is 19 bytes, so the first read holds the three stray bytes and 16 of the real
    // packet. The reader has to keep those 16 and fetch only the missing three.
    stream.insert(stream.end(), kV2Data.begin(), kV2Data.end());
    for (bool first : {true, false}) {
        FakeCapturePort port;
        port.Queue(stream);
        BitSerialBrindleVersion2 adapter(&port);
        const int status = adapter.readSubPacket(first);
        if (first) {
            ASSERT_EQ(status, kCaptureSuccess);
            EXPECT_EQ(adapter.Packet().Value(), 0x1234);
            EXPECT_EQ(adapter.Packet().Sample(6), 0x0D0E);
        } else {
            // Within a sequence the same skip means that bytes were lost, so it is reported even
            // though a whole packet follows.
            EXPECT_EQ(status, kCaptureDisrupted);
            EXPECT_EQ(CaptureStatusToError(status), EErrorDataLossDetected);
        }
    }
}

TEST(CapturePackets, MoreThanSixtySkippedBytesGiveUp) {
    FakeCapturePort port;
    port.Queue({0xA5});
    // The count is 1 + 2 * 30 = 61 at the thirtieth inner indicator, the first value above 60.
    // Sixty pairs are queued so that the limit is reached before the bytes run out.
    for (int i = 0; i < 60; ++i) port.Queue({0x01, 0xA5});
    BitSerialBrindleVersion2 adapter(&port);
    EXPECT_EQ(adapter.readSubPacketOnce(), kCaptureMissing);
    // The leading 0xA5 is byte 0 of the packet (1 skipped), then 2 per inner indicator.
    EXPECT_EQ(adapter.ErrorText(), "Too many packet indicator retries = 61");
}

TEST(CapturePackets, BadChecksumWithoutInnerIndicator) {
    Bytes broken = kV2Data;
    // Changes 0x01 to 0x41, which is not an indicator, so there is no place inside the packet to
    // start again from.
    broken[3] ^= 0x40;
    FakeCapturePort port;
    port.Queue(broken);
    BitSerialBrindleVersion2 adapter(&port);
    EXPECT_EQ(adapter.readSubPacket(false), kCaptureDisrupted);
    // rfind with position 0 tests for a prefix, leaving the checksum values in the text open. The
    // status says disrupted, and only the text still names the checksum.
    EXPECT_EQ(adapter.ErrorText().rfind("Bad checksum: 0x", 0), 0u);
}

TEST(CapturePackets, Q7740FillPatternReportsOverflowOrUnexpectedByte) {
    struct Case {
        uint8_t after;
        int status;
        EError error;
    };
    for (const Case& c : {Case{0xA5, kCaptureOverflow, EErrorBufferFullControllerToHost},
                          Case{0x12, kCaptureUnexpectedByte, EErrorUnexpectedByteSequence}}) {
        FakeCapturePort port;
        port.Queue(Q7740Fill(c.after));
        port.Queue(kQ7740);
        Q7740BrindleVersion1 adapter(&port);
        EXPECT_EQ(adapter.readSubPacket(true), c.status);
        EXPECT_EQ(CaptureStatusToError(c.status), c.error);
        // Only the overflow pattern is counted; the unexpected byte leaves the counter at 0.
        EXPECT_EQ(adapter.Fill().overflows, c.status == kCaptureOverflow ? 1u : 0u);
        // The stream goes on: the next packet reads cleanly.
        EXPECT_EQ(adapter.readSubPacket(true), kCaptureSuccess);
    }
}

TEST(CapturePackets, Q7740SkipsFillBytesBetweenPackets) {
    FakeCapturePort port;
    // 0xFF between packets is filler to the Q7740 and not lost data, so even a read inside a
    // sequence succeeds.
    port.Queue(Bytes(8, 0xFF));
    port.Queue(kQ7740);
    Q7740BrindleVersion1 adapter(&port);
    EXPECT_EQ(adapter.readSubPacket(false), kCaptureSuccess);
}

TEST(CapturePackets, IndicatorSearch) {
    struct Case {
        const char* what;
        bool first;
        Bytes bytes;
        int failure;  // queued after the bytes, 0 for none
        int status;
        const char* text;
    };
    // The meaning of a failed read depends on `first`. A time-out inside a sequence stays a
    // time-out, whereas before the first packet it means that no data stream is there.
    const Case cases[] = {
        {"junk before the first", true, {0x00, 0x13, 0xA5}, 0, kCaptureSuccess, ""},
        {"junk inside a sequence", false, {0x13, 0xA5}, 0, kCaptureDisrupted, ""},
        {"time-out inside a sequence", false, {}, kPortReadTimeout, kCaptureTimeout, ""},
        {"disrupted inside a sequence", false, {}, kPortReadStreamDisrupted, kCaptureDisrupted, ""},
        {"other failure inside a sequence", false, {}, kPortNoDataRead, kCaptureMissing, "Missing data stream"},
        {"time-out on the first", true, {}, kPortReadTimeout, kCaptureMissing, "Missing data stream"},
        {"no indicator in 61 reads", true, Bytes(61, 0x13), 0, kCaptureMissing, "Packet indicator is missing"},
    };
    for (const Case& c : cases) {
        FakeCapturePort port;
        port.Queue(c.bytes);
        if (c.failure) port.QueueFailure(c.failure);
        // An indicator waits behind every case. A search that read on past its limit or past a
        // failure that should end it would find this byte and return another status; in the
        // 61-byte case it would be the 62nd read.
        port.Queue({0xA5});
        BitSerialBrindleVersion2 adapter(&port);
        EXPECT_EQ(adapter.findPacketIndicator(c.first), c.status) << c.what;
        EXPECT_EQ(adapter.ErrorText(), c.text) << c.what;
    }
    // A first sub-packet outlives a failed read that is not a time-out.
    FakeCapturePort port;
    port.QueueFailure(kPortReadStreamDisrupted);
    port.Queue({0xA5});
    BitSerialBrindleVersion2 adapter(&port);
    EXPECT_EQ(adapter.findPacketIndicator(true), kCaptureSuccess);
}

TEST(CapturePackets, StatusToErrorTable) {
    // Plain numbers instead of the constants pin the values themselves. Several statuses share an
    // error: 2 and 4 are both data loss, and 1, 5 and 7 are all a failed USB read.
    const std::pair<int, EError> table[] = {
        {0, ESuccess},
        {1, EErrorUsbReadFailed},
        {2, EErrorDataLossDetected},
        {3, EErrorCheckSumError},
        {4, EErrorDataLossDetected},
        {5, EErrorUsbReadFailed},
        {9, EErrorReadTimeout},
        {10, EErrorBufferFullControllerToHost},
        {11, EErrorUnexpectedByteSequence},
        {7, EErrorUsbReadFailed},
    };
    for (const auto& [status, error] : table) EXPECT_EQ(CaptureStatusToError(status), error) << status;
}

TEST(CaptureCommands, SecondGenerationPacketsMatchTheDocumentedBytes) {
    struct Case {
        int command;
        uint16_t address, value;
        CommandPacket bytes;
    };
    // Bits 4 and 5 of byte 1 carry the command: 0x92 gives 1 for read, 0xA2 gives 2 for write. The
    // write value 0x1234 is 0x24 * 128 + 0x34, so 0x34 fills byte 5 and 0x24 goes into byte 4
    // below its top bit, making 0xA4.
    const Case cases[] = {
        {kCaptureCommandRead, 0x20, 0, {0xC0, 0x92, 0x20, 0xC4, 0x80, 0x00}},
        {kCaptureCommandWrite, 0x20, 0x1234, {0xC1, 0xA2, 0x20, 0xC4, 0xA4, 0x34}},
        {kCaptureCommandInformation, 0, 0, {0xC2, 0x80, 0x00, 0xC4, 0x80, 0x00}},
        // Value bit 15 in byte 0, bits 13-14 in byte 3.
        {kCaptureCommandXor, 0x01, 0xE000, {0xC2, 0xB2, 0x01, 0xC7, 0x80, 0x00}},
    };
    for (const Case& c : cases) {
        CommandPacket p = EncodeCommandPacket(c.command, c.address, c.value);
        // Parity depends on the other bits, so it is set last, on the finished packet.
        SetCommandParity(p);
        EXPECT_EQ(p, c.bytes) << c.command;
    }
}

TEST(CaptureCommands, FirstGenerationItems) {
    // The command comes first, then the address by nibbles, high one first (5, 0xA). The value
    // follows with its low byte ahead: 3, 4 for 0x34, then 1, 2 for 0x12.
    EXPECT_EQ(version1::CommandItems(3, true, 0x5A, true, 0x1234), (Bytes{3, 5, 0xA, 3, 4, 1, 2}));
    // Each item becomes two bytes, with the item itself in the low nibble of the second: 0x52 for
    // 2, 0x70 for 0, 0x25 for 5.
    EXPECT_EQ(version1::EncodeItems(Bytes{2, 0, 5}), (Bytes{0x81, 0x52, 0x87, 0x70, 0x87, 0x25}));
}

// The adapter side of a second-generation command: each write is answered with `answer`.
struct Answering {
    FakeCapturePort port;
    // The callback keeps a copy of the answer but also `this`, so the object must not be moved or
    // copied once this has been called.
    void AnswerWith(const Bytes& answer) {
        port.onWrite = [this, answer](const Bytes&) { port.Queue(answer); };
    }
};

TEST(CaptureCommands, ReadWriteAndInformationRoundTrips) {
    Answering a;
    a.AnswerWith(kV2Response);
    BitSerialBrindleVersion2 adapter(&a.port);
    uint16_t value = 0;
    ASSERT_EQ(adapter.ReadRegister(0x20, &value), kCaptureSuccess);
    EXPECT_EQ(value, 0xBEEF);
    // The canned answer still carries 0xBEEF and the write succeeds, so the value in a write's
    // answer is not compared with the value written.
    ASSERT_EQ(adapter.WriteRegister(0x20, 0x1234), kCaptureSuccess);
    ASSERT_EQ(adapter.GetInformation(2, &value), kCaptureSuccess);
    ASSERT_EQ(a.port.writes.size(), 3u);
    EXPECT_EQ(a.port.writes[0], (Bytes{0xC0, 0x92, 0x20, 0xC4, 0x80, 0x00}));
    EXPECT_EQ(a.port.writes[1], (Bytes{0xC1, 0xA2, 0x20, 0xC4, 0xA4, 0x34}));
    EXPECT_EQ(a.port.writes[2], (Bytes{0xC2, 0x80, 0x00, 0xC4, 0x80, 0x00}));
    // One clear for each of the three commands, so that old packets are not taken for an answer.
    EXPECT_EQ(a.port.clears, 3);
    // The frame block address is the Q7740's alone.
    EXPECT_EQ(adapter.GetInformation(9, &value), kCaptureMissing);
}

TEST(CaptureCommands, RefusedOrUnexpectedResponses) {
    // Status in bits 4-6 of a packet without the response flag.
    struct Case {
        uint8_t header;
        int status;
        size_t writes;
        const char* text;
    };
    // Status 3 and 2 are worth one more try, so two packets go out before the command fails.
    // Status 1 and 5 end it at once with the code in the text.
    const Case cases[] = {
        {0x30, kCaptureNoResponse, 2,
         "Failed to send a command to device under test: command=1, iInfoID=0, iAddress=0020, iData=0"},
        {0x20, kCaptureNoResponse, 2,
         "Failed to send a command to device under test: command=1, iInfoID=0, iAddress=0020, iData=0"},
        {0x10, kCaptureMissing, 1, "Unexpected response from FW, status code=1"},
        {0x50, kCaptureMissing, 1, "Unexpected response from FW, status code=5"},
    };
    for (const Case& c : cases) {
        Bytes answer = kV2Response;
        answer[1] = c.header;
        answer[18] = 0;
        // The checksum is made to fit the new header again; otherwise the packet would be dropped
        // as damaged and its status never looked at. For 0x30 it becomes 0x30 ^ 0xEF ^ 0xBE =
        // 0x61.
        for (size_t i = 1; i < 18; ++i) answer[18] ^= answer[i];
        Answering a;
        a.AnswerWith(answer);
        BitSerialBrindleVersion2 adapter(&a.port);
        uint16_t value = 0;
        EXPECT_EQ(adapter.ReadRegister(0x20, &value), c.status) << int(c.header);
        EXPECT_EQ(a.port.writes.size(), c.writes) << int(c.header);
        EXPECT_EQ(adapter.ErrorText(), c.text);
    }
}

TEST(CaptureCommands, MissingResponseAfterFiveThousandSubPacketsIsSentOnceMore) {
    Answering a;
    // These are valid data packets, but none answers the command. They use up the wait, and each
    // of the two writes queues a fresh 5000.
    a.AnswerWith(Repeat(kV2Data, 5000));
    BitSerialBrindleVersion2 adapter(&a.port);
    uint16_t value = 0;
    EXPECT_EQ(adapter.ReadRegister(0x20, &value), kCaptureNoResponse);
    EXPECT_EQ(a.port.writes.size(), 2u);
    EXPECT_TRUE(a.port.items.empty());
}

TEST(CaptureCommands, AdapterThatKeepsOverflowingEndsAfterAFewResends) {
    Answering a;
    a.AnswerWith(Q7740Fill(0xA5));
    Q7740BrindleVersion1 adapter(&a.port);
    uint16_t value = 0;
    EXPECT_EQ(adapter.ReadRegister(0x20, &value), kCaptureOverflow);
    // The first packet plus the allowed resends. Each write brings another overflow, so without
    // this bound the command would never return.
    EXPECT_EQ(a.port.writes.size(), 1u + BitSerialBrindle::kMaxResends);
}

TEST(CaptureCommands, DataLostWhileWaitingSendsThePacketAgain) {
    Answering a;
    int writes = 0;
    a.port.onWrite = [&](const Bytes&) {
        // The first answer is lost to a reset; the second arrives.
        if (++writes == 1) {
            // Queues a packet that is no answer and marks data as lost. Reading a register again
            // changes nothing, so the adapter may simply repeat the command.
            a.port.Queue(kV2Data);
            a.port.lost = true;
        } else {
            a.port.Queue(kV2Response);
        }
    };
    BitSerialBrindleVersion2 adapter(&a.port);
    uint16_t value = 0;
    EXPECT_EQ(adapter.ReadRegister(0x20, &value), kCaptureSuccess);
    EXPECT_EQ(writes, 2);
}

TEST(CaptureCommands, XorWhoseResponseWasLostIsNotAppliedTwice) {
    // The register holds 0x00F0; XOR with 0x000F is applied but its answer never comes.
    Answering a;
    uint16_t reg = 0x00F0;
    int xors = 0;
    // Builds a response with the value low byte first and a matching checksum: for 0x00F0 the last
    // byte is 0x81 ^ 0xF0 = 0x71.
    auto answer = [](uint16_t v) {
        Bytes p = kV2Response;
        p[16] = static_cast<uint8_t>(v);
        p[17] = static_cast<uint8_t>(v >> 8);
        p[18] = 0;
        for (size_t i = 1; i < 18; ++i) p[18] ^= p[i];
        return p;
    };
    a.port.onWrite = [&](const Bytes& w) {
        // Anything but an XOR is answered with the register's present value, which lets the
        // adapter find out by reading whether the XOR took effect.
        if (((w[1] >> 4) & 3) == kCaptureCommandXor) {
            ++xors;
            reg ^= 0x000F;
            a.port.Queue(Repeat(kV2Data, 5000));
        } else {
            a.port.Queue(answer(reg));
        }
    };
    BitSerialBrindleVersion2 adapter(&a.port);
    EXPECT_EQ(adapter.XorRegister(0x10, 0x000F), kCaptureSuccess);
    EXPECT_EQ(xors, 1);
    // A second XOR would have put the register back to 0x00F0, so this value and the count both
    // show that it ran once.
    EXPECT_EQ(reg, 0x00FF);
}

TEST(CaptureCommands, XorIsNotSentAgainWhenAResetLostItsAnswer) {
    Answering a;
    uint16_t reg = 0x0001;
    int xors = 0;
    // Unlike the test before, the wait ends through the port's loss flag and not by running out of
    // packets. For a read that leads to a resend; for an XOR it must not, as 0x0101 would turn
    // back into 0x0001.
    a.port.onWrite = [&](const Bytes& w) {
        Bytes p = kV2Response;
        if (((w[1] >> 4) & 3) == kCaptureCommandXor) {
            ++xors;
            reg ^= 0x0100;
            a.port.Queue(kV2Data);
            a.port.lost = true;  // a reset threw the answer away
            return;
        }
        p[16] = static_cast<uint8_t>(reg);
        p[17] = static_cast<uint8_t>(reg >> 8);
        p[18] = 0;
        for (size_t i = 1; i < 18; ++i) p[18] ^= p[i];
        a.port.Queue(p);
    };
    BitSerialBrindleVersion2 adapter(&a.port);
    EXPECT_EQ(adapter.XorRegister(0x10, 0x0100), kCaptureSuccess);
    EXPECT_EQ(xors, 1);
    EXPECT_EQ(reg, 0x0101);
}

TEST(CaptureCommands, FirstGenerationSequences) {
    Answering a;
    a.port.onWrite = [&](const Bytes& w) {
        const size_t items = w.size() / 2;
        // A command is two bytes per item, and every item but the last is met with a plain
        // acknowledgement. The answer proper comes with the last one, chosen by the first item in
        // w[1].
        for (size_t i = 0; i + 1 < items; ++i) a.port.Queue(kV1Ack);
        a.port.Queue(w[1] == 0x52 ? kV1Read : w[1] == 0x07 ? kV1Moraine : kV1Ack);
    };
    BitSerialBrindleVersion1 adapter(&a.port);
    uint16_t value = 0;
    ASSERT_EQ(adapter.ReadRegister(0x20, &value), kCaptureSuccess);
    EXPECT_EQ(value, 0x1234);
    uint32_t id = 0;
    ASSERT_EQ(adapter.GetMoraineId(&id), kCaptureSuccess);
    EXPECT_EQ(id, 0x123456u);
    EXPECT_EQ(adapter.WriteRegister(0x20, 0x0102), kCaptureSuccess);
    // Seven items of two bytes: the command, two address nibbles and four value nibbles.
    EXPECT_EQ(a.port.writes.back().size(), 14u);

    // An acknowledgement where the read's answer belongs: not what was asked for.
    a.port.onWrite = [&](const Bytes& w) {
        for (size_t i = 0; i < w.size() / 2; ++i) a.port.Queue(kV1Ack);
    };
    EXPECT_EQ(adapter.ReadRegister(0x20, &value), kCaptureMissing);
    EXPECT_EQ(adapter.ErrorText(), "Unexpected response from FW");

    // One packet per write is enough here, since the refusal already comes where the first
    // acknowledgement is expected.
    a.port.onWrite = [&](const Bytes&) { a.port.Queue(kV1Unknown); };
    EXPECT_EQ(adapter.ReadRegister(0x20, &value), kCaptureMissing);
    EXPECT_EQ(adapter.ErrorText(), "Brindle FW did not recognize the command");
}

TEST(CaptureCommands, FirstGenerationLowRegisterWriteOnOldFirmwareSendsNothing) {
    FakeCapturePort port;
    BitSerialBrindleVersion1 adapter(&port);
    // With this switched off, a write to register 5 is turned down before it reaches the port.
    // Register 0x20 in the test above lies outside the range 0-11 that the error text names.
    adapter.SetLowRegistersWritable(false);
    EXPECT_EQ(adapter.WriteRegister(5, 1), kCaptureNoResponse);
    EXPECT_TRUE(port.writes.empty());
    EXPECT_EQ(adapter.ErrorText(),
              "FW version below 3 can not write to registers 0-11 without causing a sanity check reset");
}

TEST(CaptureCommands, WriteFailureTakesThePortText) {
    FakeCapturePort port;
    port.writeWorks = false;
    port.error = "Error while writing in USB_Port::writeBytes() (1)";
    BitSerialBrindleVersion2 adapter(&port);
    uint16_t value = 0;
    EXPECT_EQ(adapter.ReadRegister(0x20, &value), kCaptureMissing);
    // The port's own text is passed on unchanged, so the caller sees the cause and not a general
    // message about a missing response.
    EXPECT_EQ(adapter.ErrorText(), port.error);
}

}  // namespace packet_protocol_test
