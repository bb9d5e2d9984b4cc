#pragma once

#include <cstddef>

// Trace lines of the USB and serial transports, each written only when its trace
// bit is on and there is something to show.
void TraceReadData(const char* streamName, const void* bytes, size_t count);       // 0x10
void TraceWrittenData(const char* streamName, const void* bytes, size_t count);    // 0x20
void TraceInterruptData(const char* streamName, const void* bytes, size_t count);  // 0x40
void TraceUnsolicitedLine(const char* streamName, const char* line);               // 0x4
