#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug/output.h"

namespace testsupport {

// Collects every text the debugger output receives while it lives.
//
// The lock and the texts live on the heap: a std::mutex is never destroyed in a way
// ThreadSanitizer sees, so a mutex on the stack whose address a later test reuses for
// another lock would show up as a lock-order cycle that never happened.
class DebugCapture {
  public:
    DebugCapture() : state_(std::make_shared<State>()) {
        platform::SetDebugOutputHook([state = state_](std::string_view text) {
            std::lock_guard<std::mutex> guard(state->lock);
            state->texts.emplace_back(text);
        });
    }
    ~DebugCapture() { platform::SetDebugOutputHook(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->texts;
    }
    // Everything received, in order, as one text.
    std::string Joined() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        std::string all;
        for (const std::string& text : state_->texts) all += text;
        return all;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->texts.clear();
    }

  private:
    struct State {
        std::mutex lock;
        std::vector<std::string> texts;
    };
    std::shared_ptr<State> state_;
};

}  // namespace testsupport
