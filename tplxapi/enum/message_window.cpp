#include "tplxapi/enum/message_window.h"

#include <chrono>
#include <map>
#include <set>

namespace {

std::mutex& WindowsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<const TplxMessageWindow*>& LiveWindows() {
    static std::set<const TplxMessageWindow*> windows;
    return windows;
}

}  // namespace

uint32_t RegisterMessageName(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, uint32_t, std::less<>> names;
    std::lock_guard lock(mutex);
    auto it = names.find(name);
    if (it != names.end()) return it->second;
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
