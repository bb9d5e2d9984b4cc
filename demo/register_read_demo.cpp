// The demo's job on the virtual bench: connect to a bridge over TCP, identify it,
// configure and power the touch module on target 0, and read its Page Description
// Table and F01 device-control registers through the command engine.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tplxapi/capi.h"
#include "tplxapi/streams/socket_stream.h"

namespace {

constexpr uint32_t kTimeoutMs = 2000;
constexpr uint16_t kModuleBusAddress = 0x2C;
constexpr uint16_t kPdtTop = 0x00E9;  // first entry of page 0's table; further entries lie below it
constexpr int kPdtEntrySize = 6;

int Fail(const char* what, EError code, CAPI& engine) {
    std::printf("%s failed: %u %s\n", what, static_cast<unsigned>(code), engine.GetLastErrorMsgString());
    return code <= 255 ? static_cast<int>(code) : 255;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    const std::string address = std::string("127.0.0.1:") + argv[1];

    CTplxOverSocket stream;
    stream.SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
    CAPI engine(&stream, false);

    EError result = engine.Connect();
    if (result != ESuccess) return Fail("Connect", result, engine);

    tIdentify identify{};
    result = engine.Identify(&identify, sizeof identify);
    if (result != ESuccess) return Fail("Identify", result, engine);
    std::printf("Bridge type %u, firmware %u.%u, command protocol %u.%u, serial number %u, board revision %u\n",
                identify.bridgeType, identify.firmwareMajor, identify.firmwareMinor, identify.protocolMajor,
                identify.protocolMinor, identify.serialNumber, identify.boardRevision);
    std::printf("Info: %.100s\n", identify.info);

    result = engine.ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, 400, eAttentionLow, kTimeoutMs);
    if (result != ESuccess) return Fail("ConfigI2CReg", result, engine);
    result = engine.PowerOn(0, 3300, 1800, 0, kTimeoutMs);
    if (result != ESuccess) return Fail("PowerOn", result, engine);
    std::printf("Target 0 configured for RMI over I2C at 400 kHz and powered (VDD 3.3 V, VPU 1.8 V)\n");

    // Walk page 0's Page Description Table until an empty entry.
    uint16_t f01Query = 0, f01Data = 0;
    bool haveF01 = false;
    std::printf("Page Description Table, page 0:\n");
    for (uint16_t entry = kPdtTop; entry >= kPdtEntrySize; entry -= kPdtEntrySize) {
        uint8_t bytes[kPdtEntrySize] = {};
        uint32_t read = 0;
        result = engine.ReadRegister(0, kModuleBusAddress, entry, bytes, kPdtEntrySize, &read, kTimeoutMs, true);
        if (result != ESuccess) return Fail("ReadRegister (PDT)", result, engine);
        // An entry: query, command, control and data bases, interrupt count and version, function number.
        const uint8_t function = bytes[5];
        if (function == 0) break;
        std::printf("  F%02X  query 0x%02X  command 0x%02X  control 0x%02X  data 0x%02X  interrupts %u  version %u\n",
                    function, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4] & 0x07u, (bytes[4] >> 5) & 0x03u);
        if (function == 0x01) {
            haveF01 = true;
            f01Query = bytes[0];
            f01Data = bytes[3];
        }
    }
    if (!haveF01) {
        std::printf("No F01 in the table\n");
        return 1;
    }

    uint8_t query[21] = {};
    uint32_t read = 0;
    result = engine.ReadRegister(0, kModuleBusAddress, f01Query, query, sizeof query, &read, kTimeoutMs, true);
    if (result != ESuccess) return Fail("ReadRegister (F01 query)", result, engine);
    std::printf("F01 manufacturer id %u, product id \"%.10s\"\n", query[0], reinterpret_cast<char*>(query + 11));

    uint8_t status[2] = {};
    result = engine.ReadRegister(0, kModuleBusAddress, f01Data, status, sizeof status, &read, kTimeoutMs, true);
    if (result != ESuccess) return Fail("ReadRegister (F01 data)", result, engine);
    std::printf("F01 device status 0x%02X, interrupt status 0x%02X\n", status[0], status[1]);

    result = engine.PowerOff(0, kTimeoutMs);
    if (result != ESuccess) return Fail("PowerOff", result, engine);
    engine.Disconnect();
    std::printf("Result: 0 ESuccess\n");
    return 0;
}
