// End to end: the bridge's own firmware is updated from a file through the exported class
// against the virtual bench, with each kind of notice, and every way an update can end.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/firmware_records.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/engine/tplx_api.h"
#include "tplxapi/enum/message_window.h"
#include "tplxapi/program/dispatchers.h"
#include "tplxapi/streams/socket/stream.h"

namespace update_vbench_test {

using orvane::test::IntelHexFirmware;
using orvane::test::IntelHexRecord;
using orvane::test::SRecordFirmware;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// An upper limit for waits that normally end much sooner. It is reached only when an expected
// event does not come.
constexpr auto kWait = std::chrono::seconds(20);

// One call of the callback as it arrived. Kind 1 is the end of a run and carries its result in
// code; kind 2 is progress, with the bytes sent so far in value1 and the total in value2. The
// thread is kept because the tests check who delivered the notice.
struct Notice {
    int kind;
    unsigned value1;
    unsigned value2;
    EError code;
    std::thread::id thread;
};

// Collects the notices of the callback form; a test may give it something to do inside one.
class Notices {
  public:
    // Static, so that it can be passed as a plain function pointer; the context is the Notices
    // object given at the start and must outlive the run.
    static void Callback(void* context, int kind, unsigned value1, unsigned value2, EError code) {
        auto* self = static_cast<Notices*>(context);
        {
            // The lock covers only the recording. onNotice may cancel, and the cancel delivers its
            // finished notice through this same function on the same thread, which would deadlock
            // on the mutex if it were still held.
            std::lock_guard lock(self->mutex_);
            self->notices_.push_back({kind, value1, value2, code, std::this_thread::get_id()});
            // A count and not a flag, because calls nest: a cancel from inside a progress notice
            // takes it from 1 to 2, back to 1 when the inner call ends, and to 0 when the outer
            // one does.
            ++self->inCallback_;
        }
        if (self->onNotice) self->onNotice(kind, value1);
        // Told under the lock, and waiters wait for every callback to get here: once a
        // waiter has seen the end, the worker no longer touches this.
        std::lock_guard lock(self->mutex_);
        --self->inCallback_;
        self->changed_.notify_all();
    }
    // Waits until `count` finished notices have come and their callbacks have returned.
    bool WaitFinished(size_t count = 1) {
        // Waiting for the count to reach 0 matters for nested calls: the finished notice may
        // already be recorded while the progress callback around it is still running and using
        // this object. Returns false when the time runs out.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return FinishedLocked() >= count && inCallback_ == 0; });
    }
    bool WaitProgress(size_t count) {
        // Unlike WaitFinished, this does not wait for the callbacks to return, so the run may
        // still be inside one when the test goes on.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return notices_.size() - FinishedLocked() >= count; });
    }
    std::vector<Notice> All() {
        // Returns a copy, so a test can look through the notices while the worker is still adding
        // more.
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<EError> FinishedCodes() {
        std::lock_guard lock(mutex_);
        std::vector<EError> codes;
        for (const auto& n : notices_)
            if (n.kind == 1) codes.push_back(n.code);
        return codes;
    }

    // Runs on the thread that delivers the notice, without the mutex. It is read unlocked, so set
    // it before the update starts.
    std::function<void(int kind, unsigned value1)> onNotice;

  private:
    // The caller must hold mutex_. Both waits call it from their predicates, which run with the
    // lock held.
    size_t FinishedLocked() const {
        size_t n = 0;
        for (const auto& notice : notices_) n += notice.kind == 1;
        return n;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notice> notices_;
    int inCallback_ = 0;
};

// Gives each test its own virtual bench process, a socket stream to it and a connected handle. The
// handle works through a pointer to stream_, so it has to be destroyed before the stream is
// disconnected or goes away.
class BridgeUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        VbenchScenario scenario;
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        // The bench picks its port when it starts, so the address can be set only now, and it has
        // to be set before Connect.
        stream_.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        api_ = std::make_unique<CTplxApi>(&stream_);
        ASSERT_EQ(api_->Connect(), ESuccess) << api_->GetLastErrorMsgString();
    }
    void TearDown() override {
        // The handle goes first because a run still under way ends with it, and ending that run
        // needs the stream connected.
        api_.reset();
        stream_.Disconnect();
    }
    std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = folder_ / name;
        testsupport::WriteWholeFile(path, text);
        return path;
    }
    // Asks the bridge itself through the API, where Programmer asks the bench. A failed identify
    // gives a text that equals no version, so the comparison in the test fails and shows the
    // reason.
    std::string Version() {
        tIdentify identify{};
        if (api_->Identify(&identify, TPLX_IDENTIFY_SIZE) != ESuccess) return "identify failed";
        return std::to_string(identify.firmwareMajor) + "." + std::to_string(identify.firmwareMinor) + "." +
               std::to_string(identify.firmwareBuild);
    }
    // Returns the bench's own view of the programmer as one line: mode, records taken, updates
    // completed, firmware and fault. It goes over the bench's control channel and not through the
    // handle under test.
    std::string Programmer() { return bench_.Control("program"); }
    // A new connection whose first answer (to the line that opens it) comes this
    // much later than the bridge answers after.
    void ReconnectWithSlowFirstAnswer(uint32_t ms) {
        api_.reset();
        stream_.Disconnect();
        // The fault works once, so it is set after the old connection has closed and before the
        // new one opens. Otherwise another answer could use it up.
        ASSERT_TRUE(bench_.SetFault("once slow " + std::to_string(ms)));
        api_ = std::make_unique<CTplxApi>(&stream_);
        ASSERT_EQ(api_->Connect(), ESuccess) << api_->GetLastErrorMsgString();
    }
    // The bridge is out of programming and takes a command it refuses while programming.
    void ExpectTakesCommands(CTplxApi& api) {
        // The 13 characters are "ok mode=idle " with its trailing blank; the counters that follow
        // differ from test to test and are left out.
        EXPECT_EQ(Programmer().substr(0, 13), "ok mode=idle ") << Programmer();
        EXPECT_EQ(api.PowerOff(0, 2000), ESuccess) << api.GetLastErrorMsg();
    }
    // For runs that give no notices: polls the bench every 10 ms until one update is complete, or
    // returns false after kWait.
    bool BenchUpdated() {
        const auto until = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < until) {
            // The blanks on both sides make this match the whole field, so a count such as 10
            // would not pass for 1.
            if (Programmer().find(" updates=1 ") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The Notices object is handed over as a bare pointer, so it must stay alive until the run has
    // finished, was cancelled or ended with its handle.
    bool Start(const std::string& path, Notices& notices) {
        return api_->StartProgramController(path.c_str(), &notices, &Notices::Callback);
    }

    // The order matters for destruction, which runs from the last member to the first: the handle
    // goes before the stream it points to, and the stream before the bench.
    VbenchProcess bench_;
    CTplxOverSocket stream_;
    std::unique_ptr<CTplxApi> api_;
    testsupport::TempFolder folder_{"program-update"};
};

TEST_F(BridgeUpdate, CallbackFormUpdatesTheBridgeToTheFilesVersion) {
    const std::string text = IntelHexFirmware("1.30.2", 8);
    const std::string path = WriteFile("fw.hex", text);
    // The bench starts out with this version, so the later check can succeed only through the
    // update.
    ASSERT_EQ(Version(), "1.25.7");
    Notices notices;
    ASSERT_TRUE(Start(path, notices)) << api_->GetProgramControllerError();
    ASSERT_TRUE(notices.WaitFinished());

    const auto all = notices.All();
    // The start command, eight data records and the end record; then the end.
    ASSERT_EQ(all.size(), 11u);
    // Progress counts the bytes sent. The start command takes 19 of them, as the first notice
    // shows, and the whole file text follows, line ends included.
    const unsigned total = static_cast<unsigned>(text.size()) + 19;
    EXPECT_EQ(all[0].kind, 2);
    EXPECT_EQ(all[0].value1, 19u);
    EXPECT_EQ(all[0].value2, total);
    // Entries 0 to 9 are the ten progress notices, so the last one must have reached the total
    // before the finished notice at entry 10.
    EXPECT_EQ(all[9].value1, total);
    EXPECT_EQ(all[10].kind, 1);
    EXPECT_EQ(all[10].code, ESuccess);
    // All notices of an undisturbed run come from a worker thread, so a callback must not assume
    // that it runs on the thread that called the start.
    for (const auto& notice : all) EXPECT_NE(notice.thread, std::this_thread::get_id());
    EXPECT_EQ(api_->GetProgramControllerError(), std::string());

    EXPECT_EQ(Version(), "1.30.2");
    // The nine records are the eight data records and the end record; the start command is not
    // counted.
    EXPECT_EQ(Programmer(), "ok mode=idle records=9 updates=1 firmware=1.30.2 fault=none");
}

TEST_F(BridgeUpdate, WindowFormPostsProgressAndTheEnd) {
    const std::string path = WriteFile("fw.s19", SRecordFirmware("2.1", 3));
    auto window = std::make_unique<TplxMessageWindow>();
    void* handle = window.get();
    // The window form takes the address of a variable holding the handle, not the handle itself.
    ASSERT_TRUE(api_->StartProgramController(path.c_str(), &handle));

    std::vector<TplxPostedMessage> messages;
    TplxPostedMessage message;
    // GetMessage gives up after 20000 ms, so a missing end message leads to a failed count below
    // and not to a test that hangs.
    while (window->GetMessage(&message, 20000)) {
        messages.push_back(message);
        if (message.message == FinishedProgrammingMessage()) break;
    }
    // Start command, header, three data records, end record; then the end.
    ASSERT_EQ(messages.size(), 7u);
    // Progress is posted under the message named for program errors. Here each message before the
    // last is ordinary progress of a successful run.
    for (size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i].message, ProgramErrorMessage());
    EXPECT_EQ(messages[0].firstParameter, 19u);
    // Index 5 is the last progress message; equal parameters mean that the bytes sent have reached
    // the total.
    EXPECT_EQ(messages[5].firstParameter, messages[5].secondParameter);
    // A successful end is posted with 1 in the first parameter and 0 in the second.
    EXPECT_EQ(messages[6].firstParameter, 1u);
    EXPECT_EQ(messages[6].secondParameter, 0u);
    // Receivers may look the messages up by their registered names, so both texts have to give the
    // same numbers that the library posts.
    EXPECT_EQ(RegisterMessageName("Finished programming"), FinishedProgrammingMessage());
    EXPECT_EQ(RegisterMessageName("Program error"), ProgramErrorMessage());
    // The file names only two version parts; the missing build number reads as 0.
    EXPECT_EQ(Version(), "2.1.0");
}

TEST_F(BridgeUpdate, SilentFormUpdatesTooAndAGoneWindowIsSkipped) {
    const std::string path = WriteFile("fw.hex", IntelHexFirmware("1.31.4", 2));
    // A window that is gone by the time of the notices gets nothing and breaks nothing.
    void* gone = nullptr;
    {
        // The window lives only in this block. Its address is kept as a handle that no longer
        // belongs to a window when the update starts.
        TplxMessageWindow window;
        gone = &window;
    }
    ASSERT_TRUE(api_->StartProgramController(path.c_str(), &gone));
    // No notice can arrive in this form, so the end is seen by polling the bench.
    ASSERT_TRUE(BenchUpdated());
    EXPECT_EQ(Version(), "1.31.4");
    // Cancel after the end: nothing to stop, and the text reads as after any cancel.
    EXPECT_TRUE(api_->CancelProgramController());
    EXPECT_STREQ(api_->GetProgramControllerError(), "Program controller was stopped");
}

TEST_F(BridgeUpdate, EngineEntryPointStartsAnUpdate) {
    const std::string path = WriteFile("fw.hex", IntelHexFirmware("1.40.1", 1));
    Notices notices;
    // The engine's form takes the callback context, a window argument that is null here, and the
    // callback. It reports an EError where the exported class returns a bool.
    ASSERT_EQ(api_->Engine()->StartProgramController(path.c_str(), &notices, nullptr, &Notices::Callback),
              ESuccess);
    ASSERT_TRUE(notices.WaitFinished());
    EXPECT_EQ(notices.FinishedCodes(), std::vector<EError>{ESuccess});
    EXPECT_EQ(Version(), "1.40.1");
}

TEST_F(BridgeUpdate, FilesThatCannotStartKeepTheirText) {
    Notices notices;
    const std::string missing = folder_ / "missing.hex";
    EXPECT_FALSE(Start(missing, notices));
    // When the open fails, the text ends with the system's own message for the error.
    EXPECT_EQ(std::string(api_->GetProgramControllerError()),
              "Cannot open file " + missing + ": No such file or directory");
    const std::string empty = WriteFile("empty.hex", "");
    EXPECT_FALSE(Start(empty, notices));
    EXPECT_EQ(std::string(api_->GetProgramControllerError()), "Empty file" + empty);
    // A start that returns false gives no finished notice either, so a caller must take the
    // failure from the return value.
    EXPECT_TRUE(notices.All().empty());
    // Nothing reached the bridge's programmer.
    EXPECT_EQ(Programmer(), "ok mode=idle records=0 updates=0 firmware=1.25.7 fault=none");
}

// A FIFO (which would block an open until a writer comes) or a folder fails at once with
// what is wrong; a cancel and the handle's end that follow do not wait either.
TEST_F(BridgeUpdate, FifoOrFolderFailsAtOnceAndNothingWaitsBehindIt) {
    const std::string fifo = folder_ / "fw.hex";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = folder_ / "fw-folder.hex";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        std::string text;
    } cases[] = {{fifo, "Cannot open file " + fifo + ": is not a regular file"},
                 {folder, "Cannot open file " + folder + ": is a folder"}};
    Notices notices;
    for (const auto& c : cases) {
        // The start runs on a thread of its own, so an open that blocks shows up as a wait that
        // runs out and does not hang the whole test program.
        auto started = std::async(std::launch::async, [&] { return Start(c.path, notices); });
        if (started.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let a start blocked in its open go, so the test ends.
            const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            ADD_FAILURE() << "the start waits on " << c.path;
            // The started call uses the case and the notices by reference, so it has to be over
            // before the loop moves on.
            started.wait();
            if (writer >= 0) close(writer);
            continue;
        }
        EXPECT_FALSE(started.get());
        EXPECT_EQ(std::string(api_->GetProgramControllerError()), c.text);
    }
    // Cancel and destruction also run on another thread, under the same five second limit. The
    // handle is empty afterwards, so the reset in TearDown has nothing left to do.
    auto ended = std::async(std::launch::async, [&] {
        EXPECT_TRUE(api_->CancelProgramController());
        api_.reset();
    });
    EXPECT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ended.wait();
    EXPECT_TRUE(notices.All().empty());
    EXPECT_EQ(Programmer(), "ok mode=idle records=0 updates=0 firmware=1.25.7 fault=none");
}

