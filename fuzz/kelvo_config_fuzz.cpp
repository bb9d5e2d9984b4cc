// The HID library's configuration file: any bytes read into entries without
// fault, every integer the library takes from it reads as strtol would, and the
// device filters built from it say in the log which one drops a device.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/config.h"
#include "kelvo/hid/filters.h"
#include "kelvo/hid/report.h"
#include "kelvo/log/line.h"

namespace {

// Counts the lines the library logs.
class CountingLog : public kelvo::ILog {
  public:
    void Open() override {}
    void Close() override {}
    void Write(std::string_view) override { ++lines; }
    void WriteLine(std::string_view) override { ++lines; }
    void WriteHex(const uint8_t*, size_t) override {}
    void WriteHexLine(std::string_view, const uint8_t*, size_t, std::string_view) override { ++lines; }
    void WriteHexLine(const uint8_t*, size_t) override { ++lines; }

    size_t lines = 0;
};

void CheckFilters(const kelvo::CConfiguration& configuration, CountingLog& log) {
    kelvo::HidFilterSubject devices[3];
    devices[0].product = "Touch Panel";
    devices[0].productId = 0x1234;
    devices[1].product = "";
    devices[1].productId = 0xFFFFFFFF;
    devices[1].extendedFeature = true;
    devices[1].productType = kelvo::kProductTypeTouchScreen;
    devices[1].physicalProtocol = kelvo::kPhysicalProtocolHidI2c;
    devices[2].product = "pad";
    devices[2].extendedFeature = true;
    devices[2].productType = kelvo::kProductTypeTouchPad;
    devices[2].physicalProtocol = kelvo::kPhysicalProtocolHidUsb;
    for (const auto& device : devices) {
        const size_t before = log.lines;
        if (kelvo::IsFilteredOut(configuration, device) && log.lines == before) __builtin_trap();
    }
}

// The reading the integer values promise: strtol's, in base 16 after a leading
// "0x" and base 10 otherwise, and nothing when it is out of 32-bit range.
void CheckInteger(const std::string& value) {
    const std::optional<int32_t> parsed = kelvo::ParseConfigInt(value);
    const bool hex = value.compare(0, 2, "0x") == 0;
    errno = 0;
    char* end = nullptr;
    const long long expected = std::strtoll(value.c_str(), &end, hex ? 16 : 10);
    const bool digits = hex || end != value.c_str();
    // strtoll takes blanks, a sign and "0x" again after a leading "0x": those differ on purpose.
    if (hex && value.size() > 2 && !std::isxdigit(static_cast<unsigned char>(value[2]))) return;
    // strtoll stops at a NUL byte; the parser reads the whole text.
    if (value.find('\0') != std::string::npos) return;
    const bool fits = digits && errno != ERANGE && expected >= INT32_MIN && expected <= INT32_MAX;
    if (fits != parsed.has_value()) __builtin_trap();
    if (fits && *parsed != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CountingLog* const log = [] {
        auto owned = std::make_unique<CountingLog>();
        CountingLog* kept = owned.get();
        kelvo::ReplaceLogger(std::move(owned));
        return kept;
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // As the file reads, and with the header in front so the entries are read too.
    for (const std::string& candidate : {std::string(text), std::string(kelvo::kConfigHeader) + "\n" + std::string(text)}) {
        const kelvo::CConfiguration configuration = kelvo::CConfiguration::FromText(candidate);
        if (!configuration.IsLoaded() && !configuration.Entries().empty()) __builtin_trap();
        for (const auto& entry : configuration.Entries()) {
            if (!entry || entry->key.find('\n') != std::string::npos || entry->value.find('\n') != std::string::npos)
                __builtin_trap();
            CheckInteger(entry->value);
        }
        for (const char* key : {kelvo::kKeyLogEnable, kelvo::kKeyAllowDeviceShare, kelvo::kKeyFilterProductIdInclude,
                                kelvo::kKeyFilterProductIdExclude, kelvo::kKeyFilterProductTypeInclude,
                                kelvo::kKeyFilterPhysicalProtocolInclude})
            (void)configuration.GetIntValue(key);
        CheckFilters(configuration, *log);
    }
    return 0;
}
