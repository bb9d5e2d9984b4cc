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

// Beside a reflash program flashing the same module, the step takes no turn:
// it fails at once saying the module is in use, its module is left to the
// program, which flashes it whole. The other way round, a reflash program
// started during the step's flash is refused in the same words. Who wrote the
// module when is the module's own record (the bench's module-writers).
TEST_F(StepEngineTest, BesideAReflashProgramOnTheModuleOnlyOneFlashes) {
    const std::string program = std::string(ORVANE_BIN_DIR) + "/reflash";
    const std::string bench = "ORVANE_VIRTUAL_HW=" + bench_->virtual_hw_path();
    const std::string registry = "ORVANE_REGISTRY=" + folder_ / "registry.ini";
    auto writers = [this] { return bench_->Control("module-writers hid:0"); };
    // Every data report of the HID device late: a flash lasts long enough for the other to try.
    ASSERT_EQ(bench_->Control("hid-fault 0 late 15"), "ok");

    {
        SCOPED_TRACE("the program first");
        ASSERT_EQ(bench_->Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        const std::string image = WriteImage(0x61);
        const pid_t pid = testsupport::StartProgramAt(program, {"-hidusb", "-flash", image}, {bench, registry},
                                                      folder_ / "a.out", folder_ / "a.err");
        ASSERT_GT(pid, 0);
        const std::string writer = "ok pid " + std::to_string(pid);
        // The program holds the module once the module has taken a write from it.
        for (int i = 0; i < 6000 && writers().rfind(writer, 0) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(writers().rfind(writer, 0), 0u) << writers();

        configuration_->Reflash.Image = WriteImage(0x62);
        EXPECT_EQ(Run(), 2) << out_.str();
        EXPECT_NE(out_.str().find("Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module is in use by "
                                  "another process"),
                  std::string::npos)
            << out_.str();
        const int status = testsupport::WaitForProgram(pid, std::chrono::milliseconds(120000));
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << testsupport::ReadWholeFile(folder_ / "a.out") << testsupport::ReadWholeFile(folder_ / "a.err");
        EXPECT_EQ(writers(), writer) << "the step wrote the module";
        std::vector<uint8_t> firmware(kFirmwareBlocks * kBlockSize);
        for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 7 + 0x61);
        EXPECT_EQ(Flash("firmware", firmware.size()), firmware);
    }
    {
        SCOPED_TRACE("the step first");
        ASSERT_EQ(bench_->Control("module-writers hid:0 reset").rfind("ok", 0), 0u);
        configuration_->Reflash.Image = WriteImage(0x63);
        const std::string self = "ok pid " + std::to_string(getpid());
        std::thread other([&] {
            // Once the step's flash has written the module, a program tries it.
            for (int i = 0; i < 6000 && writers().rfind(self, 0) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const testsupport::ProgramRun refused = testsupport::RunProgramAt(
                program, {"-hidusb", "-flash", WriteImage(0x64)}, {bench, registry}, std::chrono::seconds(60));
            EXPECT_EQ(refused.exitStatus, 37) << refused.out << refused.err;
            EXPECT_NE(refused.out.find("Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module is in "
                                       "use by another process"),
                      std::string::npos)
                << refused.out;
        });
        EXPECT_EQ(Run(), 1) << out_.str();
        other.join();
        EXPECT_EQ(writers(), self) << "the program wrote the module";
        std::vector<uint8_t> firmware(kFirmwareBlocks * kBlockSize);
        for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 7 + 0x63);
        EXPECT_EQ(Flash("firmware", firmware.size()), firmware);
    }
}

}  // namespace step_engine_test
