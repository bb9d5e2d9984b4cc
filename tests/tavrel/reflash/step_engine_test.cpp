// The reflash step with the real reflash library: it flashes the bench's HID
// module over the board's own handle, and the device is discovered again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "reflash/reflash_bench.h"
#include "support/program_run.h"
#include "support/test_files.h"
#include "tavrel/device/registry/devices.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/reflash/step.h"

namespace step_engine_test {

using reflash_bench::kBlockSize;
using reflash_bench::kConfigBlocks;
using reflash_bench::kFirmwareBlocks;

class StepEngineTest : public reflash_bench::ReflashStepTest {
  protected:
    int32_t Run() {
        ReflashStepSetup setup;
        setup.libraryPath = std::string(ORVANE_BIN_DIR) + "/libOrvane.Rovindel.so";
        setup.out = &out_;
        testing::internal::CaptureStdout();
        const int32_t result = RunReflashWith(serial_, setup);
        setUpOutput_ = testing::internal::GetCapturedStdout();
        return result;
    }

    std::ostringstream out_;
    std::string setUpOutput_;
};

TEST_F(StepEngineTest, FlashesTheModuleAndDiscoversItAgain) {
    configuration_->Reflash.Image = WriteImage(0x3A);
    const DeviceEntry* before = DeviceRegistry::Instance().Find(serial_);
    ASSERT_NE(before, nullptr);
    const void* description = before->description.get();

    EXPECT_EQ(Run(), 1) << out_.str() << setUpOutput_;
    EXPECT_NE(out_.str().find("/" + std::to_string(kFirmwareBlocks)), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("\nReflash process is completed successfully\n"), std::string::npos) << out_.str();
    std::vector<uint8_t> firmware(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 7 + 0x3A);
    EXPECT_EQ(Flash("firmware", firmware.size()), firmware);

    // A new map, and the device answers through it.
    const DeviceEntry* after = DeviceRegistry::Instance().Find(serial_);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after->description.get(), description);
    uint8_t status = 0xFF;
    EXPECT_EQ(ReadNamedRegister(serial_, PlainRegister(0x01, RegisterId::kData, 0), &status, 1), 0);
    // In UI mode, not in the bootloader.
    EXPECT_EQ(status & 0x40, 0);
}

