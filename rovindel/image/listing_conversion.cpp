#include "rovindel/image/listing_conversion.h"

#include "rovindel/rovindel.h"

namespace rovindel {

// Hex listings are not read yet: nothing converts, so such files are refused
// like any other unreadable image.
std::vector<uint8_t> ConvertListingToImage(const std::string&) { return {}; }

uint32_t ConvertHexFileToBaseImage(ErrorContext* context, const char* guestSource, const char*, const char*) {
    RecordError(context, ROVINDEL_ERR_OPEN_FILE, 1, "Unable to parse file %s\n", guestSource ? guestSource : "");
    return ROVINDEL_ERR_OPEN_FILE;
}

}  // namespace rovindel
