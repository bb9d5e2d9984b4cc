#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "rovindel/rovindel.h"

// The host's progress and message callbacks, each kind run in ascending key
// order on the thread of the running command.
namespace rovindel {

class ReflashCallbacks {
  public:
    // 3 for a null callback; a key already present keeps its first callback (0).
    uint32_t AddProgress(RovindelProgressCallback callback, void* key);
    uint32_t AddMessage(RovindelMessageCallback callback, void* key);
    uint32_t AddKeyedProgress(RovindelProgressCallback2 callback, void* key);
    uint32_t AddKeyedMessage(RovindelMessageCallback2 callback, void* key);
    uint32_t AddBlockProgress(RovindelBlockProgressCallback callback, void* key);

    // Removes the key from the first of block, plain and keyed progress that
    // holds it; 3 when none does.
    uint32_t RemoveProgress(void* key);
    // Removes the key from the plain message callbacks only; 3 when absent.
    uint32_t RemoveMessage(void* key);

    // Hands a text to the plain, then the keyed message callbacks.
    void Deliver(const char* text) const;

    // Delivers when current reaches total, or (with periodic reports on) at
    // every multiple of the interval; an interval of 0 counts as 1.
    void ReportProgress(unsigned command, unsigned current, unsigned total, bool periodic,
                        uint32_t interval) const;

  private:
    std::map<uintptr_t, RovindelProgressCallback> progress_;
    std::map<uintptr_t, RovindelMessageCallback> messages_;
    std::map<uintptr_t, RovindelProgressCallback2> keyedProgress_;
    std::map<uintptr_t, RovindelMessageCallback2> keyedMessages_;
    std::map<uintptr_t, RovindelBlockProgressCallback> blockProgress_;
};

// Formats a console text and hands it to the message callbacks without its
// closing line feed (a text without one arrives whole). Nothing for an empty text.
void OutputMessage(const ReflashCallbacks& callbacks, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes a formatted note to the debugger output.
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rovindel
