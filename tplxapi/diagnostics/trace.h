#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tplx/tplx_error.h"

// Trace bits of the registry value dwTracePackets, shared by every engine and
// stream of the process.
enum TraceBits : uint32_t {
    kTraceReceived = 0x1,   // "%sTplxApi::[%s][%05u] %s"
    kTraceSent = 0x2,       // "%sTplxApi::[%s][%05u] %s"
    kTraceInterrupt = 0x4,  // "%sTplxApi>>[%s][%05u] %s"
    kTraceDuration = 0x8,   // "%sTplxApi: [%s][%05u] Duration %7lu us: %s"
    kTraceBytesRead = 0x10,
    kTraceBytesWritten = 0x20,
    kTraceRawUnsolicited = 0x40,
    kTraceFailures = 0x100,  // "%sTplxApi! [%s][%05u] %s() = %s(%u)"
    kTraceEnter = 0x200,     // "%sTplxApi@ [%s][%05u] %s() [%s]"
    kTraceExit = 0x400,
};

// The registry key of the bridge library's settings.
inline constexpr const char* kTplxRegistryKey = "Software\\Orvane\\Tplx\\";

// The current trace bits (one atomic load).
uint32_t TraceFlags();
inline bool TraceOn(uint32_t bits) {
    return (TraceFlags() & bits) != 0;
}
void SetTraceFlagsForTesting(uint32_t bits);

// Reads dwTracePackets; when the key or the value is missing the bits stay.
void ReadTraceFlags();
// Reads dwTracePackets again when the settings file changed since the last
// read (looked at no more than a few times a second).
void RefreshTraceFlags();

// Whether base64 read data is printed decoded (set when bBase64Enable is read
// while bit 0x1 or 0x10 is on).
bool TraceDecodedBase64();
void SetTraceDecodedBase64ForTesting(bool on);

// The registry settings of the bridge library, read each time they are asked for.
bool ReadBase64Enable();     // bBase64Enable, default 1
bool ReadDebugEnable();      // DebugEnable, default 0
uint32_t ReadDebugPortNr();  // PortNr, default 20001

// Switches the millisecond time stamp on (library load) and off.
void StartTraceClock();
void StopTraceClock();
// The time-stamp prefix "%lu: " of the current millisecond count, or "" while
// timing is off. Formatted per line into the caller's buffer (at least 24 bytes).
const char* FormatTimestampPrefix(char* buffer, size_t size);

// The calling thread's id as shown in trace lines.
unsigned TraceThreadId();

// The marks that follow "TplxApi" in each kind of line.
inline constexpr const char* kTraceTagLine = "::";       // lines received and sent
inline constexpr const char* kTraceTagInterrupt = ">>";  // interrupt-pipe lines
inline constexpr const char* kTraceTagDuration = ": ";   // request durations
inline constexpr const char* kTraceTagBytes = "> ";      // raw stream bytes
inline constexpr const char* kTraceTagError = "! ";      // failing results
inline constexpr const char* kTraceTagScope = "@ ";      // function entry and exit

// Writes one trace line "<prefix>TplxApi<tag>[<stream>][<thread id>] <text>" as a
// single debug-print line no other thread splits. The caller checks its bits first:
//   if (TraceOn(kTraceSent)) TraceLine(kTraceTagLine, name, "%s", command);
void TraceLine(const char* tag, const char* streamName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void TraceLineV(const char* tag, const char* streamName, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Writes the 0x100 line when code is not 0 and the bit is on.
void TraceError(const char* streamName, uint32_t code, const char* function);

// Entry line on construction (0x200), exit line on destruction (0x400).
class TraceScope {
  public:
    TraceScope(const char* streamName, const char* function);
    ~TraceScope();
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    // Points the exit line at the caller's result variable.
    void SetResult(const EError* result) { result_ = result; }

  private:
    std::string stream_;
    std::string function_;
    const EError* result_ = nullptr;
    bool armed_ = false;  // names copied: a trace bit of the scope was on at entry
};
