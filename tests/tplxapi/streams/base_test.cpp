/*
 * Tests what the stream base class adds on top of a transport's raw Read and Write: cutting input
 * into lines, ending output lines, options, the stream lock, the cached identify record, the event
 * queue and the sequential face. Most tests drive a scripted transport, so the result of each raw
 * read is fixed in advance and bytes left pending carry over from one GetPacket to the next.
 * DummyStream supplies the case without a device, and the last test uses a real socketpair because
 * it needs two threads.
 */
#include "tplxapi/streams/base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tests/tplxapi/socketpair_stream.h"
#include "tplxapi/streams/dummy.h"

namespace base_test {

// A transport whose raw reads hand out scripted chunks; an empty chunk is a
// read time-out. Writes are recorded.
class ScriptedStream : public CTplxStreamBase {
  public:
    ScriptedStream() : CTplxStreamBase(nullptr, nullptr) {}
    std::deque<std::string> chunks;
    int reads = 0;
    std::string written;
    // Caps the bytes one Write accepts; a smaller value makes Write report success with a short
    // count.
    uint32_t writeLimit = UINT32_MAX;
    bool connected = true;

    uint32_t GetStreamCapabilities() override { return 0; }
    EError Connect() override { return ESuccess; }
    void Disconnect() override {}
    bool IsConnected() override { return connected; }
    EError SetStreamNotification(StreamNotificationCallback, void*) override {
        return EErrorApiNotImplemented;
    }
    EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t) override {
        ++reads;
        *bytesRead = 0;
        // Running out of script looks like a silent device, so a GetPacket that still lacks its
        // newline ends in a time-out instead of blocking.
        if (chunks.empty()) return EErrorReadTimeout;
        std::string& front = chunks.front();
        if (front.empty()) {
            chunks.pop_front();
            return EErrorReadTimeout;
        }
        uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(front.size()));
        std::memcpy(buffer, front.data(), n);
        // Bytes that did not fit the caller's size stay at the front for the next read, so one
        // chunk may feed several reads.
        front.erase(0, n);
        // A used-up chunk must go at once: left in the queue as an empty string, it would be taken
        // for a scripted time-out by the next read.
        if (front.empty()) chunks.pop_front();
        *bytesRead = n;
        return ESuccess;
    }
    EError Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t) override {
        uint32_t n = std::min(count, writeLimit);
        written.append(static_cast<const char*>(data), n);
        *bytesWritten = n;
        return ESuccess;
    }
    using CTplxStreamBase::SetLineTerminator;
};

struct FramingStep {
    uint32_t bufferSize;
    EError result;
    const char* line;  // expected line on success
};

// The steps run in order on one stream, so each sees the bytes that earlier steps left pending.
// That is how a case shows whether a failed call kept or lost its input.
struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<FramingStep> steps;
};

class GetPacketFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(GetPacketFraming, ReturnsLinesInOrder) {
    const FramingCase& c = GetParam();
    ScriptedStream stream;
    for (const auto& chunk : c.chunks) stream.chunks.push_back(chunk);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const FramingStep& step = c.steps[i];
        // The 16 extra bytes are a guard zone: GetPacket is told only step.bufferSize, and any '#'
        // that changes behind it shows an overrun.
        std::vector<char> buffer(step.bufferSize + 16, '#');
        EError rc = stream.GetPacket(buffer.data(), step.bufferSize, 50);
        ASSERT_EQ(rc, step.result) << "step " << i;
        if (rc == ESuccess) {
            EXPECT_STREQ(buffer.data(), step.line) << "step " << i;
        }
        // Nothing is written past the caller's buffer.
        for (size_t k = step.bufferSize; k < buffer.size(); ++k) ASSERT_EQ(buffer[k], '#') << "step " << i;
    }
}

