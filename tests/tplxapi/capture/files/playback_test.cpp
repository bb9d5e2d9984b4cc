// The playback adapter (type 202) through the flat functions, on small capture files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tplx/tplx_brindle.h"
#include "tplxapi/capture/adapter/interface.h"

namespace playback_test {

using Clock = std::chrono::steady_clock;

// Collects what the callbacks report. Its address travels as the context value, so one pair of
// plain functions can serve any test.
struct Recorded {
    std::vector<std::string> comments;
    std::vector<std::vector<uint32_t>> keys;
};

void OnComment(void* context, const char* line) {
    static_cast<Recorded*>(context)->comments.push_back(line);
}
// The time is narrowed to 32 bits so that all four numbers fit in one vector; the times used here
// are small enough.
void OnKey(void* context, int64_t time, uint32_t release, uint32_t vk, uint32_t scan) {
    static_cast<Recorded*>(context)->keys.push_back({static_cast<uint32_t>(time), release, vk, scan});
}

class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        adapter_ = TplxBrindle_CreateByTplxType(TPLX_BRINDLE_PLAYBACK);
        ASSERT_NE(adapter_, nullptr);
    }
    void TearDown() override { TplxBrindle_Destroy(adapter_); }
    // Writes the text, names the file and connects, in that order, because connecting is what
    // opens the file. Options that a test sets earlier, such as callbacks, are already in place by
    // then.
    EError Open(const std::string& text) {
        path_ = folder_ / "capture.txt";
        testsupport::WriteWholeFile(path_, text);
        // Options carry pointers as integers. The path is kept in a member, so its characters
        // outlive this call.
        TplxBrindle_SetOption(adapter_, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(path_.c_str()), 0);
        return TplxBrindle_Connect(adapter_);
    }
    // One call takes one line of any kind; the results land in the members, where the test looks
    // at them.
    EError Next() { return TplxBrindle_ReadImagePacket(adapter_, values_, &board_, &frame_, &cluster_, &group_); }

    testsupport::TempFolder folder_{"playback"};
    std::string path_;
    TplxBrindle* adapter_ = nullptr;
    uint16_t values_[20] = {};
    // The board starts at 9 so that a 0 found later must have been written by the read.
    uint32_t board_ = 9, frame_ = 0, cluster_ = 0, group_ = 0;
};

TEST_F(PlaybackTest, LinesOfEveryKindInOrder) {
    Recorded recorded;
    TplxBrindle_SetOption(adapter_, TPLX_BRINDLE_OPTION_COMMENT_CALLBACK, reinterpret_cast<intptr_t>(&OnComment),
                          reinterpret_cast<intptr_t>(&recorded));
    TplxBrindle_SetOption(adapter_, TPLX_BRINDLE_OPTION_KEY_CALLBACK, reinterpret_cast<intptr_t>(&OnKey),
                          reinterpret_cast<intptr_t>(&recorded));
    // One line of each kind: comment, full image line, key, a line to be skipped, and an image
    // line with a late time and a single sample.
    ASSERT_EQ(Open("%hello\r\n"
                   "         0\t 3\t12\t 1\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17\t18\t19\t20\r\n"
                   "%%Key 1500\t0\t65\t30\r\n"
                   "%%ignored\r\n"
                   "2400000000\t 4\t13\t 2\t9\r\n"),
              ESuccess);
    // A null result pointer is accepted and still gives success.
    EXPECT_EQ(TplxBrindle_GetOption(adapter_, TPLX_BRINDLE_OPTION_CAPTURE_FILE, nullptr, 0), ESuccess);
    intptr_t name = 0;
    // The file name comes back as a pointer stored in the integer, the reverse of how it was set.
    ASSERT_EQ(TplxBrindle_GetOption(adapter_, TPLX_BRINDLE_OPTION_CAPTURE_FILE, &name, 0), ESuccess);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name)), path_);

    ASSERT_EQ(Next(), ESuccess);  // the comment: all values 0
    EXPECT_EQ(values_[0], 0);
    ASSERT_EQ(recorded.comments.size(), 1u);
    EXPECT_EQ(recorded.comments[0], "%hello");
    ASSERT_EQ(Next(), ESuccess);
    EXPECT_EQ(board_, 0u);
    EXPECT_EQ(frame_, 3u);
    EXPECT_EQ(cluster_, 12u);
    EXPECT_EQ(group_, 1u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(values_[i], i + 1);
    // A key line also uses up one successful call, and its callback has run by the time the call
    // returns.
    ASSERT_EQ(Next(), ESuccess);
    ASSERT_EQ(recorded.keys.size(), 1u);
    EXPECT_EQ(recorded.keys[0], (std::vector<uint32_t>{1500, 0, 65, 30}));
    ASSERT_EQ(Next(), ESuccess);  // "%%" line skipped
    // The time 2400000000 does not fit a signed 32-bit number, yet the fields after it must be
    // read as usual.
    ASSERT_EQ(Next(), ESuccess);  // past 35 minutes
    EXPECT_EQ(frame_, 4u);
    EXPECT_EQ(cluster_, 13u);
    EXPECT_EQ(values_[0], 9);
    // The line holds only one sample, so the others read as 0 and not as the 2 that the earlier
    // image line put here.
    EXPECT_EQ(values_[1], 0);

    // The end is reported only after a pause of about a tenth of a second, so a caller that keeps
    // asking does not spin. 90 ms leaves a little room in the measurement.
    const auto start = Clock::now();
    EXPECT_EQ(Next(), EErrorFileEndOfPlayback);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_STREQ(TplxBrindle_GetErrorMessage(adapter_), "End of the data in the playback file");
}

