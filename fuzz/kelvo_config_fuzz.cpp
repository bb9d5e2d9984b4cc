// The HID library's configuration file: any bytes read into entries without
// fault, and every integer the library takes from it reads as strtol would.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/config.h"

namespace {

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
    }
    return 0;
}
