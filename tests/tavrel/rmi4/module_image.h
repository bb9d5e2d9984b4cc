#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/rmi4/description/function.h"

namespace rmi4_test {

// A sensor device over a 64 KiB register image that records every read and
// can fail any read that touches one chosen address.
class RecordingDevice : public ISensorDevice {
  public:
    struct Read {
        uint16_t address;
        uint32_t length;
        bool operator==(const Read&) const = default;
    };

    RecordingDevice() : image(0x10000, 0) {}

    int32_t WriteRegister(uint16_t, const uint8_t*, uint32_t, uint32_t) override { return 0; }
    int32_t ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) override;
    int32_t WriteCommandAndWait(uint16_t, uint8_t, double, double) override { return 0; }
    int32_t WaitForBitsClear(uint16_t, uint8_t, double, double) override { return 0; }
    void ResetTargetOption() override {}

    void Set(uint16_t address, const std::vector<uint8_t>& bytes);
    // A classic PDT entry: the index-th of its page (0 at 0xE9, then 6 bytes lower).
    void Entry(uint8_t page, int index, uint8_t number, uint8_t query, uint8_t command, uint8_t control, uint8_t data,
               uint8_t interrupts, uint8_t version = 0);

    std::vector<uint8_t> image;
    std::vector<Read> reads;
    std::optional<uint16_t> failAt;
    int32_t failCode = 4099;
    uint32_t lastTimeoutMs = 0;
};

// Answers query reads by register number: the query register of `function`
// in `root` that stands at the address read (the processor adds it before it
// reads) gets its bytes from `values`, from its instance index on; registers
// without values read from the image.
class QueryByNumberDevice : public RecordingDevice {
  public:
    int32_t ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) override;

    RMI4::Discovery::Description::Functions* root = nullptr;
    uint8_t function = 0;
    std::map<int, std::vector<uint8_t>> values;
};

// A collection as "number[shape]@offset" words from `base`: "" plain, "xN" N
// instances (interleaved instances show at their first), "pN" a packet of N
// bytes, "g{a,b}" a packet group. For example "0@0 1x1@1 2@2".
std::string Layout(const RMI4::Discovery::Description::RegisterCollection& collection, uint16_t base);

}  // namespace rmi4_test