// The engine borrows the board's handle and its one line callback: once the engine
// is done, the module's attention reaches the board again.
TEST_F(StepEngineTest, AttentionReachesTheBoardAfterTheFlash) {
    configuration_->Reflash.Image = WriteImage(0x27);
    ASSERT_EQ(Run(), 1) << out_.str() << setUpOutput_;
    std::atomic<int> attentions{0};
    ASSERT_EQ(SetAttentionCallback(serial_, [&attentions](IHbx*, const HbxEvent&) { ++attentions; }), 0);
    const uint8_t reset = 1;
    EXPECT_EQ(WriteNamedRegister(serial_, Registers::kF01Command0, &reset, 1), 0);
    for (int i = 0; i < 500 && attentions.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetAttentionCallback(serial_, {});
    EXPECT_GT(attentions.load(), 0);
}

TEST_F(StepEngineTest, WritesTheConfigurationArea) {
    configuration_->Reflash.UpdateArea = Pellumo::ConfigFile::kUpdateConfiguration;
    configuration_->Reflash.Image = WriteImage(0x51);
    EXPECT_EQ(Run(), 1) << out_.str() << setUpOutput_;
    std::vector<uint8_t> config(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < config.size(); ++i) config[i] = static_cast<uint8_t>(0x51 ^ i);
    EXPECT_EQ(Flash("config", config.size()), config);
}

TEST_F(StepEngineTest, AMissingImageFailsWithTheEnginesText) {
    configuration_->Reflash.Image = folder_ / "missing.img";
    EXPECT_EQ(Run(), 2);
    EXPECT_NE(out_.str().find("\nReflash process is failed\n\n Refalsh process failed: "), std::string::npos)
        << out_.str();
    EXPECT_NE(out_.str().find("missing.img"), std::string::npos) << out_.str();
    // The board's handle is still the board's: the device answers.
    uint8_t status = 0xFF;
    EXPECT_EQ(ReadNamedRegister(serial_, PlainRegister(0x01, RegisterId::kData, 0), &status, 1), 0);
}

// A production run holds its module from its set-up to its power-off, its
// flash step within: a reflash program started at any time in between (during
// the step's flash or before it) is refused at once saying the module is in
// use, and the step, under the run's own lock, flashes the module whole. The
// other way round, a run whose set-up comes while a reflash program flashes
// the module skips that module untouched, saying why, and the program flashes
// it whole. Who wrote the module when is the module's own record (the bench's
// module-writers).
TEST_F(StepEngineTest, AProductionRunAndAReflashProgramNeverShareTheModule) {
    const std::string program = std::string(ORVANE_BIN_DIR) + "/reflash";
    const std::string bench = "ORVANE_VIRTUAL_HW=" + bench_->virtual_hw_path();
    const std::string registry = "ORVANE_REGISTRY=" + folder_ / "registry.ini";
    auto writers = [this] { return bench_->Control("module-writers hid:0"); };
    auto expectRefused = [](const testsupport::ProgramRun& refused) {
        EXPECT_EQ(refused.exitStatus, 37) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module is in "
                                   "use by another process"),
                  std::string::npos)
            << refused.out;
    };
    // Every data report of the HID device late: a flash lasts long enough for the other to try.
    ASSERT_EQ(bench_->Control("hid-fault 0 late 15"), "ok");
    const std::string self = "ok pid " + std::to_string(getpid());
    {
        SCOPED_TRACE("a program between the run's set-up and its flash step");
        ASSERT_EQ(bench_->Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        expectRefused(testsupport::RunProgramAt(program, {"-hidusb", "-flash", WriteImage(0x60)}, {bench, registry},
                                                std::chrono::seconds(60)));
        const std::string none = writers();
        EXPECT_TRUE(none == "ok" || none == "ok ") << "the program wrote the module: " << none;
    }
    {
        SCOPED_TRACE("a program during the step's flash");
        ASSERT_EQ(bench_->Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        configuration_->Reflash.Image = WriteImage(0x63);
        std::thread other([&] {
            // Once the step's flash has written the module, a program tries it.
            for (int i = 0; i < 6000 && writers().rfind(self, 0) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            expectRefused(testsupport::RunProgramAt(program, {"-hidusb", "-flash", WriteImage(0x64)},
                                                    {bench, registry}, std::chrono::seconds(60)));
        });
        EXPECT_EQ(Run(), 1) << out_.str();
        other.join();
        EXPECT_EQ(writers(), self) << "the program wrote the module";
        EXPECT_EQ(Flash("firmware", kFirmwareBlocks * kBlockSize), reflash_bench::Firmware(0x63));
    }
    {
        SCOPED_TRACE("a run set up during a program's flash");
        ReleaseDevices();
        ASSERT_EQ(bench_->Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const pid_t pid = testsupport::StartProgramAt(program, {"-hidusb", "-flash", WriteImage(0x61)},
                                                      {bench, registry}, folder_ / "a.out", folder_ / "a.err");
        ASSERT_GT(pid, 0);
        const std::string writer = "ok pid " + std::to_string(pid);
        // The program holds the module once the module has taken a write from it.
        for (int i = 0; i < 6000 && writers().rfind(writer, 0) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(writers().rfind(writer, 0), 0u) << writers();

        std::vector<std::string> serialNumbers;
        testing::internal::CaptureStdout();
        EXPECT_EQ(IdentifyDevices(serialNumbers, configuration_->Connection), 0);
        const std::string identified = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(serialNumbers.empty()) << identified;
        EXPECT_NE(identified.find("could not be set up: The module is in use by another process (the module lock "),
                  std::string::npos)
            << identified;
        EXPECT_NE(identified.find("; it is skipped untested"), std::string::npos) << identified;
        ReleaseDevices();
        const int status = testsupport::WaitForProgram(pid, std::chrono::milliseconds(120000));
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::ReadWholeFile(folder_ / "a.out") << testsupport::ReadWholeFile(folder_ / "a.err");
        EXPECT_EQ(writers(), writer) << "the run wrote the module";
        EXPECT_EQ(Flash("firmware", kFirmwareBlocks * kBlockSize), reflash_bench::Firmware(0x61));
    }
}

}  // namespace step_engine_test