TEST_F(PlaybackTest, MissingFileDirectoryAndReopen) {
    const std::string missing = folder_ / "none.txt";
    TplxBrindle_SetOption(adapter_, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(missing.c_str()), 0);
    // Setting the option accepts a name that does not exist; the error comes from Connect, and its
    // text names the file.
    EXPECT_EQ(TplxBrindle_Connect(adapter_), EErrorFileNotFound);
    EXPECT_NE(std::string(TplxBrindle_GetErrorMessage(adapter_)).find("none.txt"), std::string::npos);
    // A folder or a FIFO (whose open would wait for a writer) fails at once, with the same code.
    const std::string folder = folder_ / "folder.txt";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = folder_ / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The same adapter is used again after each failed Connect, so a failure must not keep it from
    // trying another path.
    for (const auto& [path, why] : {std::pair{folder, "is a folder"}, std::pair{fifo, "is not a regular file"}}) {
        TplxBrindle_SetOption(adapter_, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(path.c_str()), 0);
        EXPECT_EQ(TplxBrindle_Connect(adapter_), EErrorFileNotFound);
        EXPECT_EQ(std::string(TplxBrindle_GetErrorMessage(adapter_)),
                  "Cannot open the playback file " + path + ": " + why);
    }

    const std::string line = "         0\t 1\t 2\t 3\t4\r\n";
    ASSERT_EQ(Open(line), ESuccess);
    ASSERT_EQ(Next(), ESuccess);
    EXPECT_EQ(cluster_, 2u);
    // The file has a single line, already read. Success after connecting again therefore means
    // that reading restarted at the beginning; going on from the old place would give the end of
    // playback.
    EXPECT_EQ(TplxBrindle_Disconnect(adapter_), ESuccess);
    ASSERT_EQ(TplxBrindle_Connect(adapter_), ESuccess);
    ASSERT_EQ(Next(), ESuccess);
    EXPECT_EQ(cluster_, 2u);
}

TEST_F(PlaybackTest, RawReadGivesTheBytesThenTheEnd) {
    ASSERT_EQ(Open("abc\r\n"), ESuccess);
    uint8_t bytes[16] = {};
    uint32_t count = 0;
    // The raw read does not interpret lines. The file has fewer bytes than the buffer, so the
    // count is 5, with the carriage return and line feed included.
    ASSERT_EQ(TplxBrindle_Read(adapter_, bytes, sizeof bytes, &count), ESuccess);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "abc\r\n");
    EXPECT_EQ(TplxBrindle_Read(adapter_, bytes, sizeof bytes, &count), EErrorFileEndOfPlayback);
    // At the end the count is set to 0, so the 5 from the read before does not remain.
    EXPECT_EQ(count, 0u);
}

TEST_F(PlaybackTest, LinesComeAtLeastTheMinimumSpacingApart) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "         0\t 1\t 2\t 3\t4\r\n";
    ASSERT_EQ(Open(text), ESuccess);
    // Taken before the first line is given, so the 199 spacings after it all fall after this.
    const auto first = Clock::now();
    ASSERT_EQ(Next(), ESuccess);
    auto last = Clock::now();
    int short_ = 0;
    for (int i = 1; i < 200; ++i) {
        ASSERT_EQ(Next(), ESuccess);
        const auto now = Clock::now();
        // Seen from here each spacing varies by the time a return takes; each time the test
        // thread is preempted on a loaded machine, the spacing after it looks shorter.
        if (now - last < std::chrono::microseconds(160)) ++short_;
        last = now;
    }
    // 199 gaps of 166 microseconds make 33034 in total. Delays in the test thread can only
    // lengthen this sum, so it is checked strictly.
    EXPECT_GE(last - first, std::chrono::microseconds(199 * 166));
    // Lines given without any spacing would make nearly all 199 short.
    EXPECT_LE(short_, 50);
}

