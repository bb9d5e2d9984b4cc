#include "tplxapi/diagnostics/debug_print.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/debug/output.h"

namespace {

constexpr size_t kInitialCapacity = 23040;
constexpr size_t kGrowStep = 1024;
// Room kept behind every text for CR, LF and the terminating NUL.
constexpr size_t kLineEndRoom = 3;

struct DebugPrintState {
    std::recursive_mutex lock;
    char* buffer = nullptr;
    size_t capacity = 0;
    size_t position = 0;  // length of the pending partial line
};

// Never destroyed: other objects' destructors may still print while the process exits.
DebugPrintState& State() {
    static DebugPrintState* state = new DebugPrintState;
    return *state;
}

// Makes room for `needed` bytes in total, keeping the pending partial line.
bool Reserve(DebugPrintState& state, size_t needed) {
    if (needed <= state.capacity) return true;
    size_t capacity = state.capacity < kInitialCapacity ? kInitialCapacity : state.capacity;
    if (needed > capacity) capacity += (needed - capacity + kGrowStep - 1) / kGrowStep * kGrowStep;
    char* grown = static_cast<char*>(std::malloc(capacity));
    if (!grown) return false;
    if (state.position > 0) std::memcpy(grown, state.buffer, state.position);
    std::free(state.buffer);
    state.buffer = grown;
    state.capacity = capacity;
    return true;
}

void Print(bool finishLine, const char* format, va_list args) {
    DebugPrintState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);

    // Nobody would see the line: drop it without formatting.
    if (finishLine && !platform::DebugOutputEnabled()) {
        state.position = 0;
        return;
    }
    if (!Reserve(state, kInitialCapacity)) {
        state.position = 0;
        return;
    }

    // Format once; the length it reports sizes the buffer for a second and last try.
    size_t room = state.capacity - state.position - kLineEndRoom;
    va_list copy;
    va_copy(copy, args);
    int formatted = std::vsnprintf(state.buffer + state.position, room + 1, format, copy);
    va_end(copy);
    size_t length = formatted > 0 ? static_cast<size_t>(formatted) : 0;
    if (length > room) {
        if (Reserve(state, state.position + length + kLineEndRoom)) {
            va_copy(copy, args);
            std::vsnprintf(state.buffer + state.position, length + 1, format, copy);
            va_end(copy);
        } else {
            length = 0;  // out of memory: the text is lost, the pending line is kept
        }
    }

    size_t end = state.position + length;
    if (!finishLine) {
        state.position = end;
        return;
    }

    // Every line ends in CR LF: add it, or put CR in front of a lone LF.
    char* buffer = state.buffer;
    if (length == 0 || buffer[end - 1] != '\n') {
        buffer[end++] = '\r';
        buffer[end++] = '\n';
    } else if (end < 2 || buffer[end - 2] != '\r') {
        buffer[end - 1] = '\r';
        buffer[end++] = '\n';
    }
    buffer[end] = '\0';
    state.position = 0;
    platform::OutputDebugString(std::string_view(buffer, end));
}

}  // namespace

void DebugPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(true, format, args);
    va_end(args);
}

void DebugPrintV(const char* format, va_list args) {
    Print(true, format, args);
}

void DebugPrintPartial(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(false, format, args);
    va_end(args);
}

void DebugPrintLock() {
    State().lock.lock();
}

void DebugPrintUnlock() {
    State().lock.unlock();
}

void DebugPrintInit() {
    DebugPrintState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    Reserve(state, kInitialCapacity);
}

void DebugPrintShutdown() {
    // The lock stays: a late print after unload of the buffer simply allocates it again.
    DebugPrintState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    std::free(state.buffer);
    state.buffer = nullptr;
    state.capacity = 0;
    state.position = 0;
}
