/*
 * Checks the trace output byte for byte: which bits switch which lines, how each line is laid out,
 * and how settings are read from a registry file. A test writes that file, has the flags or
 * settings read from it, then makes trace calls while a capture collects the texts. The flags, the
 * clock and the decoded-base64 switch outlive a single test, so the fixture resets them before and
 * after each one. Expected lines carry the calling thread's id, filled in at run time. The last
 * tests cover thread ids across threads and a fork, and lines written by many threads at once.
 */
#include "tplxapi/diagnostics/trace.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/clock.h"
#include "platform/debug/output.h"
#include "support/debug_capture.h"
#include "support/test_files.h"

namespace diagnostics_trace_test {

using Capture = testsupport::DebugCapture;

// Pads the id to at least five digits: 42 gives "00042", while 1234567 stays as it is. Sixteen
// bytes hold the ten digits of the largest 32-bit id.
std::string ThreadField() {
    char text[16];
    std::snprintf(text, sizeof text, "%05u", TraceThreadId());
    return text;
}

// Each test points the registry at its own file and starts with every bit off
// and the time stamp off, so lines can be compared byte for byte.
class TraceTest : public ::testing::Test {
  protected:
    // Only the path is set here. The file does not exist until a test writes it, so a test that
    // reads settings first sees the case of no file.
    void SetUp() override {
        setenv("ORVANE_REGISTRY", path_.c_str(), 1);
        SetTraceFlagsForTesting(0);
        SetTraceDecodedBase64ForTesting(false);
        StopTraceClock();
    }
    void TearDown() override {
        SetTraceFlagsForTesting(0);
        SetTraceDecodedBase64ForTesting(false);
        StopTraceClock();
        unsetenv("ORVANE_REGISTRY");
    }
    // Replaces the whole file, so values from an earlier call are gone. Each value in the argument
    // needs its own newline. The stream closes on return, which puts the text in the file before
    // the next read.
    void WriteSettings(const std::string& lines) {
        std::ofstream out(path_, std::ios::trunc);
        out << "[Software\\Orvane\\Tplx]\n" << lines;
    }
    void WriteTraceBits(uint32_t bits) {
        char line[64];
        std::snprintf(line, sizeof line, "dwTracePackets=dword:0x%08X\n", bits);
        WriteSettings(line);
    }

