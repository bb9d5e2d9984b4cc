/*
 * Picks the image reader by the version byte at offset 7 and hands it out only if it accepts the
 * image.
 */
#include "rovindel/image/container/reader.h"
#include "rovindel/image/flat_reader.h"
#include "rovindel/image/reader.h"

namespace rovindel {

std::unique_ptr<OrvaneImageFileBase> CreateImageReader(const uint8_t* bytes, size_t count) {
    if (bytes == nullptr || count < kMinimumImageSize) return nullptr;
    const auto version = static_cast<int8_t>(bytes[7]);
    std::unique_ptr<OrvaneImageFileBase> reader;
    // Bytes 0x80 to 0xFF are negative as int8_t and would otherwise pass the test for flat
    // versions below.
    if (version < 0) return nullptr;
    if (version < 8) reader = std::make_unique<OrvaneImageFileCrevel>(bytes, count);
    else if (version == 0x10) reader = CreateContainerReader(bytes, count);
    if (!reader || !reader->IsValid()) return nullptr;
    return reader;
}

}  // namespace rovindel
