#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rovindel/image/container/image.h"

namespace rovindel {

// Where the library's own progress and refusal lines go ("container id %d,
// offset %d\n" and the like); standard output unless a caller sets another.
using ContainerTextSink = std::function<void(const std::string&)>;
void WriteToStandardOutput(const std::string& text);

// The container id that a replacement of this area type goes into, or -1
// for a type that names no container.
int ContainerIdForAreaType(int areaType);

// A replacement container: a descriptor holding only the id, no extra data,
// and a copy of `size` bytes (zeros when `data` is null).
ContainerEntry MakeReplacement(uint16_t id, const uint8_t* data, uint32_t size);

// Writes the image anew: every container whose id a replacement names is
// written as the last such replacement (replacements whose id the image does
// not hold are dropped). The top-level container goes at 16, then the other
// first-level containers in list order, the bootloader container and its
// sub-containers, the self-discovery container and its page contents; each
// on a 16-byte boundary, with its offsets, descriptor checksum and the file
// checksum recomputed. Header bytes 4-11 are kept. None when the result would
// not fit 32-bit offsets or memory.
std::optional<std::vector<uint8_t>> SerializeContainers(const ContainerImage& image,
                                                        const ContainerList& replacements,
                                                        const ContainerTextSink& sink);

}  // namespace rovindel