// The text is the full message expected, with the line number in it; thirdLine is put into the
// file exactly as written, with its own line end.
struct BadFileCase {
    const char* name;
    std::string thirdLine;
    std::string text;
};

// WithParamInterface adds the parameter to the BridgeUpdate fixture, which is not itself
// parameterised.
class BadLines : public BridgeUpdate, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadLines, EndTheUpdateBeforeTheLineIsSent) {
    // Two good records come first, so the line number and the record count show exactly where the
    // run stopped. The end record after the bad line would let the update complete if that line
    // were merely skipped.
    const std::string file = IntelHexRecord(0, 0, {1}) + IntelHexRecord(0, 1, {2}) + GetParam().thirdLine +
                             IntelHexRecord(1, 0, {});
    const std::string path = WriteFile("bad.hex", file);
    Notices notices;
    // The start succeeds although the file is bad: lines are checked as the run reaches them, so
    // the error comes with the finished notice.
    ASSERT_TRUE(Start(path, notices));
    ASSERT_TRUE(notices.WaitFinished());
    EXPECT_EQ(notices.FinishedCodes(), std::vector<EError>{EErrorFileIo});
    EXPECT_EQ(std::string(api_->GetProgramControllerError()), GetParam().text);
    // Two records went over, the bad line did not; the bridge was told to end
    // programming, dropped the image and takes commands again.
    EXPECT_EQ(Programmer(), "ok mode=idle records=2 updates=0 firmware=1.25.7 fault=none");
    EXPECT_EQ(bench_.Control("last-line"), "ok program end");
    EXPECT_EQ(Version(), "1.25.7");
    ExpectTakesCommands(*api_);
}

