/*
 * Writes trace lines to the debugger output and holds the settings that decide which are written.
 * The bits come from the registry into an atomic: ReadTraceFlags loads them, and RefreshTraceFlags
 * reloads them when the settings file's signature has changed. Lines pass through TraceLineV,
 * which joins prefix and text under the debug print's lock. TraceScope prints an enter line and,
 * on destruction, an exit line, each under its own bit.
 */
#include "tplxapi/diagnostics/trace.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/threads/clock.h"
#include "platform/debug/output.h"
#include "platform/settings/registry.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/diagnostics/error_name.h"

namespace {

constexpr uint32_t kDefaultBase64Enable = 1;
constexpr uint32_t kDefaultDebugEnable = 0;
constexpr uint32_t kDefaultDebugPortNr = 20001;

// Plain atomics with constant initialisation: usable before and after every
// constructor and destructor of the library, and by any thread.
constinit std::atomic<uint32_t> g_traceBits{0};
constinit std::atomic<bool> g_decodedBase64{false};
constinit std::atomic<bool> g_timingOn{false};
// Performance-counter ticks per millisecond; 0 means the tick count stands in.
constinit std::atomic<int64_t> g_countsPerMillisecond{0};

constinit std::atomic<unsigned> g_forkGeneration{0};

// How often a request looks whether the settings file changed.
constexpr uint64_t kSettingsCheckIntervalMs = 250;
constinit std::atomic<uint64_t> g_nextSettingsCheck{0};

// What the settings file looked like when the bits were last read.
struct FileSignature {
    std::string path;
    bool exists = false;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    int64_t size = 0;
    // Catches a file replaced by another one with the same size and time.
    uint64_t inode = 0;
    bool operator==(const FileSignature&) const = default;
};

// A missing file or empty path leaves exists false and the numbers zero, so creating or deleting
// the file also counts as a change.
FileSignature SettingsSignature() {
    FileSignature signature;
    signature.path = platform::RegistryPath();
    struct stat info{};
    if (!signature.path.empty() && stat(signature.path.c_str(), &info) == 0) {
        signature.exists = true;
        signature.seconds = info.st_mtim.tv_sec;
        signature.nanoseconds = info.st_mtim.tv_nsec;
        signature.size = info.st_size;
        signature.inode = info.st_ino;
    }
    return signature;
}

std::mutex& SignatureMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

FileSignature& LastSignature() {
    static FileSignature* signature = new FileSignature;
    return *signature;
}

// A missing value leaves the bits as they are; it does not clear them.
void ReadTraceBits() {
    if (auto bits = platform::RegistryReadDword(kTplxRegistryKey, "dwTracePackets")) {
        g_traceBits.store(*bits, std::memory_order_relaxed);
    }
}

void OnForkChild() {
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

unsigned long CurrentMilliseconds() {
    int64_t perMillisecond = g_countsPerMillisecond.load(std::memory_order_relaxed);
    // With 10,000,000 ticks a second the divisor is 10,000, so a counter of 50,000,000 gives 5000
    // ms.
    if (perMillisecond > 0)
        return static_cast<unsigned long>(platform::PerformanceCounter() / perMillisecond);
    return platform::TickCount();
}

uint32_t ReadSetting(const char* name, uint32_t defaultValue) {
    return platform::RegistryReadDword(kTplxRegistryKey, name).value_or(defaultValue);
}

}  // namespace

uint32_t TraceFlags() {
    return g_traceBits.load(std::memory_order_relaxed);
}

void SetTraceFlagsForTesting(uint32_t bits) {
    g_traceBits.store(bits, std::memory_order_relaxed);
}

void ReadTraceFlags() {
    // Taken before the bits are read: a file changed in between no longer matches, and the next
    // refresh reads it again. The other order could store the new signature with the old bits.
    FileSignature signature = SettingsSignature();
    ReadTraceBits();
    std::lock_guard lock(SignatureMutex());
    LastSignature() = std::move(signature);
}

void RefreshTraceFlags() {
    const uint64_t now = platform::TickCount64();
    // At now = 1000 the winning thread moves the due time to 1250; a thread that loses the
    // exchange returns without touching the file.
    uint64_t due = g_nextSettingsCheck.load(std::memory_order_relaxed);
    if (now < due) return;
    // One thread looks per interval.
    if (!g_nextSettingsCheck.compare_exchange_strong(due, now + kSettingsCheckIntervalMs)) return;
    FileSignature signature = SettingsSignature();
    {
        std::lock_guard lock(SignatureMutex());
        if (LastSignature() == signature) return;
        LastSignature() = signature;
    }
    ReadTraceBits();
}

bool TraceDecodedBase64() {
    return g_decodedBase64.load(std::memory_order_relaxed);
}

void SetTraceDecodedBase64ForTesting(bool on) {
    g_decodedBase64.store(on, std::memory_order_relaxed);
}

// Besides giving its answer, this switches on the decoded print, judged by the trace bits of this
// moment, so the bits must be loaded first.
bool ReadBase64Enable() {
    uint32_t value = ReadSetting("bBase64Enable", kDefaultBase64Enable);
    // Once switched on, the decoded print stays on for the rest of the process.
    if (TraceOn(kTraceReceived | kTraceBytesRead)) g_decodedBase64.store(true, std::memory_order_relaxed);
    return value != 0;
}

bool ReadDebugEnable() {
    // Exactly 1 enables; 2, for instance, counts as off, unlike the base64 setting, where a
    // nonzero value is on.
    return ReadSetting("DebugEnable", kDefaultDebugEnable) == 1;
}

uint32_t ReadDebugPortNr() {
    uint32_t port = ReadSetting("PortNr", kDefaultDebugPortNr);
    // A value that is no TCP port cannot be listened on: keep the default.
    if (port == 0 || port > 65535) return kDefaultDebugPortNr;
    return port;
}

void StartTraceClock() {
    // A frequency under 1000 divides to 0, which makes CurrentMilliseconds fall back to the tick
    // count.
    g_countsPerMillisecond.store(platform::PerformanceFrequency() / 1000, std::memory_order_relaxed);
    g_timingOn.store(true, std::memory_order_relaxed);
}

void StopTraceClock() {
    g_timingOn.store(false, std::memory_order_relaxed);
}

const char* FormatTimestampPrefix(char* buffer, size_t size) {
    if (!buffer || size == 0) return "";
    buffer[0] = '\0';
    if (g_timingOn.load(std::memory_order_relaxed))
        std::snprintf(buffer, size, "%lu: ", CurrentMilliseconds());
    return buffer;
}

unsigned TraceThreadId() {
    // The id is cached per thread; a forked child's thread gets a new one.
    static const bool registered = (pthread_atfork(nullptr, nullptr, &OnForkChild), true);
    (void)registered;
    thread_local unsigned id = 0;
    // Differs from the starting generation 0, so a thread's first call fetches its id. A forked
    // child inherits the old number with the copied thread and fetches once more.
    thread_local unsigned generation = ~0u;
    unsigned current = g_forkGeneration.load(std::memory_order_relaxed);
    if (generation != current) {
        id = static_cast<unsigned>(gettid());
        generation = current;
    }
    return id;
}

void TraceLineV(const char* tag, const char* streamName, const char* format, va_list args) {
    if (!platform::DebugOutputEnabled()) return;  // nobody would read it
    // Enough for 20 digits, colon, space and NUL, 23 bytes together.
    char prefix[32];
    FormatTimestampPrefix(prefix, sizeof prefix);
    DebugPrintLock();
    DebugPrintPartial("%sTplxApi%s[%s][%05u] ", prefix, tag ? tag : "", streamName ? streamName : "",
                      TraceThreadId());
    DebugPrintV(format, args);
    DebugPrintUnlock();
}

void TraceLine(const char* tag, const char* streamName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceLineV(tag, streamName, format, args);
    va_end(args);
}

// Code 0 counts as success and prints nothing, so callers can pass a result unchecked.
void TraceError(const char* streamName, uint32_t code, const char* function) {
    if (code == 0 || !TraceOn(kTraceFailures)) return;
    TraceLine(kTraceTagError, streamName, "%s() = %s(%u)", function ? function : "", ErrorName(code), code);
}

TraceScope::TraceScope(const char* streamName, const char* function) {
    // Copying the names costs an allocation, so only a scope that may trace pays it.
    if (!TraceOn(kTraceEnter | kTraceExit) || !platform::DebugOutputEnabled()) return;
    // Decided once, at construction: a scope that starts with tracing off stays silent at its end,
    // even if the bits come on meanwhile.
    armed_ = true;
    stream_ = streamName ? streamName : "";
    function_ = function ? function : "";
    if (TraceOn(kTraceEnter))
        TraceLine(kTraceTagScope, stream_.c_str(), "%s() [%s]", function_.c_str(), "Enter");
}

TraceScope::~TraceScope() {
    // The exit bit is read afresh, so clearing it during the scope drops the exit line.
    if (!armed_ || !TraceOn(kTraceExit)) return;
    if (result_) {
        TraceLine(kTraceTagScope, stream_.c_str(), "%s() [%s] = %s", function_.c_str(), "Exit",
                  ErrorName(*result_));
    } else {
        TraceLine(kTraceTagScope, stream_.c_str(), "%s() [%s]", function_.c_str(), "Exit");
    }
}
