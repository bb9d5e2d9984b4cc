#pragma once

#include <cstdarg>

// The process-wide debug print: texts are gathered into one line and each
// finished line goes to the debugger output with a single write, ending in CR LF.

// Appends the text and writes the finished line.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugPrintV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// Appends the text to the pending line and writes nothing.
void DebugPrintPartial(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same lock that serialises the calls, so a caller can join a partial and a
// full call into one line no other thread splits. Recursive.
void DebugPrintLock();
void DebugPrintUnlock();

// Library start-up and shutdown. Safe to call more than once; DebugPrint works
// before DebugPrintInit (the state is created on first use).
void DebugPrintInit();
void DebugPrintShutdown();
