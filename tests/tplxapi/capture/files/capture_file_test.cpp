// Capture files: the writer, key recording only from a configured source, and files
// that cannot be made.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <mutex>
#include <string>

#include "support/planted_entries.h"
#include "support/test_files.h"
#include "tplxapi/capture/files/capture_file.h"
#include "tplxapi/capture/files/key_source.h"

namespace capture_file_test {

// Hands out the queued keys, then reports nothing.
struct FakeKeys {
    // The maker is a plain function without arguments, so static members are the only way for a
    // test to hand keys to the source it makes. The mutex guards the queue because the test and
    // the recording side may use it at the same time.
    static std::mutex mutex;
    static std::deque<KeyEvent> keys;
};
std::mutex FakeKeys::mutex;
std::deque<KeyEvent> FakeKeys::keys;

class FakeKeySource : public IKeySource {
  public:
    // Returns 1 with a key or 0 after the full timeout. The sleep is outside the lock, so the test
    // can look at the queue meanwhile.
    int Wait(KeyEvent* event, int timeoutMs) override {
        {
            std::lock_guard lock(FakeKeys::mutex);
            if (!FakeKeys::keys.empty()) {
                *event = FakeKeys::keys.front();
                FakeKeys::keys.pop_front();
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return 0;
    }
    std::string Name() const override { return "fake keyboard"; }
};

std::unique_ptr<IKeySource> MakeFake() {
    return std::make_unique<FakeKeySource>();
}

// Steps on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class CaptureFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A settings file of our own: no key device named unless a test names one.
        setenv("ORVANE_REGISTRY", (folder_ / "registry.ini").c_str(), 1);
    }
    void TearDown() override {
        // The maker and the environment variable belong to the whole process, so both are put back
        // or later tests would see them.
        SetKeySourceMakerForTesting(nullptr);
        unsetenv("ORVANE_REGISTRY");
    }
    testsupport::TempFolder folder_{"capture-file"};
};

TEST_F(CaptureFileTest, KeysAreRecordedOnlyFromTheConfiguredSourceAndSaidSo) {
    SetKeySourceMakerForTesting(&MakeFake);
    {
        std::lock_guard lock(FakeKeys::mutex);
        // A press and then a release of the same key. They are queued before Start so that they
        // are there when the source is first asked.
        FakeKeys::keys = {KeyEvent{false, 0x41, 0x1E}, KeyEvent{true, 0x41, 0x1E}};
    }
    CaptureFile file;
    const std::string path = folder_ / "keys.txt";
    ASSERT_EQ(file.Start(path, nullptr), ESuccess);
    // Waits at most 2 seconds (200 times 10 ms) for both keys to be taken.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(FakeKeys::mutex);
            if (FakeKeys::keys.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An empty queue only shows that the keys were taken from the source, not that their lines
    // were handed to the writer, so a little more time is given before Stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint16_t samples[20] = {1, 2, 3};
    file.WriteImageLine(1, 2, 3, samples);
    file.Stop();
    const std::string text = testsupport::ReadWholeFile(path);
    // rfind with position 0 can match only at the start, so this checks that the notice about the
    // key source is the very first line.
    EXPECT_EQ(text.rfind("%Keys recorded from fake keyboard\r\n", 0), 0u) << text;
    EXPECT_EQ(Count(text, "%%Key "), 2u) << text;
    // The codes are written in decimal: 0x41 is 65 and 0x1E is 30. The field before them is 0 for
    // a press and 2 for a release.
    EXPECT_EQ(Count(text, "\t0\t65\t30\r\n"), 1u);
    EXPECT_EQ(Count(text, "\t2\t65\t30\r\n"), 1u);
    // Equal counts mean that no line feed stands without its carriage return.
    EXPECT_EQ(Count(text, "\r\n"), Count(text, "\n"));
}

TEST_F(CaptureFileTest, WithoutAKeyDeviceNoKeysAreRecorded) {
    CaptureFile file;
    const std::string path = folder_ / "nokeys.txt";
    ASSERT_EQ(file.Start(path, nullptr), ESuccess);
    const uint16_t samples[20] = {};
    file.WriteImageLine(0, 0, 0, samples);
    file.Stop();
    const std::string text = testsupport::ReadWholeFile(path);
    EXPECT_EQ(text.find("Key"), std::string::npos) << text;
    // Without a key source no notice is written, so the file begins with the image line itself:
    // time 0 right-aligned in ten characters, then the tab as the eleventh.
    EXPECT_EQ(text.substr(0, 11), "         0\t");
}

TEST_F(CaptureFileTest, AKeyDeviceSettingMustNameAnInputEventDevice) {
    EXPECT_TRUE(IsInputEventDevicePath("/dev/input/event3"));
    EXPECT_FALSE(IsInputEventDevicePath("/dev/input/event"));
    EXPECT_FALSE(IsInputEventDevicePath("/dev/input/mice"));
    // A valid beginning is not enough; the whole path has to fit the pattern, or the dots would
    // lead to another file.
    EXPECT_FALSE(IsInputEventDevicePath("/dev/input/event3/../../../etc/passwd"));
    testsupport::WriteWholeFile(folder_ / "registry.ini", "[Software\\Orvane\\Tplx]\nCaptureKeyDevice=/etc/passwd\n");
    CaptureFile file;
    const std::string path = folder_ / "refused.txt";
    // A refused key device does not stop the capture. Start succeeds and the refusal is noted in
    // the file's first line.
    ASSERT_EQ(file.Start(path, nullptr), ESuccess);
    file.Stop();
    EXPECT_EQ(testsupport::ReadWholeFile(path).rfind("%Keys not recorded: ", 0), 0u);
}

TEST_F(CaptureFileTest, FilesThatCannotBeMadeAreErrorsWithText) {
    CaptureFile file;
    std::string text;
    EXPECT_EQ(file.Start(folder_ / "no/such/folder.txt", &text), EErrorFileNotFound);
    EXPECT_NE(text.find("No such file"), std::string::npos) << text;
    EXPECT_EQ(file.Start(folder_.path(), &text), EErrorFileNameIsDirectory);
    // 300 characters exceed the 255-byte limit that common Linux file systems put on one name.
    EXPECT_EQ(file.Start(folder_ / std::string(300, 'n'), &text), EErrorFileNameTooLong);
    // Only a regular file: a FIFO fails at once rather than waiting for a
    // reader, and a link at the name is not written through.
    const testsupport::PlantedEntries planted(folder_.path(), "capture.txt");
    ASSERT_TRUE(planted.made);
    // The same object is tried again after each failure, so a failed Start must leave it closed
    // and ready for another call.
    EXPECT_EQ(file.Start(planted.fifo, &text), EErrorGeneralError);
    EXPECT_EQ(text, "Cannot open the capture file " + planted.fifo + ": is not a regular file");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Start(planted.link, &text), EErrorGeneralError);
    EXPECT_EQ(text, "Cannot open the capture file " + planted.link + ": is a symbolic link");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(planted.VictimUntouched());
}

TEST_F(CaptureFileTest, ManyLinesFlushWhileWriting) {
    CaptureFile file;
    const std::string path = folder_ / "many.txt";
    ASSERT_EQ(file.Start(path, nullptr), ESuccess);
    const uint16_t samples[20] = {};
    for (int i = 0; i < 2000; ++i) file.WriteImageLine(1, 2, 3, samples);
    // The writer flushes behind the caller: most of it is on disk before the stop.
    for (int i = 0; i < 1000 && testsupport::ReadWholeFile(path).size() < 100000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(testsupport::ReadWholeFile(path).size(), 100000u);
    file.Stop();
    // After Stop the count must be exact: nothing still buffered may be dropped, and nothing
    // flushed earlier may be written twice.
    EXPECT_EQ(Count(testsupport::ReadWholeFile(path), "\r\n"), 2000u);
}

}  // namespace capture_file_test
