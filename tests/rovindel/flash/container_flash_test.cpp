// A container image flashes as a flat image of the same content does: the
// module's flash equals the image's areas afterwards.
#include <fstream>

#include "flash/reflash_host.h"
#include "image/container/image_writer.h"

namespace rovindel::test {
namespace container_flash_test {

// 384 bytes of firmware and 48 of configuration; the image below is built from the same constants,
// so its sizes fit the module.
constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 24, kConfigBlocks = 3;

// Each case runs over one link, with attention on.
class ContainerFlashTest : public ReflashHost, public ::testing::WithParamInterface<Link> {};

TEST_P(ContainerFlashTest, TheModuleFlashEqualsTheContainersAreas) {
    const Link link = GetParam();
    OpenHost(link,
             FlashScenario(link, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " +
                                     std::to_string(kFirmwareBlocks) + "\nconfig_blocks = " +
                                     std::to_string(kConfigBlocks) + "\n"),
             1);
    if (HasFatalFailure()) return;
    // The flat image is the one source of content: it fills the container and is also what the
    // flash is compared with.
    const imagetest::FlatImage flat = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    imagetest::ContainerImageWriter container;
    imagetest::TestContainer info =
        imagetest::GeneralInformation(0, 0, flat.buildId, flat.productId);
    // Overwrites the start of the general information with the flat image's header, so the content
    // must be at least as long as that header.
    std::copy(flat.generalHeader.begin(), flat.generalHeader.end(), info.content.begin());
    // The lockdown area is not at the top level but nested in the bootloader container, 80 bytes
    // made from the flat image's fill value.
    container.topLevel = {imagetest::Holding(1, flat.firmware),
                          imagetest::Holding(2, flat.config),
                          imagetest::DescriptorContainer(9, flat.bootloaderDescriptor),
                          imagetest::DescriptorContainer(10, flat.uiDescriptor),
                          info,
                          imagetest::Bootloader(5, 0, {imagetest::Area(6, 80, flat.lockdownFill)})};
    const std::string path = ::testing::TempDir() + "/" + std::to_string(getpid()) + "-container.img";
    {
        // The inner block closes the stream, so the file is complete before FlashFirmware opens
        // it.
        const std::vector<uint8_t> bytes = container.Write().bytes;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(host_->FlashFirmware(path.c_str()), 0u) << HostError(0);
    // Compared with the flat vectors rather than the container's bytes, so an area mixed up on the
    // way shows.
    EXPECT_EQ(Flash("firmware", flat.firmware.size()), flat.firmware);
    EXPECT_EQ(Flash("config", flat.config.size()), flat.config);
}

INSTANTIATE_TEST_SUITE_P(Links, ContainerFlashTest, ::testing::Values(Link::kI2c, Link::kHidUsb),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

}  // namespace container_flash_test
}  // namespace rovindel::test
