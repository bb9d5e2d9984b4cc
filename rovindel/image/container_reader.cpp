#include "rovindel/image/container_reader.h"

namespace rovindel {

// Container images are not read yet: they are refused like any unknown image.
std::unique_ptr<OrvaneImageFileBase> CreateContainerReader(const uint8_t*, size_t) { return nullptr; }

}  // namespace rovindel
