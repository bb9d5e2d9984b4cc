/*
 * Builds trace lines and sends them to the debugger, the console and a file, as switched on.
 * TimedLog and Log format a string, and Write passes it to the sinks under the named mutex.
 * LogEntry and LogExit share a stack of start times, so timed operations must nest: an exit is
 * paired with the newest entry, whatever its name.
 */
#include "tplxapi/capture/log/event_logger.h"

#include <unistd.h>

#include <cstdio>

#include "platform/debug/output.h"
#include "platform/files/output_file.h"

EventLogger::EventLogger() = default;

EventLogger::~EventLogger() {
    if (file_) std::fclose(file_);
}

bool EventLogger::SetLogFile(const std::string& path, bool flush) {
    // The old file is closed before the new one is tried, so after a failure no file is written.
    if (file_) std::fclose(file_);
    file_ = nullptr;
    flush_ = flush;
    if (path.empty()) return true;
    // Only a regular file: never through a link at the name, never waiting on a FIFO.
    platform::OutputFileOptions options;
    options.mode = platform::OutputFileMode::kAppend;
    platform::OutputFileError error;
    const int fd = platform::OpenOutputFile(path, options, error);
    if (fd < 0) return false;
    file_ = fdopen(fd, "a");
    // fdopen takes over the descriptor only when it succeeds; otherwise it has to be closed here.
    if (file_ == nullptr) close(fd);
    return file_ != nullptr;
}

std::string EventLogger::Format(bool timed, double seconds, const char* format, va_list args) const {
    char buffer[kLineSize];
    int used = 0;
    if (timed && timeDivisor_ != 0) {
        used = std::snprintf(buffer, sizeof buffer, "%10d ", static_cast<int>(seconds / timeDivisor_));
        if (used < 0) used = 0;
    }
    // vsnprintf cuts a long text at the buffer's end and always ends it.
    std::vsnprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), format, args);
    std::string line(buffer);
    if (!escape_) return line;
    std::string escaped;
    escaped.reserve(line.size());
    // Escaping follows the cut, so a line may grow past kLineSize: a tab becomes four characters,
    // its code 09 in angle brackets.
    for (unsigned char c : line) {
        if (c >= 1 && c <= 31) {
            char code[8];
            std::snprintf(code, sizeof code, "<%02X>", c);
            escaped += code;
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

void EventLogger::Write(const std::string& line) {
    // Without the mutex the line is dropped rather than written unguarded.
    if (outputMutex_.Acquire(0xFFFFFFFFu) != platform::NamedMutexWait::kAcquired) return;
    // The line and its end in one write, so no other writer splits them.
    if (debugger_) platform::OutputDebugString(line + "\n");
    if (console_) std::printf("%s\n", line.c_str());
    if (file_) {
        std::fprintf(file_, "%s\n", line.c_str());
        if (flush_) std::fflush(file_);
    }
    outputMutex_.Release();
}

void EventLogger::TimedLogV(const char* format, va_list args) {
    if (!AnyOutput()) return;
    const double now = clock_.ElapsedSeconds();
    lastTime_ = now;
    Write(Format(true, now, format, args));
}

void EventLogger::TimedLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TimedLogV(format, args);
    va_end(args);
}

void EventLogger::Log(const char* format, ...) {
    if (!AnyOutput()) return;
    va_list args;
    va_start(args, format);
    Write(Format(false, 0, format, args));
    va_end(args);
}

void EventLogger::LogEntry(const char* name) {
    if (AnyOutput()) TimedLog("         . %s: [Entry]", name);
    std::lock_guard lock(stackLock_);
    // Pushed even with all outputs off, so the matching LogExit still finds it if one is switched
    // on in between.
    entries_.push_back(clock_.ElapsedSeconds());
}

void EventLogger::LogExit(const char* name) {
    double duration = 0;
    bool paired = false;
    {
        std::lock_guard lock(stackLock_);
        if (!entries_.empty()) {
            duration = clock_.ElapsedSeconds() - entries_.back();
            entries_.pop_back();
            paired = true;
        }
    }
    // Tested only after the pop, so the stack stays balanced while nothing is logged.
    if (!AnyOutput()) return;
    char column[32] = "";
    if (timeDivisor_ != 0) std::snprintf(column, sizeof column, "%10d ", static_cast<int>(duration / timeDivisor_));
    TimedLog("%s%s: [Exit]%s", column, name, paired ? "" : " (no entry)");
}

EventLogger& CaptureLogger() {
    static EventLogger logger;
    return logger;
}
