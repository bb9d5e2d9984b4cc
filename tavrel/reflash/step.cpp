#include "tavrel/reflash/step.h"

// Reflashing is not built into this program yet: every device runs as found.
int32_t RunReflash(const std::string&) {
    return 0;
}