    // Must stay above path_, which is built from it: members are initialised in the order of their
    // declaration.
    testsupport::TempFolder temp_{"orvane-trace"};
    const std::string path_ = temp_ / "registry.ini";
};

// What one traced call of the engine writes: a scope with a result, a failing
// step inside it, and the result set before the scope ends.
void TracedCall(EError result) {
    // Declared before the scope so that it is destroyed after it: the scope still reads the result
    // through the pointer when it ends.
    EError code = ESuccess;
    TraceScope scope("0", "CAPI::SendCmdAndGetResponse");
    scope.SetResult(&code);
    TraceError("0", EErrorReadTimeout, "SendPacket() failed");
    // A success code writes no line, whatever the bits; no expected list below contains this name.
    TraceError("0", ESuccess, "NotAFailure");
    // Set after SetResult, yet the exit line shows this value, because the result is read when the
    // scope ends and not when it is registered.
    code = result;
}

// Sets no result, so its exit line ends after "[Exit]" without an "= code" part.
void UntracedResultCall() {
    TraceScope scope("1234567", "CTplxStreamBase::Connect");
}

struct BitsCase {
    uint32_t bits;
    std::vector<std::string> lines;  // without the thread id: "#" stands for it
};

class TraceBitsTest : public TraceTest, public ::testing::WithParamInterface<BitsCase> {};

TEST_P(TraceBitsTest, WritesExactlyTheLinesOfTheBitsInTheFile) {
    WriteTraceBits(GetParam().bits);
    ReadTraceFlags();
    ASSERT_EQ(TraceFlags(), GetParam().bits);

    Capture capture;
    TracedCall(EErrorInvalidParameter);
    UntracedResultCall();

    std::vector<std::string> expected;
    for (std::string line : GetParam().lines) {
        // Each expected line needs a "#": without one, find returns npos and replace throws
        // std::out_of_range.
        line.replace(line.find('#'), 1, ThreadField());
        expected.push_back(line);
    }
    EXPECT_EQ(capture.Texts(), expected);
}

// Bit 0x200 switches the enter lines, 0x400 the exit lines and 0x100 the failures. 0x700 is the
// sum of all three and also fixes their order: enter, the failing step, exit.
INSTANTIATE_TEST_SUITE_P(
    Formats, TraceBitsTest,
    ::testing::Values(
        BitsCase{0x0, {}},
        BitsCase{0x200,
                 {"TplxApi@ [0][#] CAPI::SendCmdAndGetResponse() [Enter]\r\n",
                  "TplxApi@ [1234567][#] CTplxStreamBase::Connect() [Enter]\r\n"}},
        BitsCase{0x400,
                 {"TplxApi@ [0][#] CAPI::SendCmdAndGetResponse() [Exit] = EErrorInvalidParameter\r\n",
                  "TplxApi@ [1234567][#] CTplxStreamBase::Connect() [Exit]\r\n"}},
        BitsCase{0x100, {"TplxApi! [0][#] SendPacket() failed() = EErrorReadTimeout(6)\r\n"}},
        BitsCase{0x300,
                 {"TplxApi@ [0][#] CAPI::SendCmdAndGetResponse() [Enter]\r\n",
                  "TplxApi! [0][#] SendPacket() failed() = EErrorReadTimeout(6)\r\n",
                  "TplxApi@ [1234567][#] CTplxStreamBase::Connect() [Enter]\r\n"}},
        BitsCase{0x700,
                 {"TplxApi@ [0][#] CAPI::SendCmdAndGetResponse() [Enter]\r\n",
                  "TplxApi! [0][#] SendPacket() failed() = EErrorReadTimeout(6)\r\n",
                  "TplxApi@ [0][#] CAPI::SendCmdAndGetResponse() [Exit] = EErrorInvalidParameter\r\n",
                  "TplxApi@ [1234567][#] CTplxStreamBase::Connect() [Enter]\r\n",
                  "TplxApi@ [1234567][#] CTplxStreamBase::Connect() [Exit]\r\n"}},
        // The other bits are the callers' lines: they switch none of these.
        BitsCase{0xFF, {}}),
    [](const ::testing::TestParamInfo<BitsCase>& info) {
        // Test names must be unique and free of punctuation: 0x0 becomes "Bits000" and 0xFF
        // becomes "Bits0FF".
        char name[16];
        std::snprintf(name, sizeof name, "Bits%03X", info.param.bits);
        return std::string(name);
    });

TEST_F(TraceTest, ExitLineNamesASuccessfulResultToo) {
    SetTraceFlagsForTesting(kTraceExit);
    Capture capture;
    TracedCall(ESuccess);
    EXPECT_EQ(capture.Texts(),
              std::vector<std::string>{"TplxApi@ [0][" + ThreadField() +
                                       "] CAPI::SendCmdAndGetResponse() [Exit] = ESuccess\r\n"});
}

TEST_F(TraceTest, UnknownCodeIsNamedAsSuch) {
    SetTraceFlagsForTesting(kTraceFailures);
    Capture capture;
    // A code without a name still keeps its number in the line.
    TraceError("7", 409, "Tplx_Fn");
    EXPECT_EQ(capture.Texts(), std::vector<std::string>{"TplxApi! [7][" + ThreadField() +
                                                        "] Tplx_Fn() = EErrorUnknown(409)\r\n"});
}

// All bits are off here and the lines still come out: TraceLine does not look at the flags, so the
// choice lies with its callers. Each line ends in exactly one "\r\n", whether or not the text
// brought its own "\n".
TEST_F(TraceTest, CallerLinesKeepTheirFormats) {
    Capture capture;
    TraceLine(kTraceTagLine, "1234", "%s", "target=1 rmi wr=0x00\n");
    TraceLine(kTraceTagInterrupt, "1234", "%s", "<attn/>");
    // The width of seven pads 1234 with three spaces, which together with the space in the format
    // makes four.
    TraceLine(kTraceTagDuration, "0", "Duration %7lu us: %s", 1234ul, "identify\n");
    TraceLine(kTraceTagBytes, "0", "%.*s", 3, "abcdef");
    // A percent sign inside an argument is plain text and must not be taken as a format.
    TraceLine(kTraceTagLine, "0", "%s", "100% text");
    const char* expected[] = {
        "TplxApi::[1234][#] target=1 rmi wr=0x00\r\n",
        "TplxApi>>[1234][#] <attn/>\r\n",
        "TplxApi: [0][#] Duration    1234 us: identify\r\n",
        "TplxApi> [0][#] abc\r\n",
        "TplxApi::[0][#] 100% text\r\n",
    };
    std::vector<std::string> texts = capture.Texts();
    // Stops the test on a wrong count, since the loop below would otherwise index past the
    // expected lines.
    ASSERT_EQ(texts.size(), std::size(expected));
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string line = expected[i];
        line.replace(line.find('#'), 1, ThreadField());
        EXPECT_EQ(texts[i], line);
    }
}

