#pragma once

#include <cstddef>
#include <cstdint>

#include "rovindel/image/container/image.h"

namespace rovindel {

// Why bytes are not a container image. Every offset and length is checked
// against the file, and the containers together may claim no more bytes than
// the file holds, so a crafted file cannot make the reader copy more than its
// own size however often it lists a container.
enum class ContainerParseError {
    kNone,
    kTooShort,              // shorter than the header
    kChecksum,              // the file checksum does not match
    kVersion,               // byte 7 is not 0x10
    kDescriptorOutside,     // a descriptor runs past the end of the file
    kExtraOutside,          // extra data runs past the end
    kContentOutside,        // content runs past the end
    kTooLarge,              // the containers claim more bytes than the file holds
    kNotTopLevel,           // the header's container is not a top-level container
    kMisplacedList,         // a container list (id 0, 3 or 11) where none may be
    kShortBootloader,       // bootloader content of 1 to 3 bytes
    kBadPageContent,        // page counts or values past the end of their content
};

const char* ContainerParseErrorText(ContainerParseError error);

struct ContainerParseResult {
    ContainerParseError error = ContainerParseError::kNone;
    ContainerImage image;  // empty unless error is kNone
};

// Parses container image bytes: the header's top-level container, its
// children (to the first zero offset), the bootloader's sub-containers, the
// self-discovery container's page contents, and the page register list.
ContainerParseResult ParseContainerImage(const uint8_t* bytes, size_t count);

}  // namespace rovindel
