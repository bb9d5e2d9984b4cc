// The erase-all command over the PS/2 link when the module, busy erasing,
// acknowledges late: the program waits for the answer, writes the command once
// more when none comes, and gives up with 55 after a second wait.
#include <gtest/gtest.h>

#include <fstream>

#include "reflash/program/program_run.h"
#include "rovindel/image/flat_image_writer.h"
#include "rovindel/transport/bench_engine.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace reflash::test {
namespace ps2_erase_test {

using orvane::test::VbenchProcess;
using rovindel::test::Link;

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 8, kConfigBlocks = 3;

imagetest::FlatImage Image() {
    imagetest::FlatImage image;
    image.firmware.assign(kFirmwareBlocks * kBlockSize, 0x4D);
    image.config.assign(kConfigBlocks * kBlockSize, 0xC5);
    // The module stays on the PS/2 link in both modes.
    image.uiDescriptor = imagetest::MakeDescriptor("PS2");
    image.bootloaderDescriptor = image.uiDescriptor;
    return image;
}

// How many host transmissions the busy module did not hear ("unheard=N" of the
// bench's PS/2 state; 0 when absent).
uint64_t Unheard(const std::string& state) {
    const size_t at = state.find(" unheard=");
    return at == std::string::npos ? 0 : std::stoull(state.substr(at + 9));
}

struct EraseCase {
    const char* name;
    const char* fault;
    int exitStatus;
    const char* text;  // in the program's output
    bool flashed;
    bool resent;  // the command was written a second time
};

class Ps2EraseTest : public ::testing::TestWithParam<EraseCase> {
  protected:
    void SetUp() override {
        const std::string keys = "block_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
                                 "\nconfig_blocks = " + std::to_string(kConfigBlocks) +
                                 "\nbootloader_version = 5\nps2_fault = " + GetParam().fault + "\n";
        ASSERT_TRUE(bench_.Start(rovindel::test::FlashScenario(Link::kI2c, keys))) << bench_.error();
    }

    ProgramRun Reflash(const std::vector<std::string>& arguments) {
        return RunReflashProgram(arguments, {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                                             "ORVANE_REGISTRY=" + folder_ / "registry.ini"});
    }

    std::string WriteImage() {
        const std::string path = folder_ / "erase.img";
        const std::vector<uint8_t> bytes = Image().Write();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    VbenchProcess bench_;
    testsupport::TempFolder folder_{"reflash-ps2-erase"};
};

TEST_P(Ps2EraseTest, LateEraseAcknowledgement) {
    const EraseCase& c = GetParam();
    const ProgramRun run = Reflash({"-ps2", "-flash", WriteImage()});
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
    EXPECT_NE(run.out.find(c.text), std::string::npos) << run.out;
    const std::string firmware = bench_.Control("flash-read firmware 0 " + std::to_string(kFirmwareBlocks * kBlockSize));
    EXPECT_EQ(firmware.find("4D4D4D4D") != std::string::npos, c.flashed) << firmware;
    // The first write's own retries go unheard at most nine times: more means
    // the command was written again.
    const std::string state = bench_.Control("ps2");
    EXPECT_GT(Unheard(state), 0u) << state;
    EXPECT_EQ(Unheard(state) >= 10, c.resent) << state;
}

// Busy 1.6 s: the answer comes within the first wait. Busy 4.5 s: it comes in
// the wait after the command was written again. Busy 9 s: both waits pass.
INSTANTIATE_TEST_SUITE_P(
    Busy, Ps2EraseTest,
    ::testing::Values(
        EraseCase{"WithinTheFirstWait", "erase-late 1600", 0, "\nFirmware Update successful.\n", true, false},
        EraseCase{"AfterOneResend", "erase-late 4500", 0, "\nFirmware Update successful.\n", true, true},
        EraseCase{"PastTheSecondWait", "erase-late 9000", 55,
                  "Timed out waiting for erase all command (3) to complete\n", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace ps2_erase_test
}  // namespace reflash::test
