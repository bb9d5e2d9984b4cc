#include "reflash/reflash_bench.h"

#include <fstream>
#include <sstream>

#include "rovindel/image/flat_image_writer.h"
#include "tavrel/config/load.h"
#include "tavrel/device/registry/identification.h"

namespace reflash_bench {

using orvane::test::VbenchProcess;

VbenchProcess* Bench() {
    static VbenchProcess* bench = [] {
        orvane::test::VbenchModule module;
        // F34 first (interrupt bit 0), then F01 (bit 1).
        module.functions = {{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0}, {0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
        module.extra = "bootloader_version = 5\nblock_size = " + std::to_string(kBlockSize) +
                       "\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
                       "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n";
        orvane::test::VbenchHid hid;
        hid.kind = "bridge-lite";
        hid.serial_number = "TVR-FLASH-0";
        // A reset through F01 sends one attention report at once.
        hid.extra = "reset_attention = at-once\n";
        hid.module = module;
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {hid};
        auto* process = new VbenchProcess;
        if (!process->Start(scenario)) {
            ADD_FAILURE() << process->error();
            return process;
        }
        process->UseAsVirtualHardware("0.02");
        return process;
    }();
    return bench;
}

std::string StandInPath(const std::string& variant) {
    return std::string(ORVANE_BIN_DIR) + "/tavrel_stand_ins/libTavrelRovindelStandIn" + variant + ".so";
}

void ReflashStepTest::SetUp() {
    bench_ = Bench();
    ASSERT_TRUE(bench_->running());
    ASSERT_TRUE(bench_->Restore());
    configuration_ = std::make_shared<Pellumo::ConfigFile::QubrikConfigFile>();
    configuration_->Connection.PhysicalLayer = Pellumo::ConfigFile::kPhysicalUSB;
    configuration_->Connection.DataLayer = Pellumo::ConfigFile::kDataHID;
    configuration_->Reflash.Enable = true;
    configuration_->Reflash.EraseDelayMillisecond = 10;
    configuration_->Reflash.ResetDelayMillisecond = 10;
    Install();
    std::vector<std::string> serialNumbers;
    testing::internal::CaptureStdout();
    const int32_t result = IdentifyDevices(serialNumbers, configuration_->Connection);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0) << output;
    ASSERT_EQ(serialNumbers.size(), 1u) << output;
    serial_ = serialNumbers.front();
}

void ReflashStepTest::TearDown() {
    ReleaseDevices();
    Pellumo::ConfigFile::InstallConfiguration(nullptr);
}

void ReflashStepTest::Install() {
    Pellumo::ConfigFile::InstallConfiguration(configuration_);
}

std::string ReflashStepTest::WriteImage(uint8_t seed) {
    imagetest::FlatImage image;
    image.firmware.resize(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 7 + seed);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(seed ^ i);
    // The modules are HID devices on USB: an image for another link is refused.
    image.uiDescriptor = imagetest::BenchHidUsbDescriptor();
    image.bootloaderDescriptor = image.uiDescriptor;
    const std::string path = folder_ / ("image-" + std::to_string(seed) + ".img");
    const std::vector<uint8_t> bytes = image.Write();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> ReflashStepTest::Flash(const std::string& area, size_t size) {
    const std::string reply = bench_->Control("flash-read hid:0 " + area + " 0 " + std::to_string(size));
    std::vector<uint8_t> bytes;
    if (reply.rfind("ok ", 0) != 0) return bytes;
    for (size_t i = 3; i + 1 < reply.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(reply.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace reflash_bench
