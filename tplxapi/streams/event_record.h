#pragma once

#include <cstdint>

#include "tplxapi/streams/interface.h"

// One queued event, in the layout of a custom device-event broadcast, since the
// kernel-driver stream hands queued records on as such events.
struct StreamEventRecord {
    uint32_t size;                // 44, the header
    uint32_t deviceType;          // 0
    uint32_t reserved;            // 0
    uint32_t handle;              // the stream's device handle
    uint32_t notificationHandle;  // 0
    TplxGuid eventGuid;
    uint32_t nameOffset;  // 0
    uint32_t textLength;
    char text[68];  // at most 67 characters and a NUL
};
static_assert(sizeof(StreamEventRecord) == 112);

inline constexpr uint32_t kStreamEventMaxText = 67;
inline constexpr TplxGuid kStreamEventGuid = {
    0x4EB303BC, 0x0DE0, 0x43BC, {0xB6, 0x50, 0x30, 0x24, 0x31, 0x82, 0xCA, 0xCE}};

// Builds a record; longer texts are cut to 67 characters.
StreamEventRecord MakeStreamEventRecord(const char* text, uint32_t deviceHandle);
