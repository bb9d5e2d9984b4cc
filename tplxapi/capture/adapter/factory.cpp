#include "tplxapi/capture/adapter/factory.h"

#include <string>
#include <vector>

#include "tplxapi/capture/adapter/q7740_adapter.h"
#include "tplxapi/capture/adapter/version1_adapter.h"
#include "tplxapi/capture/files/playback_adapter.h"
#include "tplxapi/capture/usb/ftdi_binding.h"

namespace {

// The descriptions of each type, in the order the probe tries them.
struct ProbeEntry {
    int type;
    const char* description;
};
constexpr ProbeEntry kProbeOrder[] = {
    {kBrindleTypeQ7740, "BRINDLE GEN III 1.0"},
    {kBrindleTypeQ7740, "Transcapacitance Prototype 1"},
    {kBrindleTypeVersion2, "USB BIT SERIAL BRINDLE VER 2"},
    {kBrindleTypeVersion2, "USB BIT-SERIAL BRINDLE VER 2"},
    {kBrindleTypeVersion1, "USB BIT-SERIAL BRINDLE VER 1"},
};

int ProbeType() {
    std::shared_ptr<platform::FtdiBackend> backend = AcquireCaptureFtdi();
    if (!backend) return 0;
    std::vector<platform::FtdiDeviceInfo> devices;
    int found = 0;
    if (backend->Enumerate(devices).Ok()) {
        for (const ProbeEntry& entry : kProbeOrder) {
            for (const auto& device : devices) {
                if (device.description && *device.description == entry.description) found = entry.type;
            }
            if (found) break;
        }
    }
    backend.reset();
    ReleaseCaptureFtdi();
    return found;
}

}  // namespace

std::unique_ptr<CTplxBrindleInterface> CreateBrindleAdapter(int type) {
    if (type == 0) type = ProbeType();
    switch (type) {
        case kBrindleTypeVersion1: return std::make_unique<BrindleAdapterVersion1>();
        case kBrindleTypeVersion2: return std::make_unique<BrindleAdapterVersion2>();
        case kBrindleTypeQ7740: return std::make_unique<BrindleAdapterQ7740>();
        case kBrindleTypePlayback: return std::make_unique<CBrindleImageDataFromFile>();
        default: return nullptr;
    }
}