// A file has no supply, registers or ASIC: every operation that would have to answer
// with a value (or report a change done) is refused with a text, and writes nothing.
TEST_F(PlaybackTest, WhatAFileCannotAnswerIsRefused) {
    ASSERT_EQ(Open("         0\t 1\t 2\t 3\t4\r\n"), ESuccess);
    // ReadImageSubPacket is called as a method of the interface class, so the handle is cast to
    // it; the other operations go through the flat functions.
    auto* a = static_cast<CTplxBrindleInterface*>(adapter_);
    // Fill patterns that no refused call may change. The count starts at 77 for the opposite
    // reason: it has to be reset.
    uint16_t word = 0x5A5A;
    uint32_t dword = 0x5A5A5A5A;
    uint32_t count = 77;
    uint8_t bytes[64] = {};
    uint16_t words[64] = {};
    // Each operation is wrapped as a call without arguments, so one loop can check them all; the
    // name tells which one failed.
    const std::vector<std::pair<const char*, std::function<EError()>>> calls = {
        {"SetVoltage", [&] { return TplxBrindle_SetVoltage(adapter_, 3300); }},
        {"SetPower", [&] { return TplxBrindle_SetPower(adapter_, true); }},
        {"ReadPacket", [&] { return TplxBrindle_ReadPacket(adapter_, bytes, sizeof bytes, &count); }},
        {"ReadAdcConversion", [&] { return TplxBrindle_ReadAdcConversion(adapter_, words, 64, &count); }},
        {"ReadAsicFrameBlock", [&] { return TplxBrindle_ReadAsicFrameBlock(adapter_, nullptr); }},
        {"WriteAsicFrameBlock", [&] { return TplxBrindle_WriteAsicFrameBlock(adapter_, nullptr); }},
        {"ReadAdcFrame", [&] { return TplxBrindle_ReadAdcFrame(adapter_, words, 0, 0, &dword); }},
        {"ReadImageSubPacket", [&] { return a->ReadImageSubPacket(bytes, words, &dword, &dword, &dword, &dword); }},
        {"Query", [&] { return TplxBrindle_Query(adapter_, 0, &word); }},
        {"QueryMoraine", [&] { return TplxBrindle_QueryMoraine(adapter_, &dword); }},
        {"QueryAsicFirmwareVersion", [&] { return TplxBrindle_QueryAsicFirmwareVersion(adapter_, &word); }},
        {"QueryMaskRev", [&] { return TplxBrindle_QueryMaskRev(adapter_, &word); }},
        {"RegisterRead", [&] { return TplxBrindle_RegisterRead(adapter_, 0x30, &word); }},
        {"RegisterWrite", [&] { return TplxBrindle_RegisterWrite(adapter_, 0x30, 1, 0xFFFF); }},
        {"RegisterWriteXor", [&] { return TplxBrindle_RegisterWriteXor(adapter_, 0x30, &word); }},
        {"MonitoredRegisterAdd", [&] { return TplxBrindle_MonitoredRegisterAdd(adapter_, 0x30); }},
        {"MonitoredRegisterRemove", [&] { return TplxBrindle_MonitoredRegisterRemove(adapter_, 0x30); }},
        {"MonitoredRegisterRead", [&] { return TplxBrindle_MonitoredRegisterRead(adapter_, &word, &word); }},
        {"MonitoredRegisterSetStdCallback",
         [&] { return TplxBrindle_MonitoredRegisterSetStdCallback(adapter_, nullptr, nullptr); }},
        {"MonitoredRegisterSetCallback",
         [&] { return TplxBrindle_MonitoredRegisterSetCallback(adapter_, nullptr, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), EErrorNotImplemented);
        // Each refusal must leave a text with this common beginning, whatever the operation.
        EXPECT_NE(std::string(TplxBrindle_GetErrorMessage(adapter_)).find("A playback file cannot "), std::string::npos);
    }
    EXPECT_EQ(word, 0x5A5A);
    EXPECT_EQ(dword, 0x5A5A5A5Au);
    // The count is the one output that a refusal changes: it becomes 0, so a caller who ignores
    // the error code finds no data to use.
    EXPECT_EQ(count, 0u);
    // What it can do still works afterwards.
    EXPECT_EQ(TplxBrindle_Purge(adapter_), ESuccess);
    // The only line of the file is still there to be read, so neither the refused calls nor the
    // purge moved the reading position.
    ASSERT_EQ(Next(), ESuccess);
    EXPECT_EQ(cluster_, 2u);
}

// Needs no fixture, as no adapter is ever made. Functions with an error code report the invalid
// handle, and the text query returns null because there is no adapter to hold a text.
TEST(PlaybackNullTest, NullAdapterIsRefused) {
    EXPECT_EQ(TplxBrindle_GetErrorMessage(nullptr), nullptr);
    EXPECT_EQ(TplxBrindle_Connect(nullptr), EErrorInvalidHandle);
    // The handle is checked before the outputs, which are null here as well.
    EXPECT_EQ(TplxBrindle_ReadImagePacket(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), EErrorInvalidHandle);
    EXPECT_EQ(TplxBrindle_SetOption(nullptr, TPLX_BRINDLE_OPTION_CAPTURE, 1, 0), EErrorInvalidHandle);
    EXPECT_EQ(TplxBrindle_MonitoredRegisterRead(nullptr, nullptr, nullptr), EErrorInvalidHandle);
    // Destroying null has to return normally, so cleanup may run even when creation failed.
    TplxBrindle_Destroy(nullptr);
    // An unknown type gives no adapter at all, so callers have to test the result before using it.
    EXPECT_EQ(TplxBrindle_CreateByTplxType(7), nullptr);
}

}  // namespace playback_test