// Each row reaches a different reason for refusal. In Checksum, 01 + 02 + 03 = 06 calls for FA but
// the line has FB. OtherFormat is a correct S-record, 03 + FC = FF, and is refused only because
// two Intel records came before it. CommandAfterRecord starts with a complete end record, so text
// behind a valid record on the same line must also stop the run. TooLong is reported by its length
// and not as something that is no record.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadLines,
    ::testing::Values(
        BadFileCase{"Command", "target=0 power on\n", "Line 3 of the hex file is not a firmware record"},
        BadFileCase{"CommandAfterRecord", ":00000001FF program end\n",
                    "Line 3 of the hex file is not a firmware record"},
        BadFileCase{"Checksum", ":0100020003FB\n", "Line 3 of the hex file fails its record checksum"},
        BadFileCase{"OtherFormat", "S9030000FC\n", "Line 3 of the hex file is a record of another format"},
        BadFileCase{"TooLong", ":" + std::string(5000, '0') + "\n", "Line 3 of the hex file is too long"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST_F(BridgeUpdate, FileEndingBeforeTheBridgeIsDone) {
    // No end-of-file record; a blank line is passed over.
    const std::string path =
        WriteFile("short.hex", IntelHexRecord(0, 0, {1}) + "\r\n" + IntelHexRecord(0, 1, {2}));
    Notices notices;
    ASSERT_TRUE(Start(path, notices));
    ASSERT_TRUE(notices.WaitFinished());
    // Both records were accepted, yet without an end record the bridge has not finished. The run
    // therefore ends as a file error and not as a success.
    EXPECT_EQ(notices.FinishedCodes(), std::vector<EError>{EErrorFileIo});
    EXPECT_STREQ(api_->GetProgramControllerError(), "Eof reached");
    ExpectTakesCommands(*api_);
    EXPECT_EQ(Version(), "1.25.7");
}

// The fault is the argument of the bench's program-fault command, and code is what the finished
// notice must carry.
struct BridgeFaultCase {
    const char* name;
    std::string fault;
    EError code;
    std::string engineText;  // a part of the engine's last error text
};

class BridgeFaults : public BridgeUpdate, public ::testing::WithParamInterface<BridgeFaultCase> {};

TEST_P(BridgeFaults, EndTheUpdateWithTheirCode) {
    const std::string path = WriteFile("fw.hex", IntelHexFirmware("1.50.0", 4));
    ASSERT_EQ(bench_.Control("program-fault " + GetParam().fault), "ok");
    Notices notices;
    ASSERT_TRUE(Start(path, notices));
    ASSERT_TRUE(notices.WaitFinished());
    EXPECT_EQ(notices.FinishedCodes(), std::vector<EError>{GetParam().code});
    // For an error from the bridge the controller's own text stays empty and the details are in
    // the engine's last error. Faults in the file, as in BadLines, are reported the other way,
    // through the controller's text.
    EXPECT_EQ(std::string(api_->GetProgramControllerError()), "");
    EXPECT_NE(api_->GetLastErrorMsg().find(GetParam().engineText), std::string::npos) << api_->GetLastErrorMsg();
    // The bridge keeps its firmware and takes commands again.
    ASSERT_EQ(bench_.Control("program-fault none"), "ok");
    EXPECT_EQ(Version(), "1.25.7");
    ExpectTakesCommands(*api_);
}

// The number in RefusedRecord's fault, 305, is the error the bridge answers with, and it reaches
// the notice unchanged although it is not one of the library's named codes here. SilentRecord gets
// no answer at all, so the library's own read timeout ends the run.
INSTANTIATE_TEST_SUITE_P(
    Faults, BridgeFaults,
    ::testing::Values(
        BridgeFaultCase{"RefusedRecord", "fail-at 2 305", static_cast<EError>(305), "injected programming fault"},
        BridgeFaultCase{"SilentRecord", "silent-at 3", EErrorReadTimeout, "timeout"},
        // A failing end leaves the bridge unprogrammed: a failure, not a success.
        BridgeFaultCase{"FailingEnd", "fail-end", static_cast<EError>(313), "injected programming fault"}),
    [](const ::testing::TestParamInfo<BridgeFaultCase>& info) { return std::string(info.param.name); });

TEST_F(BridgeUpdate, CancelEndsTheRunWithItsNoticeOnTheCancellingThread) {
    const std::string path = WriteFile("fw.hex", IntelHexFirmware("1.60.0", 50));
    // Late answers and 50 records keep the run going long enough for the cancel to arrive in the
    // middle of it.
    ASSERT_EQ(bench_.Control("program-fault late 50"), "ok");
    Notices notices;
    ASSERT_TRUE(Start(path, notices));
    ASSERT_TRUE(notices.WaitProgress(2));
    EXPECT_TRUE(api_->CancelProgramController());
    const auto all = notices.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().kind, 1);
    EXPECT_EQ(all.back().code, EErrorUserCanceled);
    // Cancel delivers the finished notice itself before it returns, on the caller's thread and not
    // on the worker. A caller must therefore not hold a lock that its callback also takes.
    EXPECT_EQ(all.back().thread, std::this_thread::get_id());
    EXPECT_EQ(notices.FinishedCodes().size(), 1u);
    EXPECT_STREQ(api_->GetProgramControllerError(), "Program controller was stopped");
    // Nothing more comes once cancel has returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The pause before this gives a worker that was still running time to add a notice, which
    // would change the count.
    EXPECT_EQ(notices.All().size(), all.size());
    ExpectTakesCommands(*api_);
}

TEST_F(BridgeUpdate, CancelFromInsideAProgressNoticeDoesNotWaitForItself) {
    const std::string path = WriteFile("fw.hex", IntelHexFirmware("1.61.0", 20));
    Notices notices;
    notices.onNotice = [&](int kind, unsigned) {
        // The cancel sends its finished notice through this same function, nested in the progress
        // call. Reacting only to kind 2 keeps that inner call from cancelling again.
        if (kind == 2) {
            EXPECT_TRUE(api_->CancelProgramController());
        }
    };
    ASSERT_TRUE(Start(path, notices));
    ASSERT_TRUE(notices.WaitFinished());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto all = notices.All();
    // Exactly one progress notice and the finished one: the run sends no further line after the
    // cancel, though the file has 20 data records.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].code, EErrorUserCanceled);
    // Here the cancelling thread is the worker itself, so both notices carry the same thread.
    EXPECT_EQ(all[1].thread, all[0].thread);
    EXPECT_STREQ(api_->GetProgramControllerError(), "Program controller was stopped");
    ExpectTakesCommands(*api_);
}

// Also on a connection whose first answer came far later than the others (a
// bridge just plugged in, a loaded host): the replacing run's identify, sent while
// the bridge is programming, goes out without first getting back in step (the
// bridge would refuse the line that does).
TEST_F(BridgeUpdate, StartFromInsideANoticeReplacesTheRunWithoutItsEnd) {
    struct Case {
        uint32_t slowFirstAnswerMs;
        const char* version;
    };
    // The first round uses the connection from SetUp, the second a new one with a slow first
    // answer. The versions differ, so the second round cannot pass on the firmware left by the
    // first.
    for (const Case& c : {Case{0, "1.71.3"}, Case{80, "1.72.4"}}) {
        SCOPED_TRACE(c.slowFirstAnswerMs);
        if (c.slowFirstAnswerMs != 0) ReconnectWithSlowFirstAnswer(c.slowFirstAnswerMs);
        const std::string first = WriteFile("first.hex", IntelHexFirmware("1.70.0", 20));
        const std::string second = WriteFile("second.hex", IntelHexFirmware(c.version, 2));
        Notices notices;
        std::atomic<bool> restarted{false};
        notices.onNotice = [&](int kind, unsigned) {
            // The exchange returns the previous value, so only the first progress notice starts
            // the second file. Progress of the replacing run comes through the same function and
            // would otherwise start it over and over. The flag is atomic because the calls may
            // come from different workers.
            if (kind == 2 && !restarted.exchange(true)) {
                EXPECT_TRUE(Start(second, notices));
            }
            // The error text is readable from inside a notice too.
            (void)api_->GetProgramControllerError();
        };
        ASSERT_TRUE(Start(first, notices));
        ASSERT_TRUE(notices.WaitFinished());
        // A single code for two runs: the replaced run ends without a finished notice, and the
        // success belongs to the second file.
        EXPECT_EQ(notices.FinishedCodes(), std::vector<EError>{ESuccess}) << api_->GetProgramControllerError();
        EXPECT_EQ(Version(), c.version);
    }
}

TEST_F(BridgeUpdate, ASecondStartStopsTheFirstWithoutANotice) {
    const std::string first = WriteFile("first.hex", IntelHexFirmware("1.80.0", 50));
    const std::string second = WriteFile("second.hex", IntelHexFirmware("1.81.0", 2));
    ASSERT_EQ(bench_.Control("program-fault late 20"), "ok");
    Notices one;
    Notices two;
    ASSERT_TRUE(Start(first, one));
    ASSERT_TRUE(one.WaitProgress(1));
    // The delay was needed only to catch the first run in progress; without it the second one
    // finishes quickly.
    ASSERT_EQ(bench_.Control("program-fault none"), "ok");
    ASSERT_TRUE(Start(second, two));
    ASSERT_TRUE(two.WaitFinished());
    // Being replaced is silent, unlike a cancel, so code that waits for the first run's finished
    // notice would wait in vain.
    EXPECT_TRUE(one.FinishedCodes().empty());
    EXPECT_EQ(two.FinishedCodes(), std::vector<EError>{ESuccess});
    EXPECT_EQ(Version(), "1.81.0");
}

TEST_F(BridgeUpdate, DestroyingTheHandleStopsARunningUpdate) {
    const std::string path = WriteFile("fw.hex", IntelHexFirmware("1.90.0", 50));
    ASSERT_EQ(bench_.Control("program-fault late 20"), "ok");
    Notices notices;
    ASSERT_TRUE(Start(path, notices));
    ASSERT_TRUE(notices.WaitProgress(1));
    api_.reset();
    // Counted after the handle is gone. If its destructor left the worker running, more progress
    // would arrive during the pause.
    const size_t count = notices.All().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(notices.All().size(), count);
    // Destroying the handle is silent, as a replacing start is; only an explicit cancel reports
    // EErrorUserCanceled.
    EXPECT_TRUE(notices.FinishedCodes().empty());
    // The handle ended programming on its way out.
    ASSERT_EQ(bench_.Control("program-fault none"), "ok");
    // A second handle on the same stream shows that the old one left both the connection and the
    // bridge usable.
    CTplxApi next(&stream_);
    ASSERT_EQ(next.Connect(), ESuccess) << next.GetLastErrorMsgString();
    ExpectTakesCommands(next);
}

// Type and firmware version together decide how long the end of programming may take, so each row
// sets both.
struct EndCase {
    const char* name;
    uint32_t bridgeType;
    const char* firmware;
    EError code;
};

class EndTimeout : public ::testing::TestWithParam<EndCase> {};

// Type-16 and type-17 bridges with firmware 1.x or later are given 20 s to finish programming,
// the others 1 s.
TEST_P(EndTimeout, FollowsTheBridgeKind) {
    // This test builds its own bench and does not use BridgeUpdate, because the bridge type and
    // firmware have to be in the scenario before the bench starts.
    VbenchScenario scenario;
    scenario.bridges[0].bridge_type = GetParam().bridgeType;
    scenario.bridges[0].firmware = GetParam().firmware;
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    // A delay of 1500 ms lies between the two limits: a bridge given 1 s runs into the timeout,
    // one given 20 s completes.
    ASSERT_EQ(bench.Control("program-fault late-end 1500"), "ok");
    CTplxOverSocket stream;
    const std::string address = "127.0.0.1:" + std::to_string(bench.port());
    stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    CTplxApi api(&stream);
    ASSERT_EQ(api.Connect(), ESuccess) << api.GetLastErrorMsgString();
    testsupport::TempFolder folder("program-end");
    const std::string path = folder / "fw.hex";
    testsupport::WriteWholeFile(path, IntelHexFirmware("1.9.9", 1));
    Notices notices;
    ASSERT_TRUE(api.StartProgramController(path.c_str(), &notices, &Notices::Callback));
    // The notices are destroyed before the handle, as they are declared after it. This wait makes
    // sure that the worker has finished with them by then.
    ASSERT_TRUE(notices.WaitFinished());
    EXPECT_EQ(notices.FinishedCodes(), std::vector<EError>{GetParam().code});
    api.Disconnect();
}

// Type18 has firmware 1.25 and still gets the short limit because of its type; Type16Old has a
// suitable type but firmware below 1.0. Only Type17 meets both conditions.
INSTANTIATE_TEST_SUITE_P(Bridges, EndTimeout,
                         ::testing::Values(EndCase{"Type18", 18, "1.25", EErrorReadTimeout},
                                           EndCase{"Type16Old", 16, "0.30", EErrorReadTimeout},
                                           EndCase{"Type17", 17, "1.2", ESuccess}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace update_vbench_test
