// The Q7740 adapter's frame block: a record moved to and from a block of ASIC
// registers whose address the adapter gives.

#include <cinttypes>

#include "tplxapi/capture/adapter/q7740_adapter.h"
#include "tplxapi/capture/log/event_logger.h"

namespace {
constexpr int kFrameBlockAddressId = 9;
constexpr int kFirstClusterRegister = 2;
}  // namespace

EError BrindleAdapterQ7740::ReadAsicFrameBlock(FrameBlock* block) {
    if (!block) return EErrorInvalidParameter;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    ClearErrorText();
    uint16_t a = 0;
    int status = QueryInformation(kFrameBlockAddressId, &a);
    if (status != kCaptureSuccess) return CaptureStatusToError(status);
    block->address = a;
    uint16_t value = 0;
    if ((status = ReadRegisterRaw(a, &value)) != kCaptureSuccess) return CaptureStatusToError(status);
    block->clusterCount = static_cast<uint16_t>((value >> 5) & 0x1F);
    block->header = value & 0x1F;
    if ((status = ReadRegisterRaw(static_cast<uint16_t>(a + 1), &value)) != kCaptureSuccess) {
        return CaptureStatusToError(status);
    }
    block->header2 = value;
    for (int c = 0; c < block->clusterCount; ++c) {
        for (int i = 0; i < FrameBlock::kClusterValues; ++i) {
            const auto reg = static_cast<uint16_t>(a + kFirstClusterRegister + FrameBlock::kClusterValues * c + i);
            status = ReadRegisterRaw(reg, &block->clusters[c][i]);
            if (status != kCaptureSuccess) {
                CaptureLogger().Log("failure reading address $%04x", reg);
                return CaptureStatusToError(status);
            }
        }
    }
    return ESuccess;
}

EError BrindleAdapterQ7740::WriteAsicFrameBlock(FrameBlock* block) {
    if (!block) return EErrorInvalidParameter;
    if (block->columnCount > kMaxFrameColumns) {
        SetErrorText("The column count is above 20");
        return EErrorInvalidColumnCount;
    }
    // The record holds 32 clusters: a larger count would read past it.
    if (block->clusterCount > FrameBlock::kClusters) {
        SetErrorText("The cluster count is above 32");
        return EErrorInvalidParameter;
    }
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    ClearErrorText();
    uint16_t a = 0;
    int status = QueryInformation(kFrameBlockAddressId, &a);
    if (status != kCaptureSuccess) {
        if (forceFrameBlock_) geometry_.columnCount = block->columnCount;
        return CaptureStatusToError(status);
    }
    block->address = a;
    auto write = [&](uint16_t reg, uint16_t value, int cluster, int offset) {
        const int s = WriteRegisterRaw(reg, value);
        if (s == kCaptureSuccess || forceFrameBlock_) return true;
        CaptureLogger().Log("failure writing to address $%04x, iCluster=%d, iOffset=%d", reg, cluster, offset);
        status = s;
        return false;
    };
    const auto header = static_cast<uint16_t>(((block->clusterCount << 5) & 0x3E0) | (block->header & 0x1F));
    if (!write(a, header, -1, 0) || !write(static_cast<uint16_t>(a + 1), block->header2, -1, 1)) {
        return CaptureStatusToError(status);
    }
    for (int c = 0; c < block->clusterCount; ++c) {
        for (int i = 0; i < FrameBlock::kClusterValues; ++i) {
            const auto reg = static_cast<uint16_t>(a + kFirstClusterRegister + FrameBlock::kClusterValues * c + i);
            if (!write(reg, block->clusters[c][i], c, i)) return CaptureStatusToError(status);
        }
    }
    geometry_.columnCount = block->columnCount;
    return ESuccess;
}
