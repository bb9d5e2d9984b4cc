/*
 * Counts reads and transfers per address over the whole 16-bit space and tests reads against one
 * failing address.
 */
#include "module/read_watch.h"

#include <algorithm>

namespace vbench {

bool ReadWatch::Fails(uint16_t address, size_t count) const {
    if (!failing_ || count == 0) return false;
    // Reads wrap at the end of the register space as the module's do.
    return static_cast<uint16_t>(*failing_ - address) < count;
}

void ReadWatch::Count(uint16_t address, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t& reads = counts_[static_cast<uint16_t>(address + i)];
        // Tested before the increment, so each total moves once per address, on its first and
        // second read.
        if (reads == 0) ++addresses_read_;
        if (reads == 1) ++addresses_repeated_;
        if (reads != UINT32_MAX) ++reads;
    }
}

void ReadWatch::Reset() {
    std::fill(counts_.begin(), counts_.end(), 0);
    addresses_read_ = addresses_repeated_ = 0;
}

void ReadWatch::ResetTransfers() {
    std::fill(read_starts_.begin(), read_starts_.end(), 0);
    std::fill(writes_.begin(), writes_.end(), 0);
}

std::optional<uint16_t> ReadWatch::FirstRepeated() const {
    if (addresses_repeated_ == 0) return std::nullopt;
    auto found = std::find_if(counts_.begin(), counts_.end(), [](uint32_t reads) { return reads > 1; });
    return static_cast<uint16_t>(found - counts_.begin());
}

}  // namespace vbench
