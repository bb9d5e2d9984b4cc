/*
 * Writes transport data to the trace: the three byte tracers differ only in the bit and tag they
 * pass to TraceBytes, while unsolicited lines go out as text.
 */
#include "tplxapi/streams/usb/trace.h"

#include <climits>
#include <cstring>

#include "tplxapi/diagnostics/trace.h"

namespace {

void TraceBytes(uint32_t bit, const char* tag, const char* streamName, const void* bytes, size_t count) {
    if (!bytes || count == 0 || !TraceOn(bit)) return;
    // The "%.*s" precision is an int, so a count of 3000000000 is cut to INT_MAX. The precision
    // also spares the bytes a terminator.
    const int shown = count > INT_MAX ? INT_MAX : static_cast<int>(count);
    TraceLine(tag, streamName, "%.*s", shown, static_cast<const char*>(bytes));
}

}  // namespace

void TraceReadData(const char* streamName, const void* bytes, size_t count) {
    TraceBytes(kTraceBytesRead, kTraceTagDuration, streamName, bytes, count);
}

void TraceWrittenData(const char* streamName, const void* bytes, size_t count) {
    TraceBytes(kTraceBytesWritten, kTraceTagDuration, streamName, bytes, count);
}

void TraceInterruptData(const char* streamName, const void* bytes, size_t count) {
    TraceBytes(kTraceRawUnsolicited, kTraceTagBytes, streamName, bytes, count);
}

void TraceUnsolicitedLine(const char* streamName, const char* line) {
    if (!line || line[0] == '\0' || !TraceOn(kTraceInterrupt)) return;
    TraceLine(kTraceTagInterrupt, streamName, "%s", line);
}
