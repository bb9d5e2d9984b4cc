#include "sensor/sensor_bench.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "tavrel/config/settings.h"
#include "tavrel/device/registry/identification.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/log/buffer.h"

namespace sensor_bench {
namespace {

// F01 on page 0; F12 on page 1 (control 8 sub-packet 3: 18 receivers, 30
// transmitters); F54 on page 2 (queries: 18 receivers, 30 transmitters, query 4
// = 1, query 9 bits 2 and 5, query 11 bit 6: CBC in control 7 and control 88,
// 0D CBC in control 57, signal clarity in control 41); F55 on page 3 (control
// 1 receivers, control 2 transmitters, control 3 an 8-byte packet); F1A on page
// 4 (two buttons, the first at transmitter 5 and receiver 42).
constexpr const char* kFunctions = R"(short_addresses = selected-page
function = 0x01 query=0x30 command=0x45 control=0x46 data=0x49 interrupts=1
function = 0x12 page=1 query=0x00 command=0x0E control=0x0A data=0x0C interrupts=2
function = 0x54 page=2 query=0x00 command=0x18 control=0x20 data=0x10 interrupts=1
function = 0x55 page=3 query=0x00 command=0x0A control=0x03 data=0x0A
function = 0x1A page=4 query=0x00 command=0x11 control=0x05 data=0x10 interrupts=1
registers = 0x0100 01 03 00 00 04 00 00 02
packet = 0x0102 14 FF 03
packet = 0x0103 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01
packet = 0x0105 04 00 01 10
packet = 0x0108 04 42
packet = 0x0109 10 03 09 11
packet = 0x0106 0F 1F 04 0B
registers = 0x0200 12 1E 00 00 00 01 00 00 00 00 24 00 40
registers = 0x0300 12 1E 03
registers = 0x0400 01 08
registers = 0x0405 05 2A FF FF
sensor = 30x18
)";

std::string Bytes(int first, int count) {
    std::ostringstream text;
    text << std::hex << std::setfill('0');
    for (int k = 0; k < count; ++k) text << " " << std::setw(2) << first + k;
    return text.str();
}

std::string ModuleScenario(size_t module) {
    std::string text = "[hid]\nbus = usb\nkind = bridge-lite\nserial_number = TVR-SENSOR-" + std::to_string(module) +
                       "\n[module]\n" + kFunctions;
    text += "build_id = " + std::to_string(0x5000 + module) + "\n";
    // Control 8: sub-packet 3 holds the receiver and transmitter counts.
    text += "packet = 0x010A A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB" + Bytes(kColumns, 1) + Bytes(kRows, 1) + " AF\n";
    text += "packet = 0x0304" + Bytes(kFirstReceiver, kColumns) + "\n";
    text += "packet = 0x0305" + Bytes(kFirstTransmitter, kRows) + "\n";
    text += "packet = 0x0306 11 22 33 44 55 66 77 88\n";
    switch (module) {
        case kOpenTransmitter:
            text += "sensor_fault = open tx 4\n";
            break;
        case kShortedReceivers:
            text += "sensor_fault = short rx 2 rx 3\n";
            break;
        case kHighResistance:
            text += "sensor_fault = high_resistance tx 7\n";
            break;
        case kStuckCommand:
            text += "f54_command = stuck\n";
            break;
        case kShortReport:
            text += "sensor = 29x18\n";
            break;
        case kNotMeasured:
            text += "registers = 0x020B 01\n";
            break;
        case kPinFaults:
            text += "sensor_fault = gpio_open 1\nsensor_fault = gpio_short 2\nsensor_fault = guard_short 4\n"
                    "sensor_fault = trx_short 10\n";
            break;
        default:
            break;
    }
    return text;
}

uint32_t BuildId(const std::string& serialNumber) {
    uint8_t bytes[3] = {};
    if (ReadNamedRegister(serialNumber, PlainRegister(0x01, RegisterId::kQuery, 18), bytes, 3) != 0) return 0;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16;
}

}  // namespace

SensorBench* SensorBench::Get() {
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
    std::string scenario;
    for (size_t module = 0; module < kModuleCount; ++module) scenario += ModuleScenario(module);
    if (!bench_.StartWithText(scenario)) {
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
        const uint32_t id = BuildId(serial);
        if (id >= 0x5000 && id < 0x5000 + kModuleCount) serials_[id - 0x5000] = serial;
    }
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
    run.log = LogBuffer::Instance().Unread();
    LogBuffer::Instance().Consume();
    return run;
}

}  // namespace sensor_bench
