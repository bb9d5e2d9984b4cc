#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/threads/named_mutex.h"
#include "tplxapi/engine/timeout.h"

// Trace lines of the capture adapters and their port, with entry and exit markers
// for timed operations. Lines of every process go through one named mutex so they
// never interleave in a shared sink.
class EventLogger {
  public:
    // Longest line, with its terminating NUL.
    static constexpr size_t kLineSize = 2000;
    static constexpr const char* kMutexName = "TplxApi_OutputDebugString";

    EventLogger();
    virtual ~EventLogger();
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    // One printf-style line with the time column in front.
    void TimedLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void TimedLogV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    // One printf-style line without a time column.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogEntry(const char* name);
    // The duration since the newest pending entry. Without one the line still comes,
    // with a duration of 0 and a marker, rather than failing.
    void LogExit(const char* name);

    // Settings of the complete mechanism; this library uses the debugger output only.
    void SetTimeDivisor(double divisor) { timeDivisor_ = divisor; }
    void SetEscape(bool on) { escape_ = on; }
    void SetConsole(bool on) { console_ = on; }
    void SetDebugger(bool on) { debugger_ = on; }
    // Appends lines to a file too (empty path: none). False when it cannot be
    // opened or is no regular file (a link at the name, a FIFO, a device).
    bool SetLogFile(const std::string& path, bool flush);

    // Text of one line as it would be written, for tests: the time column (when the
    // divisor is set), the formatted text cut to the line buffer, escaped when asked.
    std::string Format(bool timed, double seconds, const char* format, va_list args) const
        __attribute__((format(printf, 4, 0)));

  private:
    bool AnyOutput() const { return debugger_ || console_ || file_ != nullptr; }
    void Write(const std::string& line);

    Timeout clock_;  // never started: measures from counter value 0
    double timeDivisor_ = 0;
    std::atomic<double> lastTime_{0};  // any thread may log
    bool console_ = false;
    bool flush_ = false;
    bool escape_ = false;
    std::vector<double> entries_;
    std::mutex stackLock_;
    FILE* file_ = nullptr;
    platform::NamedMutex outputMutex_{kMutexName};
    bool debugger_ = true;
};

// The library's one logger, made on first use.
EventLogger& CaptureLogger();
