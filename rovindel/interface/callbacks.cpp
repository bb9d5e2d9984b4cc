/*
 * Keeps the host's callbacks in one map per kind and calls them with progress counts and message
 * texts. Registration and removal go by the host's key pointer, stored as an integer; keyed and
 * block callbacks get it back as a pointer on each call. OutputMessage formats a text and sends it
 * through Deliver, while DebugTrace bypasses the callbacks and writes to the debugger output.
 */
#include "rovindel/interface/callbacks.h"

#include <cstdarg>

#include "platform/debug/output.h"
#include "rovindel/engine/format.h"

namespace rovindel {

namespace {

uintptr_t KeyOf(void* key) {
    return reinterpret_cast<uintptr_t>(key);
}

void* KeyPointer(uintptr_t key) {
    return reinterpret_cast<void*>(key);
}

template <typename Callback>
uint32_t Add(std::map<uintptr_t, Callback>& map, Callback callback, void* key) {
    if (callback == nullptr) return ROVINDEL_ERR_INVALID_PARAMETER;
    // emplace leaves an existing entry alone, so to replace a callback the host must remove its
    // key first.
    map.emplace(KeyOf(key), callback);
    return ROVINDEL_SUCCESS;
}

}  // namespace

uint32_t ReflashCallbacks::AddProgress(RovindelProgressCallback callback, void* key) {
    return Add(progress_, callback, key);
}
uint32_t ReflashCallbacks::AddMessage(RovindelMessageCallback callback, void* key) {
    return Add(messages_, callback, key);
}
uint32_t ReflashCallbacks::AddKeyedProgress(RovindelProgressCallback2 callback, void* key) {
    return Add(keyedProgress_, callback, key);
}
uint32_t ReflashCallbacks::AddKeyedMessage(RovindelMessageCallback2 callback, void* key) {
    return Add(keyedMessages_, callback, key);
}
uint32_t ReflashCallbacks::AddBlockProgress(RovindelBlockProgressCallback callback, void* key) {
    return Add(blockProgress_, callback, key);
}

uint32_t ReflashCallbacks::RemoveProgress(void* key) {
    // The || stops at the first map that held the key; a key registered in two kinds needs two
    // calls to be gone from both.
    if (blockProgress_.erase(KeyOf(key)) != 0 || progress_.erase(KeyOf(key)) != 0 ||
        keyedProgress_.erase(KeyOf(key)) != 0) {
        return ROVINDEL_SUCCESS;
    }
    return ROVINDEL_ERR_INVALID_PARAMETER;
}

uint32_t ReflashCallbacks::RemoveMessage(void* key) {
    return messages_.erase(KeyOf(key)) != 0 ? ROVINDEL_SUCCESS : ROVINDEL_ERR_INVALID_PARAMETER;
}

void ReflashCallbacks::Deliver(const char* text) const {
    for (const auto& [key, callback] : messages_) callback(text);
    for (const auto& [key, callback] : keyedMessages_) callback(KeyPointer(key), text);
}

void ReflashCallbacks::ReportProgress(unsigned command, unsigned current, unsigned total, bool periodic,
                                      uint32_t interval) const {
    // Both counts are cut to 16 bits before they are compared, so the callbacks see 0x10005 as 5.
    current &= 0xFFFF;
    total &= 0xFFFF;
    if (interval == 0) interval = 1;
    // With total 100, interval 16 and periodic on, reports go out at 0, 16, 32 and so on to 96,
    // then at 100.
    if (current < total && !(periodic && current % interval == 0)) return;
    for (const auto& [key, callback] : progress_) callback(current, total);
    for (const auto& [key, callback] : keyedProgress_) callback(KeyPointer(key), current, total);
    for (const auto& [key, callback] : blockProgress_) callback(KeyPointer(key), command, current, total);
}

void OutputMessage(const ReflashCallbacks& callbacks, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatTextV(format, arguments);
    va_end(arguments);
    // back() below needs at least one character.
    if (text.empty()) return;
    // Only a closing line feed goes: the hosts print each text as a line.
    if (text.back() == '\n') text.pop_back();
    callbacks.Deliver(text.c_str());
}

void DebugTrace(const char* format, ...) {
    // Tested first so that a disabled output costs no formatting.
    if (!platform::DebugOutputEnabled()) return;
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatTextV(format, arguments);
    va_end(arguments);
    platform::OutputDebugString(text);
}

}  // namespace rovindel
