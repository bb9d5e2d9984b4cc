// The THQA blob: 256 bytes in F34's control registers, shown in short and
// saved to a file.
#include <glog/logging.h>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

#include "quorin/property/device/function_lookup.h"
#include "quorin/property/device/properties.h"
#include "quorin/property/value_text.h"
#include "quorin/rmi4/function_map.h"

namespace quorin {

namespace {

constexpr uint8_t kThqaBit = 0x40, kV2ThqaBit = 0x20;
constexpr int32_t kLongestThqa = 0x1000;

// A file the value could not be saved in is named with the reason on the
// error stream and in the log: the report's note names only where it went.
void TellNotSaved(const std::string& path, const std::string& why, const char* again) {
    const std::string line = "THQA value not saved in \"" + path + "\"" + again + ": " + why;
    std::cerr << line << std::endl;
    LOG(WARNING) << line;
}

}  // namespace

std::string MakeThqaFileName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::snprintf(name, sizeof name, "thqa-%04d%02d%02d_%02d%02d%02d.bin", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

Result Thqa::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f34 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF34, &f34);
    if (!check.ok()) return check;
    if (length <= 0 || length > kLongestThqa) return Failed(*this, commonlib::results::kInvalidArgument);
    uint8_t capabilities = 0;
    Result result = ReadFlashCapability(device, *f34, capabilities);
    if (!result.ok()) return Failed(*this, result);
    if (!(capabilities & (f34->version >= 2 ? kV2ThqaBit : kThqaBit)))
        return Failed(*this, commonlib::results::kFirmwareNotSupported);
    const uint16_t address = static_cast<uint16_t>(f34->controlBase + (f34->version >= 2 ? 1 : 4));
    result = ReadRegisters(device, address, bytes.data(), static_cast<uint16_t>(length));
    if (!result.ok()) return Failed(*this, result);
    // bytes holds at least 256 whatever the configuration fixed.
    std::string text = ByteRun(bytes.data(), 4) + "..." + ByteRun(bytes.data() + 252, 4).substr(2);
    if (!outputFile.empty()) {
        std::string saved = outputFile;
        std::string why;
        if (!SaveToFile(saved, &why)) {
            TellNotSaved(folder + saved, why, "");
            saved = MakeThqaFileName();
            if (!SaveToFile(saved, &why)) {
                TellNotSaved(folder + saved, why, " either");
                saved.clear();
            }
        }
        if (!saved.empty()) text += " (saved in '" + saved + "')";
    }
    return Succeeded(*this, text);
}

}  // namespace quorin
