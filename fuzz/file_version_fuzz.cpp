// Feeds arbitrary bytes to the file-version reader: any input must give a
// result or an error, never a crash or a read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/library/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::FileVersionResult result = platform::ParseFileVersion(std::span<const uint8_t>(data, size));
    if (result.ok()) {
        volatile size_t length = result.version.ToString().size();
        (void)length;
    } else if (result.text.empty()) {
        __builtin_trap();  // every failure must say why
    }
    return 0;
}
