#pragma once

// The bench every reflash-step test of this program shares (the HID library
// keeps the first bench it finds for the process): one bridge-lite HID device
// whose module has F34 beside F01 and a small flash, identified over USB into
// the device registry before each test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reflash/flash_module.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tavrel/config/settings.h"

namespace reflash_bench {

orvane::test::VbenchProcess* Bench();

// The stand-in reflash library ("" or "NoDestroy").
std::string StandInPath(const std::string& variant = "");

class ReflashStepTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Installs `configuration` as the process's.
    void Install();
    // Writes a flat image of the module's geometry (firmware bytes from `seed`) and returns its path.
    std::string WriteImage(uint8_t seed);
    // The bench module's flash area ("firmware", "config").
    std::vector<uint8_t> Flash(const std::string& area, size_t size);

    orvane::test::VbenchProcess* bench_ = nullptr;
    // The one device identified.
    std::string serial_;
    // USB, HID, reflash enabled with short delays.
    std::shared_ptr<Pellumo::ConfigFile::QubrikConfigFile> configuration_;
    testsupport::TempFolder folder_{"tavrel-reflash"};
};

}  // namespace reflash_bench
