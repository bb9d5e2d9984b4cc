#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rovindel/errors/error_context.h"

namespace rovindel {

// The text hex listing at `path` converted into container image bytes; empty
// when the file is no listing or cannot be converted (the reason goes to
// standard output). The file is only read.
std::vector<uint8_t> ConvertListingToImage(const std::string& path);

// Writes the base image at `baseImagePath`, its guest code replaced by that of
// `guestSource` (a hex listing or a container image), to `outputPath`: 0, or
// 30 recorded in `context`. Nothing is written on failure; neither input is
// modified.
uint32_t ConvertHexFileToBaseImage(ErrorContext* context, const char* guestSource, const char* baseImagePath,
                                   const char* outputPath);

}  // namespace rovindel
