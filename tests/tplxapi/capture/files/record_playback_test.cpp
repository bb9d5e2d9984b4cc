// A capture recorded from the bench's Q7740 plays back with the same packets in the
// same order, paced; a capture file that cannot be made is an error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tplx/tplx_brindle.h"

namespace record_playback_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

struct Packet {
    std::array<uint16_t, 20> values{};
    uint32_t frame = 0, cluster = 0, group = 0;
    bool operator==(const Packet&) const = default;
};

class RecordPlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VbenchScenario scenario;
        scenario.extra = "[ftdi]\ncapture = q7740\ncapture_rate = 10000\ncapture_frames = on\n"
                         "description = BRINDLE GEN III 1.0\n";
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        setenv("ORVANE_VIRTUAL_HW", bench_.virtual_hw_path().c_str(), 1);
        setenv("ORVANE_REGISTRY", (folder_ / "registry.ini").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("ORVANE_VIRTUAL_HW");
        unsetenv("ORVANE_REGISTRY");
    }
    VbenchProcess bench_;
    testsupport::TempFolder folder_{"record-playback"};
};

TEST_F(RecordPlaybackTest, RecordedPacketsPlayBackInOrder) {
    const std::string path = folder_ / "capture.txt";
    TplxBrindle* live = TplxBrindle_CreateByTplxType(102);
    ASSERT_NE(live, nullptr);
    ASSERT_EQ(TplxBrindle_SetOption(live, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(path.c_str()), 0),
              ESuccess);
    ASSERT_EQ(TplxBrindle_SetOption(live, TPLX_BRINDLE_OPTION_CAPTURE, 1, 0), ESuccess);
    ASSERT_EQ(TplxBrindle_Connect(live), ESuccess) << TplxBrindle_GetErrorMessage(live);
    ASSERT_EQ(TplxBrindle_SetOption(live, TPLX_BRINDLE_OPTION_COMMENT,
                                    reinterpret_cast<intptr_t>("%%Key 1\t0\t65\t30\nstart"), 0),
              ESuccess);
    std::vector<Packet> recorded;
    for (int i = 0; i < 300; ++i) {
        Packet p;
        uint32_t board = 0;
        ASSERT_EQ(TplxBrindle_ReadImagePacket(live, p.values.data(), &board, &p.frame, &p.cluster, &p.group), ESuccess)
            << TplxBrindle_GetErrorMessage(live);
        recorded.push_back(p);
    }
    ASSERT_EQ(TplxBrindle_Disconnect(live), ESuccess);
    TplxBrindle_Destroy(live);

    TplxBrindle* playback = TplxBrindle_CreateByTplxType(202);
    ASSERT_EQ(TplxBrindle_SetOption(playback, TPLX_BRINDLE_OPTION_CAPTURE_FILE,
                                    reinterpret_cast<intptr_t>(path.c_str()), 0),
              ESuccess);
    struct Keys {
        int count = 0;
    } keys;
    TplxBrindle_SetOption(playback, TPLX_BRINDLE_OPTION_KEY_CALLBACK,
                          reinterpret_cast<intptr_t>(+[](void* c, int64_t, uint32_t, uint32_t, uint32_t) {
                              ++static_cast<Keys*>(c)->count;
                          }),
                          reinterpret_cast<intptr_t>(&keys));
    ASSERT_EQ(TplxBrindle_Connect(playback), ESuccess);
    std::vector<Packet> played;
    std::vector<int64_t> spacing;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
        Packet p;
        uint32_t board = 9;
        const EError result =
            TplxBrindle_ReadImagePacket(playback, p.values.data(), &board, &p.frame, &p.cluster, &p.group);
        const auto now = std::chrono::steady_clock::now();
        spacing.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
        last = now;
        if (result == EErrorFileEndOfPlayback) break;
        ASSERT_EQ(result, ESuccess);
        if (p.values == std::array<uint16_t, 20>{} && p.frame == 0 && p.cluster == 0) continue;  // the comment
        EXPECT_EQ(board, 0u);
        played.push_back(p);
    }
    TplxBrindle_Destroy(playback);
    EXPECT_EQ(keys.count, 0) << "caller text must not come back as a key";
    ASSERT_EQ(played.size(), recorded.size());
    for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], recorded[i]) << "packet " << i;
    // Each line comes at least 166 us after the one before was returned. Seen from here a
    // return lands a little after the adapter let it go, so the span from the first
    // return seen to the last one lacks up to one return's delay: the adapter's first
    // pacing began inside the second call, after the first return was seen here, so the
    // span holds at least every pacing interval but that first one.
    int64_t total = 0;
    int short_ = 0;
    for (size_t i = 1; i + 1 < spacing.size(); ++i) {
        total += spacing[i];
        if (spacing[i] < 160) ++short_;
    }
    ASSERT_GE(spacing.size(), 3u);
    EXPECT_GE(total, static_cast<int64_t>(spacing.size() - 3) * 166);
    EXPECT_LE(short_, static_cast<int>(spacing.size() / 20));
    const std::string text = testsupport::ReadWholeFile(path);
    EXPECT_NE(text.find("%\\%%Key 1\t0\t65\t30 start\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Key", text.find("start")), std::string::npos);
}

TEST_F(RecordPlaybackTest, ACaptureFileThatCannotBeMadeIsAnError) {
    TplxBrindle* live = TplxBrindle_CreateByTplxType(102);
    ASSERT_EQ(TplxBrindle_Connect(live), ESuccess) << TplxBrindle_GetErrorMessage(live);
    const std::string bad = folder_ / "missing/capture.txt";
    ASSERT_EQ(TplxBrindle_SetOption(live, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(bad.c_str()), 0),
              ESuccess);  // capturing is off: nothing to open yet
    EXPECT_EQ(TplxBrindle_SetOption(live, TPLX_BRINDLE_OPTION_CAPTURE, 1, 0), EErrorFileNotFound);
    EXPECT_NE(std::string(TplxBrindle_GetErrorMessage(live)).find("missing/capture.txt"), std::string::npos);
    EXPECT_EQ(TplxBrindle_SetOption(live, TPLX_BRINDLE_OPTION_CAPTURE_FILE, reinterpret_cast<intptr_t>(folder_.path().c_str()), 0),
              EErrorFileNameIsDirectory);
    TplxBrindle_Destroy(live);
}

}  // namespace record_playback_test