TEST_F(TraceTest, TimeStampPrefixIsTheMillisecondCount) {
    char buffer[32];
    EXPECT_STREQ(FormatTimestampPrefix(buffer, sizeof buffer), "");

    StartTraceClock();
    // The counts taken before and after enclose the stamp. The checks below allow one millisecond
    // either way: with 1000 before, a stamp of 999 still passes.
    uint64_t before = platform::TickCount64();
    std::string prefix = FormatTimestampPrefix(buffer, sizeof buffer);
    uint64_t after = platform::TickCount64();
    ASSERT_TRUE(std::regex_match(prefix, std::regex("[0-9]+: "))) << prefix;
    unsigned long stamp = std::strtoul(prefix.c_str(), nullptr, 10);
    EXPECT_GE(stamp + 1, before);
    EXPECT_LE(stamp, after + 1);

    Capture capture;
    TraceLine(kTraceTagLine, "0", "text");
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(std::regex_match(texts[0],
                                 std::regex("[0-9]+: TplxApi::\\[0\\]\\[" + ThreadField() + "\\] text\r\n")))
        << texts[0];

    StopTraceClock();
    EXPECT_STREQ(FormatTimestampPrefix(buffer, sizeof buffer), "");
}

TEST_F(TraceTest, TimeStampPrefixFitsASmallBuffer) {
    StartTraceClock();
    // Filled with 'x' so that the zero found in the last byte must have been written by the call.
    char small[4] = {'x', 'x', 'x', 'x'};
    FormatTimestampPrefix(small, sizeof small);
    EXPECT_EQ(small[3], '\0');
    // With no room or no buffer the result is still a readable empty string, not null.
    EXPECT_STREQ(FormatTimestampPrefix(small, 0), "");
    EXPECT_STREQ(FormatTimestampPrefix(nullptr, 10), "");
}

TEST_F(TraceTest, MissingKeyOrValueKeepsTheBits) {
    // Starts from bits other than zero, so that a read which wrongly cleared them would show in
    // every step below.
    WriteTraceBits(0x300);
    ReadTraceFlags();
    EXPECT_EQ(TraceFlags(), 0x300u);

    std::remove(path_.c_str());  // no file
    ReadTraceFlags();
    EXPECT_EQ(TraceFlags(), 0x300u);

    {
        // The inner block closes the stream, so the text is in the file before the flags are read.
        std::ofstream out(path_, std::ios::trunc);  // another key only
        out << "[Software\\Orvane\\Other]\ndwTracePackets=dword:0x1\n";
    }
    ReadTraceFlags();
    EXPECT_EQ(TraceFlags(), 0x300u);

    WriteSettings("bBase64Enable=dword:0x1\n");  // the key without the value
    ReadTraceFlags();
    EXPECT_EQ(TraceFlags(), 0x300u);

    WriteSettings("dwTracePackets=not a number\n");  // a value of the wrong type
    ReadTraceFlags();
    EXPECT_EQ(TraceFlags(), 0x300u);

    // A zero that is present counts as a value and clears the bits, unlike a missing one.
    WriteSettings("dwTracePackets=dword:0x00000000\n");
    ReadTraceFlags();
    EXPECT_EQ(TraceFlags(), 0u);
}

TEST_F(TraceTest, SettingsHaveTheirDefaults) {
    // Checked first without a file, then with the key present but none of these values in it.
    EXPECT_TRUE(ReadBase64Enable());
    EXPECT_FALSE(ReadDebugEnable());
    EXPECT_EQ(ReadDebugPortNr(), 20001u);
    WriteSettings("Unrelated=dword:0x1\n");
    EXPECT_TRUE(ReadBase64Enable());
    EXPECT_FALSE(ReadDebugEnable());
    EXPECT_EQ(ReadDebugPortNr(), 20001u);
}

TEST_F(TraceTest, SettingsAreReadEachTime) {
    // 0x4E22 is 20002, one above the default port, so the value must come from the file.
    WriteSettings("bBase64Enable=dword:0x0\nDebugEnable=dword:0x1\nPortNr=dword:0x00004E22\n");
    EXPECT_FALSE(ReadBase64Enable());
    EXPECT_TRUE(ReadDebugEnable());
    EXPECT_EQ(ReadDebugPortNr(), 20002u);

    // The value 2 enables base64 but not debug, and port 0 falls back to the default.
    WriteSettings("bBase64Enable=dword:0x00000002\nDebugEnable=dword:0x00000002\nPortNr=dword:0x00000000\n");
    EXPECT_TRUE(ReadBase64Enable());
    EXPECT_FALSE(ReadDebugEnable());  // only 1 shares the bridge
    EXPECT_EQ(ReadDebugPortNr(), 20001u);

    // 0x10000 is 65536, one more than the largest port, so the default is used again.
    WriteSettings("PortNr=dword:0x00010000\n");  // no TCP port
    EXPECT_EQ(ReadDebugPortNr(), 20001u);
}

