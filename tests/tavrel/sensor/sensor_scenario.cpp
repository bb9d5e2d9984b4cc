#include "sensor/sensor_scenario.h"

#include <iomanip>
#include <sstream>

namespace sensor_bench {
namespace {

// F01 on page 0; F12 on page 1 (control 8 sub-packet 3: 18 receivers, 30
// transmitters); F54 on page 2 (queries: 18 receivers, 30 transmitters, query 4
// = 1, query 9 bits 2 and 5, query 11 bit 6: CBC in control 7 and control 88,
// 0D CBC in control 57, signal clarity in control 41); F55 on page 3 (control
// 1 receivers, control 2 transmitters, control 3 an 8-byte packet); F1A on page
// 4 (two buttons, the first at transmitter 5 and receiver 42).
constexpr const char* kSensorFunctions = R"(short_addresses = selected-page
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

std::string SensorHexBytes(int first, int count) {
    std::ostringstream text;
    text << std::hex << std::setfill('0');
    for (int k = 0; k < count; ++k) text << " " << std::setw(2) << first + k;
    return text.str();
}

std::string SensorModuleScenario(size_t module) {
    std::string text = "[hid]\nbus = usb\nkind = bridge-lite\nserial_number = TVR-SENSOR-" + std::to_string(module) +
                       "\n[module]\n" + kSensorFunctions;
    text += "build_id = " + std::to_string(0x5000 + module) + "\n";
    // Control 8: sub-packet 3 holds the receiver and transmitter counts.
    text += "packet = 0x010A A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB" + SensorHexBytes(kColumns, 1) + SensorHexBytes(kRows, 1) + " AF\n";
    text += "packet = 0x0304" + SensorHexBytes(kFirstReceiver, kColumns) + "\n";
    text += "packet = 0x0305" + SensorHexBytes(kFirstTransmitter, kRows) + "\n";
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
        case kNoElectrodeLists:
            text += "registers = 0x0302 02\n";
            break;
        default:
            break;
    }
    return text;
}

}  // namespace

std::string SensorScenario() {
    std::string scenario;
    for (size_t module = 0; module < kModuleCount; ++module) scenario += SensorModuleScenario(module);
    return scenario;
}

}  // namespace sensor_bench
