#pragma once

#include <cstddef>
#include <cstdint>

#include "tplx/tplx_brindle.h"

// The ASIC's frame layout as the flat functions move it, field for field and
// without gaps (callers of the old library know its size).
struct FrameBlock {
    static constexpr int kClusters = 32;
    static constexpr int kClusterValues = 6;

    uint32_t columnCount;   // id 0: samples per cluster (at most 20)
    uint16_t header;        // id 1 (5 bits used)
    uint16_t clusterCount;  // id 2
    uint16_t header2;       // id 3
    uint16_t clusters[kClusters][kClusterValues];
    uint16_t address;       // id 4: the block's ASIC address (filled by reads and writes)
};
static_assert(sizeof(FrameBlock) == 396, "FrameBlock is 396 bytes without padding");
static_assert(offsetof(FrameBlock, clusters) == 10 && offsetof(FrameBlock, address) == 394);

inline constexpr uint32_t kMaxFrameColumns = 20;
