/*
 * Runs the virtual sensor modules once per test program and links each scenario module to the
 * serial number under which the device library knows it. Get creates the shared object, and Start
 * fills the serial table by identifying the devices and reading their build IDs. After that a
 * module is reached in two ways: by its position through the bench process, and by its serial
 * number through the library. Register changes persist between tests until a module is reset.
 */
#include "sensor/sensor_bench.h"
#include "sensor/sensor_scenario.h"

#include <gtest/gtest.h>

#include "tavrel/config/settings.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/log/buffer.h"

namespace sensor_bench {
namespace {

// The three bytes arrive lowest first, so 02 50 00 gives 0x5002. A failed read returns 0, which
// lies below the 0x5000 range and is therefore skipped by Start.
uint32_t SensorBuildId(const std::string& serialNumber) {
    uint8_t bytes[3] = {};
    if (ReadNamedRegister(serialNumber, PlainRegister(0x01, RegisterId::kQuery, 18), bytes, 3) != 0) return 0;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16;
}

}  // namespace

SensorBench* SensorBench::Get() {
    // The initializer runs once, even when it fails: later calls do not try again but return null
    // and add a failure to the test that asked. A started bench is kept until the program ends.
    static SensorBench* bench = [] {
        auto* made = new SensorBench;
        if (!made->Start()) {
            delete made;
            return static_cast<SensorBench*>(nullptr);
        }
        return made;
    }();
    if (bench == nullptr) ADD_FAILURE() << "the sensor bench did not start";
    return bench;
}

bool SensorBench::Start() {
    if (!bench_.StartWithText(SensorScenario())) {
        ADD_FAILURE() << bench_.error();
        return false;
    }
    // The fixed waits written for real hardware take no time here.
    bench_.UseAsVirtualHardware("0");
    std::vector<std::string> serials;
    Pellumo::ConfigFile::ConnectionSettings connection;
    connection.PhysicalLayer = Pellumo::ConfigFile::kPhysicalUSB;
    testing::internal::CaptureStdout();
    const int32_t result = IdentifyDevices(serials, connection);
    const std::string output = testing::internal::GetCapturedStdout();
    if (result != 0 || serials.size() != kModuleCount) {
        ADD_FAILURE() << "identification: " << result << "\n" << output;
        return false;
    }
    for (const std::string& serial : serials) {
        const uint32_t id = SensorBuildId(serial);
        // The build ID picks the slot, so the order in which devices are identified does not
        // matter: 0x5002 goes to slot 2.
        if (id >= 0x5000 && id < 0x5000 + kModuleCount) serials_[id - 0x5000] = serial;
    }
    // The right number of devices is not enough: if two reported the same build ID or one could
    // not be read, a slot would stay empty.
    for (const std::string& serial : serials_) {
        if (serial.empty()) {
            ADD_FAILURE() << "a module was not identified\n" << output;
            return false;
        }
    }
    return true;
}

void SensorBench::Reset(Module module) {
    bench_.ResetModule(Where(module));
    ResetTargetOption(serials_[module]);
}

std::vector<uint8_t> SensorBench::Peek(Module module, uint16_t address, size_t count) {
    auto bytes = bench_.ReadRegisters(address, count, Where(module));
    return bytes ? *bytes : std::vector<uint8_t>{};
}

SensorBench::FrameRun SensorBench::Execute(IBaseTest& test, Module module) {
    Reset(module);
    FrameRun run;
    testing::internal::CaptureStdout();
    run.code = test.Execute(serials_[module]);
    run.console = testing::internal::GetCapturedStdout();
    // The unread log is copied before Consume drops it, so the next run does not see this run's
    // entries.
    run.log = LogBuffer::Instance().Unread();
    LogBuffer::Instance().Consume();
    return run;
}

}  // namespace sensor_bench
