#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reflash/cli/parse_record.h"

namespace reflash {

// Decides whether the command argument is a build number to download (digits
// only) or an image file, sets record->download, and prints the source line.
void ChooseImageSource(ParseRecord* record, FILE* out);

// The image-age check: the build number after "MR" in the image's file name
// (any case) must be above `threshold`. Returns 0, 87 (no readable number) or
// 88 (not newer), after printing why.
uint32_t CheckImageAge(const std::string& argument, int32_t threshold, FILE* out);

}  // namespace reflash
