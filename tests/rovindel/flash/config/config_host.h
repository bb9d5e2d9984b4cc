/*
 * Gives the configuration tests a small bench module, 8 firmware and 3 configuration blocks of 16
 * bytes, and the helpers to drive it. A test calls OpenModule first, since the commands and
 * Unlocked go through the host_ it sets up. DefaultImage builds an image whose areas match that
 * geometry, and WriteContainer turns such an image into a container file. Results are then checked
 * with ReadFile on files the host wrote and with Unlocked on the module itself.
 */
#pragma once

// The reflash host of the flash tests with what the configuration commands
// need besides: module geometries, files read back, and container images
// with a guest-code area.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "flash/reflash_host.h"
#include "image/container/image_writer.h"

namespace rovindel::test {

class ConfigHost : public ReflashHost {
  protected:
    static constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 8, kConfigBlocks = 3;

    // Bootloader version 5 unless the extra keys name another.
    static std::string Geometry(const std::string& more = {}) {
        return "block_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
               "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n" + more;
    }

    void OpenModule(const std::string& keys, int32_t attention = 1, Link link = Link::kI2c) {
        OpenHost(link, FlashScenario(link, Geometry(keys)), attention);
    }

    // 128 bytes of firmware and 48 of configuration, so the size checks against a default module
    // pass.
    imagetest::FlatImage DefaultImage() const { return ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize); }

    // The process ID keeps test processes running in parallel apart; the same name used twice in
    // one process is the same file.
    std::string TempPath(const std::string& name) const {
        return ::testing::TempDir() + "/" + std::to_string(getpid()) + "-" + name;
    }

    // A file that cannot be opened gives an empty vector, not an error.
    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A container image of the flat image's areas, with guest code when given.
    std::string WriteContainer(const imagetest::FlatImage& flat, const std::vector<uint8_t>& guest,
                               const std::string& name) {
        imagetest::ContainerImageWriter container;
        imagetest::TestContainer info = imagetest::GeneralInformation(0, 0, flat.buildId, flat.productId);
        std::copy(flat.generalHeader.begin(), flat.generalHeader.end(), info.content.begin());
        container.topLevel = {imagetest::Holding(1, flat.firmware),
                              imagetest::Holding(2, flat.config),
                              imagetest::DescriptorContainer(9, flat.bootloaderDescriptor),
                              imagetest::DescriptorContainer(10, flat.uiDescriptor),
                              info,
                              imagetest::Bootloader(5, 0, {imagetest::Area(6, 80, flat.lockdownFill)})};
        if (!guest.empty()) container.topLevel.push_back(imagetest::Holding(8, guest));
        const std::string path = TempPath(name);
        const std::vector<uint8_t> bytes = container.Write().bytes;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A failed module read counts as unlocked, so a test that expects a locked module fails then.
    bool Unlocked() {
        bool unlocked = false;
        if (host_->ReadModuleInformation() != 0) return true;
        host_->GetValueAsBool(ROVINDEL_VALUE_UNLOCKED, 0, &unlocked);
        return unlocked;
    }
};

}  // namespace rovindel::test
