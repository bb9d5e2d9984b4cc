#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rovindel/image/reader.h"

namespace rovindel {

// Reader of container images (version byte 0x10); none while containers are
// not supported or the bytes do not parse.
std::unique_ptr<OrvaneImageFileBase> CreateContainerReader(const uint8_t* bytes, size_t count);

}  // namespace rovindel
