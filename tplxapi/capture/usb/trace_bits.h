#pragma once

#include <cstdint>

// Trace bits of every capture port in the process (adapter option 10001).
enum PortTraceBits : uint32_t {
    kPortTraceWritten = 0x1,
    kPortTraceRead = 0x2,
    kPortTraceDrained = 0x4,
    kPortTracePriority = 0x10,
    kPortTraceFull = 0x20,
    kPortTraceResetState = 0x40,
};

uint32_t PortTraceBits();
void SetPortTraceBits(uint32_t bits);
inline bool PortTraceOn(uint32_t bits) {
    return (PortTraceBits() & bits) != 0;
}
