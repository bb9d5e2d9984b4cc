#pragma once

// The reflash object as a host uses it, against a bench module reached through
// the real device libraries, with flat image files written by the tests.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "image/flat_image_writer.h"
#include "rovindel/interface/rovindel_object.h"
#include "transport/bench_engine.h"

namespace rovindel::test {

class ReflashHost : public BenchEngine {
  protected:
    // The bench with the scenario, and an engine for the link with the attention given
    // (0 polling, 1 active low).
    void OpenHost(Link link, const orvane::test::VbenchScenario& scenario, int32_t attention) {
        link_ = link;
        StartBench(link, scenario);
        if (HasFatalFailure()) return;
        host_ = std::make_unique<CRovindel>();
        host_->flash().libraryFolder = ORVANE_BIN_DIR;
        ASSERT_EQ(host_->SetOptionAsInt(PHYSICAL_PROTOCOL, ProtocolOf(link)), 0u);
        ASSERT_EQ(host_->SetOptionAsInt(ROVINDEL_OPTIONS_ATTENTION_UI, attention), 0u);
        ASSERT_EQ(host_->SetOptionAsInt(ROVINDEL_OPTIONS_ATTENTION_BOOTLOADER, attention), 0u);
        ASSERT_EQ(host_->RegisterCallbackOutputMessage2(&ReflashHost::Collect, static_cast<BenchEngine*>(this)), 0u);
        ASSERT_EQ(host_->RegisterCallbackReportBlockProgress(&ReflashHost::Progress, this), 0u);
    }

    void TearDown() override {
        if (host_) host_->Uninitialize();
        host_.reset();
        BenchEngine::TearDown();
    }

    // An image whose descriptors name the link's bus at the bench module's settings.
    imagetest::FlatImage ImageFor(uint32_t firmwareBytes, uint32_t configBytes) const {
        imagetest::FlatImage image;
        image.firmware.resize(firmwareBytes);
        for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 7 + 3);
        image.config.resize(configBytes);
        for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(0xC0 ^ i);
        const bool spi = link_ == Link::kSpi;
        // Attention on pin 3, active low, pull-ups on; address 0x2C or SPI mode 3.
        image.uiDescriptor = imagetest::MakeDescriptor(spi ? "SPI" : "I2C", 1, 3, 0x04, spi ? 3 : 0x2C);
        if (link_ == Link::kHidUsb) {
            // HID over USB: the bench device's product id 0x0001 and revision 0x0100.
            image.uiDescriptor = imagetest::BenchHidUsbDescriptor();
        }
        image.bootloaderDescriptor = image.uiDescriptor;
        return image;
    }

    std::string WriteImage(const imagetest::FlatImage& image, const std::string& name = "flash.img") {
        const std::string path = ::testing::TempDir() + "/" + std::to_string(getpid()) + "-" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::vector<uint8_t> bytes = image.Write();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // An area of the module's flash, read back through the bench.
    std::vector<uint8_t> Flash(const std::string& area, size_t size) {
        std::vector<uint8_t> bytes;
        const std::string selector = hid_ ? "hid:0 " : "";
        for (size_t offset = 0; offset < size; offset += 65536) {
            const size_t count = std::min<size_t>(65536, size - offset);
            const std::string reply = bench_.Control("flash-read " + selector + area + " " + std::to_string(offset) +
                                                     " " + std::to_string(count));
            if (reply.rfind("ok ", 0) != 0) return {};
            for (size_t i = 3; i + 1 < reply.size(); i += 2) {
                bytes.push_back(static_cast<uint8_t>(std::stoul(reply.substr(i, 2), nullptr, 16)));
            }
        }
        return bytes;
    }

    std::string HostError(uint32_t code) { return host_->GetErrorMessage(static_cast<int>(code)); }

    static void Progress(void* key, unsigned command, unsigned current, unsigned total) {
        static_cast<ReflashHost*>(key)->progress_.push_back({command, current, total});
    }

    struct ProgressReport {
        unsigned command, current, total;
    };
    std::unique_ptr<CRovindel> host_;
    std::vector<ProgressReport> progress_;
    Link link_ = Link::kI2c;
};

}  // namespace rovindel::test
