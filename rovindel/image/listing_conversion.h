#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rovindel/errors/error_context.h"

namespace rovindel {

// A text hex listing read from `path` and converted into container image
// bytes; empty when the file is no listing or cannot be converted.
std::vector<uint8_t> ConvertListingToImage(const std::string& path);

// Writes a base image with the guest code of `guestSource` to `outputPath`:
// 0, or 30 recorded in `context`.
uint32_t ConvertHexFileToBaseImage(ErrorContext* context, const char* guestSource, const char* baseImagePath,
                                   const char* outputPath);

}  // namespace rovindel
