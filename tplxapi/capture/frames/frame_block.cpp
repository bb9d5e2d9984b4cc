// The FrameBlock_ exports: a plain record behind an opaque pointer.

#include "tplxapi/capture/frames/frame_block.h"

#include <new>

extern "C" {

FrameBlock* FrameBlock_Create(void) {
    return new (std::nothrow) FrameBlock{};
}

void FrameBlock_Destroy(FrameBlock* block) {
    delete block;
}

void FrameBlock_Set32(FrameBlock* block, int id, uint32_t value) {
    if (block && id == 0) block->columnCount = value;
}

uint32_t FrameBlock_Get32(const FrameBlock* block, int id) {
    return block && id == 0 ? block->columnCount : 0;
}

void FrameBlock_Set16(FrameBlock* block, int id, uint16_t value) {
    if (!block) return;
    switch (id) {
        case 1: block->header = value; break;
        case 2: block->clusterCount = value; break;
        case 3: block->header2 = value; break;
        default: break;  // id 4 is filled by the adapter only
    }
}

uint16_t FrameBlock_Get16(const FrameBlock* block, int id) {
    if (!block) return 0;
    switch (id) {
        case 1: return block->header;
        case 2: return block->clusterCount;
        case 3: return block->header2;
        case 4: return block->address;
        default: return 0;
    }
}

void FrameBlock_SetCluster(FrameBlock* block, int index, const uint16_t values[6]) {
    if (!block || !values || index < 0 || index >= FrameBlock::kClusters) return;
    for (int i = 0; i < FrameBlock::kClusterValues; ++i) block->clusters[index][i] = values[i];
}

void FrameBlock_GetCluster(const FrameBlock* block, int index, uint16_t values[6]) {
    if (!block || !values || index < 0 || index >= FrameBlock::kClusters) return;
    for (int i = 0; i < FrameBlock::kClusterValues; ++i) values[i] = block->clusters[index][i];
}

}  // extern "C"