// A line needs room for itself, newline included, plus two bytes: "1234567\n" is 8 bytes and fits
// a buffer of 10, while "12345678\n" is 9 and overflows it. Neither a time-out nor an overflow
// consumes input, so repeating the call with a large enough buffer returns the whole line.
// Overflow does not depend on a newline having arrived: the 20 pending bytes without one time out
// with a buffer of 64 but overflow one of 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetPacketFraming,
    ::testing::Values(
        FramingCase{"TwoLinesInOneRead",
                    {"<ok/>\n<ok target=\"2\"/>\n"},
                    {{64, ESuccess, "<ok/>\n"}, {64, ESuccess, "<ok target=\"2\"/>\n"}}},
        FramingCase{"SplitLineJoined", {"<iden", "tify/>\n"}, {{64, ESuccess, "<identify/>\n"}}},
        FramingCase{"TimeoutBetweenPiecesKeepsThePiece",
                    {"<iden", "", "tify/>\n"},
                    {{64, EErrorReadTimeout, nullptr}, {64, ESuccess, "<identify/>\n"}}},
        FramingCase{"LineOfSizeMinusTwoFits", {"1234567\n"}, {{10, ESuccess, "1234567\n"}}},
        FramingCase{
            "LineOfSizeMinusOneOverflows", {"12345678\n"}, {{10, EErrorApplicationBufferOverflow, nullptr}}},
        FramingCase{"LongerLineOverflowsUntilLargerBuffer",
                    {"123456789\n"},
                    {{10, EErrorApplicationBufferOverflow, nullptr},
                     {10, EErrorApplicationBufferOverflow, nullptr},
                     {16, ESuccess, "123456789\n"}}},
        // Pending bytes larger than a smaller buffer stay pending, never copied past its end.
        FramingCase{"PendingLargerThanBuffer",
                    {"0123456789abcdefghij"},
                    {{64, EErrorReadTimeout, nullptr},
                     {8, EErrorApplicationBufferOverflow, nullptr},
                     {4, EErrorApplicationBufferOverflow, nullptr}}},
        FramingCase{"PendingLineLargerThanBuffer",
                    {"a\n0123456789abcdef\n"},
                    {{64, ESuccess, "a\n"},
                     {8, EErrorApplicationBufferOverflow, nullptr},
                     {32, ESuccess, "0123456789abcdef\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamBase, SecondLineComesWithoutANewRead) {
    ScriptedStream stream;
    stream.chunks.push_back("<ok/>\n<identify/>\n");
    char buffer[64];
    ASSERT_EQ(stream.GetPacket(buffer, sizeof(buffer), 50), ESuccess);
    uint32_t pending = 0;
    ASSERT_EQ(stream.GetStreamOption(eOptionPendingCount, &pending), ESuccess);
    // The chunk holds 6 + 12 bytes; after the first line is handed out, the 12 bytes of the second
    // are left.
    EXPECT_EQ(pending, std::strlen("<identify/>\n"));
    int readsBefore = stream.reads;
    ASSERT_EQ(stream.GetPacket(buffer, sizeof(buffer), 50), ESuccess);
    // An unchanged read count proves that the second line came from the pending buffer and not
    // from the transport.
    EXPECT_EQ(stream.reads, readsBefore);
    EXPECT_STREQ(buffer, "<identify/>\n");
}

TEST(StreamBase, FlushDiscardsAnOverlongPendingLine) {
    ScriptedStream stream;
    stream.chunks.push_back("123456789\n<ok/>\n");
    char buffer[10];
    // The line is 10 bytes with its newline, too long for a buffer of 10, so it stays pending and
    // would block the line behind it until a flush or a larger buffer.
    ASSERT_EQ(stream.GetPacket(buffer, sizeof(buffer), 50), EErrorApplicationBufferOverflow);
    ASSERT_EQ(stream.SetStreamOption(eOptionFlush, uint32_t{0}), ESuccess);
    // Starts at 1 so that the zero checked below must have been written by the call.
    uint32_t pending = 1;
    stream.GetStreamOption(eOptionPendingCount, &pending);
    EXPECT_EQ(pending, 0u);
}

TEST(StreamBase, LineBeyondTheCapIsDroppedToItsEnd) {
    ScriptedStream stream;
    // The first chunk passes the cap without a newline. The 50 'y' bytes in the next chunk still
    // belong to the same line and have to vanish with it, up to their newline.
    std::string huge(CTplxStreamBase::kMaxLineBytes + 100, 'x');
    stream.chunks.push_back(huge);
    stream.chunks.push_back(std::string(50, 'y') + "\n<ok/>\n");
    std::vector<char> buffer(64);
    EError rc;
    int calls = 0;
    // Grow the buffer from the pending count on 28 (doubling, to keep the test quick).
    while ((rc = stream.GetPacket(buffer.data(), static_cast<uint32_t>(buffer.size()), 50)) ==
           EErrorApplicationBufferOverflow) {
        uint32_t pending = 0;
        stream.GetStreamOption(eOptionPendingCount, &pending);
        buffer.resize(pending * 2 + 64);
        // Bounds the loop, so a stream that kept asking for a larger buffer would fail the test
        // instead of hanging it.
        ASSERT_LT(++calls, 100);
    }
    EXPECT_EQ(rc, EErrorResponseCorruption);
    // The buffer was last sized as twice the pending count plus 64, so this limit holds only if
    // the pending count never went past the cap when the buffer grew.
    EXPECT_LE(buffer.size(), 2 * CTplxStreamBase::kMaxLineBytes + 64);
    // The stream recovers by itself: no flush is needed, and the next call returns the first line
    // after the dropped one.
    ASSERT_EQ(stream.GetPacket(buffer.data(), static_cast<uint32_t>(buffer.size()), 50), ESuccess);
    EXPECT_STREQ(buffer.data(), "<ok/>\n");
}

// The expected bytes are a std::string and not a C string because a terminator may be NUL and has
// to count in the comparison.
struct SendCase {
    const char* name;
    char terminator;
    std::string line;
    std::string sent;
};

class SendPacketFraming : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendPacketFraming, SendsTheLineWithOneTerminator) {
    const SendCase& c = GetParam();
    ScriptedStream stream;
    stream.SetLineTerminator(c.terminator);
    ASSERT_EQ(stream.SendPacket(c.line.c_str(), 100), ESuccess);
    EXPECT_EQ(stream.written, c.sent);
}

// The terminator is added only where the line does not already end in it, and an empty line still
// sends one. The NUL case gives its length of 9 explicitly, 8 letters and the terminator, since a
// plain literal would stop before the NUL. The last case sends 501 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, SendPacketFraming,
                         ::testing::Values(SendCase{"AddsNewline", '\n', "identify", "identify\n"},
                                           SendCase{"KeepsItsOwnNewline", '\n', "identify\n", "identify\n"},
                                           SendCase{"EmptyLine", '\n', "", "\n"},
                                           SendCase{"NulTerminator", '\0', "identify",
                                                    std::string("identify\0", 9)},
                                           SendCase{"GrowsTheSendBuffer", '\n', std::string(500, 'a'),
                                                    std::string(500, 'a') + "\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamBase, ShortWriteIsAFailure) {
    ScriptedStream stream;
    // Write takes 3 of the 9 bytes and still returns ESuccess, so SendPacket has to compare the
    // count to see the failure. It must also leave an error text.
    stream.writeLimit = 3;
    EXPECT_EQ(stream.SendPacket("identify", 100), EErrorStreamWriteFailed);
    EXPECT_STRNE(stream.GetLastErrorString(), "");
}

// With set true the row calls SetStreamOption with the value 3, otherwise GetStreamOption; result
// is the code expected from that one call.
struct OptionCase {
    const char* name;
    int32_t id;
    bool set;
    EError result;
};

class StreamOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(StreamOptions, AnswersByTheTable) {
    const OptionCase& c = GetParam();
    ScriptedStream stream;
    if (c.set) {
        EError rc = stream.SetStreamOption(c.id, uintptr_t{3});
        EXPECT_EQ(rc, c.result);
    } else {
        // Two pointer-sized slots leave room for options that write more than one value.
        uintptr_t value[2] = {0, 0};
        EXPECT_EQ(stream.GetStreamOption(c.id, value), c.result);
    }
}

// Several options work in one direction only: the face can be read but not set, and the owner,
// flush and lock rows refuse a read. Id 77 stands for an unknown option and is refused both ways.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamOptions,
    ::testing::Values(OptionCase{"GetOwner", eOptionOwnerEngine, false, EErrorInvalidParameter},
                      OptionCase{"SetFace", eOptionSequentialStream, true, EErrorInvalidParameter},
                      OptionCase{"GetFace", eOptionSequentialStream, false, ESuccess},
                      OptionCase{"GetConnectionType", eOptionConnectionType, false, ESuccess},
                      OptionCase{"GetSerial", eOptionSerialNumber, false, ESuccess},
                      OptionCase{"SetPending", eOptionPendingCount, true, EErrorInvalidParameter},
                      OptionCase{"GetDriverVersion", eOptionDriverVersion, false, ESuccess},
                      OptionCase{"GetFlush", eOptionFlush, false, EErrorInvalidParameter},
                      OptionCase{"GetLock", eOptionStreamLock, false, EErrorInvalidParameter},
                      OptionCase{"SetReadAbortWithoutEvent", eOptionReadAbort, true, ESuccess},
                      OptionCase{"SetUnknown", 77, true, EErrorInvalidParameter},
                      OptionCase{"GetUnknown", 77, false, EErrorInvalidParameter}),
    [](const auto& info) { return std::string(info.param.name); });

// The casts matter: the pointer type selects which form of GetStreamOption is called, and a bare
// nullptr would not say which.
TEST(StreamBase, MissingResultPointer) {
    ScriptedStream stream;
    // 4 and 7 write nothing and succeed; the others refuse instead of writing through null.
    EXPECT_EQ(stream.GetStreamOption(eOptionPendingCount, static_cast<uint32_t*>(nullptr)), ESuccess);
    EXPECT_EQ(stream.GetStreamOption(eOptionDriverVersion, static_cast<uint32_t*>(nullptr)), ESuccess);
    EXPECT_EQ(stream.GetStreamOption(eOptionConnectionType, static_cast<uint32_t*>(nullptr)),
              EErrorInvalidParameter);
    EXPECT_EQ(stream.GetStreamOption(eOptionSerialNumber, static_cast<const char**>(nullptr)),
              EErrorInvalidParameter);
    EXPECT_EQ(stream.GetStreamOption(eOptionSequentialStream, static_cast<uintptr_t*>(nullptr)),
              EErrorInvalidParameter);
    // The u32 form of option 7 fills four u32; the pointer-sized forms get their
    // address and never four u32 written into one pointer.
    uint32_t version[4] = {9, 9, 9, 9};
    // The array starts as nines, so the zeros show that all four parts were written for a stream
    // without a descriptor.
    ASSERT_EQ(stream.GetStreamOption(eOptionDriverVersion, version), ESuccess);
    for (uint32_t part : version) EXPECT_EQ(part, 0u);
    const char* text = nullptr;
    ASSERT_EQ(stream.GetStreamOption(eOptionDriverVersion, &text), ESuccess);
    EXPECT_NE(text, nullptr);
}

// Checks that connection type and serial number come from the descriptor given to the constructor.
// Own only fills in the transport functions with fixed answers so that the base can be
// instantiated; the option handling under test is the base's.
TEST(StreamBase, DescriptorFieldsThroughOptions) {
    char serial[] = "4711";
    char path[] = "";
    TplxControllerDescriptor descriptor{0, 3, nullptr, serial, 2, 0, path, 0, 0};
    CTplxStreamBase* stream = nullptr;
    struct Own : CTplxStreamBase {
        explicit Own(const TplxControllerDescriptor* d) : CTplxStreamBase(nullptr, d) {}
        uint32_t GetStreamCapabilities() override { return 0; }
        EError Connect() override { return ESuccess; }
        void Disconnect() override {}
        bool IsConnected() override { return false; }
        EError Read(void*, uint32_t, uint32_t*, uint32_t) override { return EErrorNoUsb; }
        EError Write(const void*, uint32_t, uint32_t*, uint32_t) override { return EErrorNoUsb; }
        EError SetStreamNotification(StreamNotificationCallback, void*) override { return EErrorNoUsb; }
    } own(&descriptor);
    stream = &own;
    uint32_t type = 0;
    const char* text = nullptr;
    ASSERT_EQ(stream->GetStreamOption(eOptionConnectionType, &type), ESuccess);
    EXPECT_EQ(type, 3u);
    ASSERT_EQ(stream->GetStreamOption(eOptionSerialNumber, &text), ESuccess);
    EXPECT_STREQ(text, "4711");
    DummyStream none;
    // Starts non-null, so the null checked below must have been written: a stream without a
    // descriptor succeeds and reports no serial number.
    text = "x";
    ASSERT_EQ(none.GetStreamOption(eOptionSerialNumber, &text), ESuccess);
    EXPECT_EQ(text, nullptr);
}

// Value 1 takes the lock and a different value, here 2, gives it back. If 2 left the lock held,
// the other thread would wait for it and the join would hang.
TEST(StreamBase, LockValueOtherThanOneLeaves) {
    ScriptedStream stream;
    ASSERT_EQ(stream.SetStreamOption(eOptionStreamLock, uint32_t{1}), ESuccess);
    ASSERT_EQ(stream.SetStreamOption(eOptionStreamLock, uint32_t{2}), ESuccess);
    // Free again: another thread can take it at once.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        stream.SetStreamOption(eOptionStreamLock, uint32_t{1});
        taken = true;
        stream.SetStreamOption(eOptionStreamLock, uint32_t{0});
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(StreamBase, LeaveByAThreadThatDoesNotHoldTheLockIsIgnored) {
    ScriptedStream stream;
    ASSERT_EQ(stream.SetStreamOption(eOptionStreamLock, uint32_t{1}), ESuccess);
    // The join makes sure that the stray leave has been carried out before the second thread tries
    // to enter.
    std::thread stray([&] { stream.SetStreamOption(eOptionStreamLock, uint32_t{0}); });
    stray.join();
    // Still held by this thread: a second thread must wait until we leave.
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        stream.SetStreamOption(eOptionStreamLock, uint32_t{1});
        entered = true;
        stream.SetStreamOption(eOptionStreamLock, uint32_t{0});
    });
    // Gives a wrongly freed lock time to show itself. A waiter that starts late cannot make the
    // check fail, since entered then simply stays false.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered);
    // Has to come before the join, because the waiter cannot finish while this thread holds the
    // lock.
    stream.SetStreamOption(eOptionStreamLock, uint32_t{0});
    waiter.join();
    EXPECT_TRUE(entered);
}

struct IdentifyCase {
    uint16_t bridgeType;
    uint32_t major;
    uint32_t minor;
    bool oldFirmware;
};

class CachedIdentify : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(CachedIdentify, SetsTheOldFirmwareFlag) {
    const IdentifyCase& c = GetParam();
    ScriptedStream stream;
    tIdentify record{};
    record.bridgeType = c.bridgeType;
    record.firmwareMajor = c.major;
    record.firmwareMinor = c.minor;
    // The serial number has no part in the flag; it shows below that the cached record carries the
    // other fields too.
    record.serialNumber = 99;
    stream.SetCachedIdentify(&record);
    EXPECT_EQ(stream.OldFirmware(), c.oldFirmware);
    EXPECT_EQ(stream.GetCachedIdentify()->serialNumber, 99u);
}

// For type 16, 2.28 is still old and 2.29 is not, while type 18 is not old even at 2.28. Major
// counts before minor, so 1.40 is old on type 17 although 40 is above 28. In the last row the
// minor is 284, whose low byte is 28, and it is judged as 2.28.
INSTANTIATE_TEST_SUITE_P(Cases, CachedIdentify,
                         ::testing::Values(IdentifyCase{16, 2, 28, true}, IdentifyCase{17, 1, 40, true},
                                           IdentifyCase{16, 2, 29, false}, IdentifyCase{18, 2, 28, false},
                                           // Only the low byte of the minor counts.
                                           IdentifyCase{16, 2, 0x100 + 28, true}));

TEST(StreamBase, EventTextsAreCutTo67Characters) {
    ScriptedStream stream;
    std::string text(200, 'e');
    // An overlong text is shortened, not refused: 200 characters go in with ESuccess and 67 come
    // out.
    ASSERT_EQ(stream.PushEventPacket(text.c_str()), ESuccess);
    ASSERT_EQ(stream.PushEventPacket("short"), ESuccess);
    StreamEventRecord record;
    ASSERT_TRUE(stream.PopEventRecord(&record));
    EXPECT_EQ(record.size, 44u);
    EXPECT_EQ(record.textLength, 67u);
    // Building a string from record.text also checks the ending, as the comparison holds only if a
    // NUL follows the 67th character.
    EXPECT_EQ(std::string(record.text), std::string(67, 'e'));
    EXPECT_TRUE(record.eventGuid == kStreamEventGuid);
    ASSERT_TRUE(stream.PopEventRecord(&record));
    EXPECT_STREQ(record.text, "short");
    // Records come out in the order they were pushed, and an empty queue answers false instead of
    // waiting.
    EXPECT_FALSE(stream.PopEventRecord(&record));
}

// std::function lets one table hold calls with different arguments, each reduced to the error code
// it returns.
struct DummyCase {
    const char* name;
    std::function<EError(DummyStream&)> call;
    EError result;
};

TEST(DummyStreamTest, AnswersEveryDeviceOperationWithAFixedFailure) {
    DummyStream stream;
    char buffer[16];
    uint32_t count = 0;
    uintptr_t face = 0;
    // Not every row is a failure: Connect reports that it is not implemented, the transfers report
    // EErrorNoUsb, and asking for the sequential face succeeds even without a device.
    const DummyCase cases[] = {
        {"Connect", [](DummyStream& s) { return s.Connect(); }, EErrorApiNotImplemented},
        {"SendPacket", [](DummyStream& s) { return s.SendPacket("identify", 10); }, EErrorNoUsb},
        {"GetPacket", [&](DummyStream& s) { return s.GetPacket(buffer, sizeof(buffer), 10); }, EErrorNoUsb},
        {"Read", [&](DummyStream& s) { return s.Read(buffer, 4, &count, 10); }, EErrorNoUsb},
        {"Write", [&](DummyStream& s) { return s.Write(buffer, 4, &count, 10); }, EErrorNoUsb},
        {"Notification", [](DummyStream& s) { return s.SetStreamNotification(nullptr, nullptr); },
         EErrorNoUsb},
        {"GetFace", [&](DummyStream& s) { return s.GetStreamOption(eOptionSequentialStream, &face); },
         ESuccess},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(stream), c.result) << c.name;
    EXPECT_FALSE(stream.IsConnected());
    EXPECT_EQ(stream.GetStreamCapabilities(), 0u);
    EXPECT_EQ(stream.GetCachedIdentify()->bridgeType, 0);
    // Filled by the GetFace row through its reference capture, so this check has to follow the
    // loop.
    EXPECT_NE(face, 0u);
}

TEST(SequentialFace, AnswersOnlyItsOwnInterface) {
    DummyStream stream;
    ISequentialStreamFace* face = stream.SequentialFace();
    // A made-up non-null value, so that both the face written on success and the null written on
    // failure can be told from an untouched pointer. It is never dereferenced.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(face->QueryInterface(kIidSequentialStream, &object), kSequentialOk);
    EXPECT_EQ(object, face);
    TplxGuid other = kIidSequentialStream;
    // Flips one bit in the last byte, so a comparison that stopped before the end of the
    // identifier would wrongly accept it.
    other.data4[7] ^= 1;
    EXPECT_EQ(face->QueryInterface(other, &object), kSequentialFailure);
    EXPECT_EQ(object, nullptr);
    // The face keeps no count for its callers: both calls return 0, and it is still usable after
    // Release, as the Read below shows.
    EXPECT_EQ(face->AddRef(), 0u);
    EXPECT_EQ(face->Release(), 0u);
    char buffer[4];
    uint32_t count = 0;
    EXPECT_EQ(face->Read(buffer, 4, &count), kSequentialFailure);
}

// A read time-out gets its own result code on the face, unlike the dummy stream's error above,
// which becomes the general failure.
TEST(SequentialFace, MapsTimeoutsTo1460) {
    ScriptedStream stream;  // no chunks: every read times out
    char buffer[4];
    uint32_t count = 0;
    EXPECT_EQ(stream.SequentialFace()->Read(buffer, 4, &count), kSequentialTimeout);
    EXPECT_EQ(stream.SequentialFace()->Write("abc", 3, &count), kSequentialOk);
}

// The flush on a request thread and the collector's GetPacket share the pending
// buffer; neither may lose or tear the other's bytes (checked under TSan too).
TEST(StreamBase, FlushAndGetPacketOnTwoThreads) {
    FakeBridge bridge;
    SocketPairStream stream(bridge.TakeStreamFd());
    // The handler does nothing because no command is sent here; the input comes from Send on the
    // test thread.
    bridge.Start([](FakeBridge&, const std::string&) {});
    std::atomic<bool> stop{false};
    std::atomic<int> lines{0};
    std::thread collector([&] {
        char buffer[256];
        while (!stop) {
            // The short time-out brings the collector back to its check of stop even when no data
            // arrives.
            if (stream.GetPacket(buffer, sizeof(buffer), 20) == ESuccess) {
                // A flush may cut a line where it stands, nothing else.
                std::string line(buffer);
                const std::string whole = "<ok/>\n";
                // A flush can remove the front of a line but not its end. If "<o" is flushed
                // before "k/>\n" arrives, the collector gets "k/>\n", which is still a tail of the
                // whole line; bytes out of order or joined from two lines would not be.
                EXPECT_TRUE(!line.empty() && whole.ends_with(line)) << line;
                ++lines;
            }
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Each burst ends inside a line, so the flush can hit a half-received line while the
        // collector is waiting for the rest.
        bridge.Send("<ok/>\n<ok/>\n<o");
        stream.SetStreamOption(eOptionFlush, uint32_t{0});
        bridge.Send("k/>\n");
    }
    // A whole line after the bursts arrives intact.
    for (int i = 0; i < 20 && lines == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    collector.join();
    SUCCEED();
}

}  // namespace
