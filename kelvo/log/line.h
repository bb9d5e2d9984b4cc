#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kelvo/log/logger.h"

// The process-wide logger and its line formats. Every line starts with the
// process clock: milliseconds since start, right-aligned in 11 columns, and a blank.
namespace kelvo {

// Milliseconds since the library started (monotonic).
uint64_t ProcessClockMs();
// Sets the clock's zero; the first use sets it otherwise.
void StartProcessClock();

// "%11lu " of the process clock.
std::string ClockColumn(uint64_t milliseconds);

// Installs the logger (null: logging off) and returns the one it replaces.
// The caller opens and closes it.
std::unique_ptr<ILog> ReplaceLogger(std::unique_ptr<ILog> logger);
bool LoggingOn();

// One log line: the clock column, the formatted message, and a line end when
// the message has none. Nothing when there is no logger.
void WriteLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The report trace: the clock column, the text (for example "[Kelvo] SEND="),
// the bytes in upper-case hex and a line end. Nothing when there is no logger.
void WriteLogHexLine(std::string_view text, const uint8_t* data, size_t length);

}  // namespace kelvo
