// Random register contents for the RMI4 discovery: the input is a list of
// patches [address high, address low, length, bytes...] over a zeroed 64 KiB
// register image; the last two input bytes, when the input is odd in length,
// name a register whose reads fail; bit 0 of the first byte is F51's proximity setting.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/rmi4/discovery/pdt_processor.h"
#include "tavrel/rmi4/functions/custom/proximity_setting.h"

namespace {

bool proximity = false;

class Image : public ISensorDevice {
  public:
    Image() : bytes(0x10000, 0) {}
    int32_t WriteRegister(uint16_t, const uint8_t*, uint32_t, uint32_t) override { return 0; }
    int32_t ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t) override {
        // A read past the register space would be a discovery fault.
        if (address + length > bytes.size()) __builtin_trap();
        if (failing && *failing >= address && *failing < address + length) return 4099;
        std::memcpy(buffer, bytes.data() + address, length);
        return 0;
    }
    int32_t WriteCommandAndWait(uint16_t, uint8_t, double, double) override { return 0; }
    int32_t WaitForBitsClear(uint16_t, uint8_t, double, double) override { return 0; }
    void ResetTargetOption() override {}

    std::vector<uint8_t> bytes;
    std::optional<uint16_t> failing;
};

}  // namespace

bool RMI4::Discovery::F51HasProximity() {
    return proximity;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Image image;
    proximity = size > 0 && (data[0] & 1) != 0;
    size_t at = 0;
    while (at + 3 <= size) {
        const uint16_t address = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
        size_t length = data[at + 2];
        at += 3;
        length = std::min(length, size - at);
        for (size_t i = 0; i < length; ++i) image.bytes[static_cast<uint16_t>(address + i)] = data[at + i];
        at += length;
    }
    if (size >= 2 && size % 2 == 1) image.failing = static_cast<uint16_t>(data[size - 2] << 8 | data[size - 1]);
    RMI4::Discovery::Description::Functions root("Master");
    const int result = RMI4::Discovery::RunDiscovery(&image, &root);
    if (result != 0 && result != 4 && result != 6) __builtin_trap();
    return 0;
}
