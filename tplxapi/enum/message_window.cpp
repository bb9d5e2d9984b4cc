/*
 * Keeps a process-wide table of live message windows and gives each window its own queue. The
 * constructor enters the window in the table and the destructor takes it out. A post looks the
 * pointer up in that table before it touches the window, then queues a message that GetMessage
 * hands to the owner in arrival order. A post takes the table lock first and the window's own lock
 * second, and that order must be kept. Message numbers come from a separate name table.
 */
#include "tplxapi/enum/message_window.h"

#include <chrono>
#include <map>
#include <set>

#include "platform/memory/immortal.h"

namespace {

struct WindowTable {
    std::mutex mutex;
    std::set<const TplxMessageWindow*> live;
};

// Never destroyed: the manager's thread may post while the process ends, and a
// program's own window may be destroyed after this file's static objects.
WindowTable& Windows() {
    static platform::Immortal<WindowTable> table;
    return table.get();
}

std::mutex& WindowsMutex() {
    return Windows().mutex;
}

std::set<const TplxMessageWindow*>& LiveWindows() {
    return Windows().live;
}

}  // namespace

uint32_t RegisterMessageName(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, uint32_t, std::less<>> names;
    std::lock_guard lock(mutex);
    auto it = names.find(name);
    if (it != names.end()) return it->second;
    // The count before the insertion is the offset: the first name gets 0xC000, the second 0xC001.
    // Names are not removed, so a number is not handed out twice.
    const uint32_t number = 0xC000u + static_cast<uint32_t>(names.size());
    names.emplace(std::string(name), number);
    return number;
}

TplxMessageWindow::TplxMessageWindow() {
    std::lock_guard lock(WindowsMutex());
    LiveWindows().insert(this);
}

TplxMessageWindow::~TplxMessageWindow() {
    std::lock_guard lock(WindowsMutex());
    LiveWindows().erase(this);
}

bool TplxMessageWindow::GetMessage(TplxPostedMessage* message, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once when a message already waits and ignores spurious wakeups; a
    // timeout of 0 just polls.
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !queue_.empty(); }))
        return false;
    *message = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

size_t TplxMessageWindow::PendingCount() {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void TplxMessageWindow::Push(TplxPostedMessage message) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(message));
    }
    // The poster still holds the table lock here, so the destructor cannot finish before the
    // notification is done.
    arrived_.notify_all();
}

bool IsMessageWindow(const TplxMessageWindow* window) {
    std::lock_guard lock(WindowsMutex());
    return window && LiveWindows().count(window) != 0;
}

bool PostToMessageWindow(TplxMessageWindow* window, uint32_t message, uintptr_t firstParameter,
                         std::string_view text) {
    std::lock_guard lock(WindowsMutex());
    if (!window || LiveWindows().count(window) == 0) return false;
    window->Push(TplxPostedMessage{message, firstParameter, std::string(text)});
    return true;
}

bool PostToMessageWindow(TplxMessageWindow* window, uint32_t message, uintptr_t firstParameter,
                         uintptr_t secondParameter) {
    std::lock_guard lock(WindowsMutex());
    if (!window || LiveWindows().count(window) == 0) return false;
    window->Push(TplxPostedMessage{message, firstParameter, std::string(), secondParameter});
    return true;
}
