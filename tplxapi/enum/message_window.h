#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "tplx/tplx_descriptor.h"

// A process-local stand-in for a registered window message: the same name
// always gives the same number (0xC000 and up).
uint32_t RegisterMessageName(std::string_view name);

// One posted message. The text is the message's own copy, so it stays readable
// however long the message waits in the queue.
struct TplxPostedMessage {
    uint32_t message = 0;
    uintptr_t firstParameter = 0;
    std::string text;
    // The second number of messages that carry two (the firmware update's).
    uintptr_t secondParameter = 0;
};

// A listener "window": a message queue that the library posts to and its owner
// reads. It is live from construction to destruction; posting to one that has
// gone is skipped.
struct TplxMessageWindow {
  public:
    TplxMessageWindow();
    ~TplxMessageWindow();
    TplxMessageWindow(const TplxMessageWindow&) = delete;
    TplxMessageWindow& operator=(const TplxMessageWindow&) = delete;

    // Takes the oldest message, waiting up to timeoutMs; false when none came.
    bool GetMessage(TplxPostedMessage* message, uint32_t timeoutMs);
    size_t PendingCount();

  private:
    friend bool PostToMessageWindow(TplxMessageWindow*, uint32_t, uintptr_t, std::string_view);
    friend bool PostToMessageWindow(TplxMessageWindow*, uint32_t, uintptr_t, uintptr_t);
    void Push(TplxPostedMessage message);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<TplxPostedMessage> queue_;
};

// Whether the window exists now.
bool IsMessageWindow(const TplxMessageWindow* window);
// Posts a copy of the text when the window exists (checked and posted under one
// lock, so a window being destroyed is never touched); false otherwise.
bool PostToMessageWindow(TplxMessageWindow* window, uint32_t message, uintptr_t firstParameter,
                         std::string_view text);
// Posts a message with two numbers and no text, on the same terms.
bool PostToMessageWindow(TplxMessageWindow* window, uint32_t message, uintptr_t firstParameter,
                         uintptr_t secondParameter);
