/*
 * Starts one virtual bench for the process and brings it back to a known state before each test.
 * Set-up installs the configuration, then identifies the bench's single device and keeps its
 * serial number for the tests. Tests write a seeded image, run the step and read the flash back
 * through the bench's control channel to compare. Tear-down releases the devices first and
 * uninstalls the configuration after that.
 */
#include "reflash/reflash_bench.h"

#include <fstream>
#include <sstream>

#include "tavrel/config/load.h"
#include "tavrel/device/registry/identification.h"

namespace reflash_bench {

using orvane::test::VbenchProcess;

// The static is filled once, on first use, and its process object is not deleted. A failed start
// still returns the object, so the running() check in SetUp stops each later test too, instead of
// a null pointer being used.
VbenchProcess* Bench() {
    static VbenchProcess* bench = [] {
        const orvane::test::VbenchHid hid = FlashDevice("TVR-FLASH-0");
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

// Tests edit `configuration_` after this call without installing it again, so the installed object
// has to stay the shared one.
void ReflashStepTest::Install() {
    Pellumo::ConfigFile::InstallConfiguration(configuration_);
}

// The seed is in the file name, so images of different seeds can exist side by side, while the
// same seed overwrites its file.
std::string ReflashStepTest::WriteImage(uint8_t seed) {
    const std::string path = folder_ / ("image-" + std::to_string(seed) + ".img");
    const std::vector<uint8_t> bytes = ImageBytes(seed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The reply is "ok " and then two hex digits a byte, so reading starts at index 3: "ok 3a41" gives
// 0x3A, 0x41. Another reply gives an empty vector, which fails the callers' comparison.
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
