/*
 * Stamps each message with the time since the clock's zero and hands it to the one installed
 * logger. A single lock covers both the swap of that logger and the writes through it, so a logger
 * handed back by ReplaceLogger is no longer in use by a writer here. The lock is not recursive: a
 * logger's Write must not log through these functions.
 */
#include "kelvo/log/line.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kelvo {

namespace {

// Plain static storage with nothing to destroy: a thread that outlives the
// library's unload may still log, and then finds no logger.
constinit std::mutex g_logLock;
ILog* g_logger = nullptr;  // owned; guarded by g_logLock

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::atomic<int64_t>& ClockStart() {
    static std::atomic<int64_t> start{NowMs()};
    return start;
}

}  // namespace

uint64_t ProcessClockMs() {
    int64_t elapsed = NowMs() - ClockStart().load();
    // The start can be later than the reading, when first use sets it after NowMs ran or another
    // thread restarts the clock; such a difference counts as 0.
    return elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
}

void StartProcessClock() {
    ClockStart().store(NowMs());
}

std::string ClockColumn(uint64_t milliseconds) {
    char column[32];
    std::snprintf(column, sizeof(column), "%11lu ", static_cast<unsigned long>(milliseconds));
    return column;
}

std::unique_ptr<ILog> ReplaceLogger(std::unique_ptr<ILog> logger) {
    std::lock_guard<std::mutex> guard(g_logLock);
    std::unique_ptr<ILog> previous(g_logger);
    g_logger = logger.release();
    return previous;
}

bool LoggingOn() {
    std::lock_guard<std::mutex> guard(g_logLock);
    return g_logger != nullptr;
}

void WriteLogLine(const char* format, ...) {
    std::lock_guard<std::mutex> guard(g_logLock);
    if (!g_logger || !format) return;
    std::string line = ClockColumn(ProcessClockMs());
    const size_t head = line.size();
    // Format straight into the line, growing it once when the first try was short.
    size_t room = 1024;
    for (;;) {
        line.resize(head + room);
        va_list args;
        // Restarted on every pass, because vsnprintf uses up the list.
        va_start(args, format);
        int needed = std::vsnprintf(line.data() + head, room, format, args);
        va_end(args);
        if (needed < 0) {
            line.resize(head);
            break;
        }
        if (static_cast<size_t>(needed) < room) {
            line.resize(head + static_cast<size_t>(needed));
            break;
        }
        // The count leaves out the terminating zero: a message of 1500 characters does not fit
        // 1024 and gets 1501 on the second pass.
        room = static_cast<size_t>(needed) + 1;
    }
    if (line.size() == head || line.back() != '\n') line.push_back('\n');
    g_logger->Write(line);
}

void WriteLogHexLine(std::string_view text, const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> guard(g_logLock);
    if (!g_logger) return;
    std::string prefix = ClockColumn(ProcessClockMs());
    prefix.append(text);
    g_logger->WriteHexLine(prefix, data, length, {});
}

}  // namespace kelvo
