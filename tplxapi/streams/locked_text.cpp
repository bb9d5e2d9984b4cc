#include "tplxapi/streams/locked_text.h"

#include <atomic>
#include <new>
#include <unordered_map>

namespace {

std::atomic<uint64_t> g_nextSerial{1};

// Each thread's copies, by text serial. The flag is trivially destructible, so it
// is still readable while a static LockedText is destroyed after the thread's
// thread_local objects are gone.
thread_local bool t_copiesGone = false;

struct ThreadCopies {
    std::unordered_map<uint64_t, std::string> texts;
    ~ThreadCopies() { t_copiesGone = true; }
};

ThreadCopies* Copies() {
    if (t_copiesGone) return nullptr;
    thread_local ThreadCopies copies;
    return &copies;
}

}  // namespace

LockedText::LockedText() : serial_(g_nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

LockedText::~LockedText() {
    // Other threads' copies go with their thread.
    if (ThreadCopies* copies = Copies()) copies->texts.erase(serial_);
}

void LockedText::Assign(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
}

void LockedText::Assign(const char* text) {
    std::lock_guard lock(mutex_);
    text_ = text ? text : "";
}

void LockedText::Append(const std::string& text) {
    std::lock_guard lock(mutex_);
    text_ += text;
}

void LockedText::Erase(size_t position, size_t count) {
    std::lock_guard lock(mutex_);
    if (position < text_.size()) text_.erase(position, count);
}

const char* LockedText::GetThreadCopy() const {
    try {
        ThreadCopies* copies = Copies();
        if (!copies) return "";
        std::string& mine = copies->texts[serial_];
        std::lock_guard lock(mutex_);
        mine = text_;
        return mine.c_str();
    } catch (const std::bad_alloc&) {
        return "";
    }
}

std::string LockedText::Get() const {
    std::lock_guard lock(mutex_);
    return text_;
}