TEST_F(TraceTest, DecodedBase64PrintSwitchesOnWithReceiveOrReadBits) {
    for (uint32_t bits : {0x0u, 0x2u, 0x20u, 0x300u}) {
        SetTraceFlagsForTesting(bits);
        // Called for its side effect: this read is what may switch the decoded print on. No file
        // exists, so the setting has its default, true.
        ReadBase64Enable();
        EXPECT_FALSE(TraceDecodedBase64()) << bits;
    }
    for (uint32_t bits : {0x1u, 0x10u, 0x11u}) {
        // Needed in each round, because the switch stays on from the round before.
        SetTraceDecodedBase64ForTesting(false);
        SetTraceFlagsForTesting(bits);
        // Setting the bits alone changes nothing until the setting is read.
        EXPECT_FALSE(TraceDecodedBase64());
        ReadBase64Enable();
        EXPECT_TRUE(TraceDecodedBase64()) << bits;
        // It stays on even when the bits go off again.
        SetTraceFlagsForTesting(0);
        ReadBase64Enable();
        EXPECT_TRUE(TraceDecodedBase64());
    }
}

TEST_F(TraceTest, ThreadIdIsTheKernelThreadId) {
    EXPECT_EQ(TraceThreadId(), static_cast<unsigned>(gettid()));
    unsigned other = 0;
    // The join comes before the comparison, so the other thread has finished writing its id.
    std::thread([&other] { other = TraceThreadId(); }).join();
    EXPECT_NE(other, TraceThreadId());

    // A forked child is another process: its id is its own, not the parent's.
    pid_t child = fork();
    // This thread has already asked for its id above, so an id remembered across the fork would be
    // the parent's and the child would exit with 1.
    ASSERT_GE(child, 0);
    // The child ends without the sanitizers' end-of-process checks: they would
    // count threads the parent started and has not joined yet as the child's own.
    if (child == 0) syscall(SYS_exit_group, TraceThreadId() == static_cast<unsigned>(gettid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Every thread traces scopes, failures and its own lines at once with the time
// stamp on: each text the output receives is one whole line of one thread.
TEST_F(TraceTest, LinesAreNeverSplitBetweenThreads) {
    WriteTraceBits(0xFFFFFFFF);
    ReadTraceFlags();
    StartTraceClock();
    Capture capture;
    // Must stay at ten or below: the pattern accepts a single digit for the thread's index.
    constexpr int kThreads = 8;
    constexpr int kCalls = 100;
    std::mutex idsLock;
    std::map<std::string, std::string> threadOfIndex;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &idsLock, &threadOfIndex] {
            {
                // Guards the map while the threads insert. The main thread reads it without the
                // lock, but only after the joins.
                std::lock_guard<std::mutex> guard(idsLock);
                threadOfIndex[std::to_string(t)] = ThreadField();
            }
            std::string name = std::to_string(t);
            for (int n = 0; n < kCalls; ++n) {
                EError code = EErrorController;
                TraceScope scope(name.c_str(), "Worker");
                scope.SetResult(&code);
                TraceError(name.c_str(), EErrorReadTimeout, "Step");
                TraceLine(kTraceTagLine, name.c_str(), "line %d of %d\n", n, t);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<std::string> texts = capture.Texts();
    // Each round writes four lines: enter, failure, the caller's line and exit. 8 threads times
    // 100 rounds times 4 makes 3200.
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kCalls * 4));
    // Group 2 is the thread's index, group 3 its id, and group 5 the index repeated at the end of
    // a caller's line. The whole text must match, so two joined lines or half a line fail.
    const std::regex line(
        "[0-9]+: TplxApi(@ |! |::)\\[([0-9])\\]\\[([0-9]{5,})\\] "
        "(Worker\\(\\) \\[Enter\\]|Step\\(\\) = EErrorReadTimeout\\(6\\)|"
        "Worker\\(\\) \\[Exit\\] = EErrorController|line [0-9]+ of ([0-9]))\r\n");
    for (const std::string& text : texts) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        // An index that no thread registered yields an empty string here and fails the comparison.
        EXPECT_EQ(match[3].str(), threadOfIndex[match[2].str()]) << text;
        // Only a caller's line fills group 5; it shows that the start and the end of the text come
        // from the same thread.
        if (match[5].matched) {
            EXPECT_EQ(match[5].str(), match[2].str()) << text;
        }
    }
}

}  // namespace
