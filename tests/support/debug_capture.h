#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"

namespace testsupport {

// Collects every text the debugger output receives while it lives.
class DebugCapture {
  public:
    DebugCapture() {
        platform::SetDebugOutputHook([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(lock_);
            texts_.emplace_back(text);
        });
    }
    ~DebugCapture() { platform::SetDebugOutputHook(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> guard(lock_);
        return texts_;
    }
    // Everything received, in order, as one text.
    std::string Joined() const {
        std::lock_guard<std::mutex> guard(lock_);
        std::string all;
        for (const std::string& text : texts_) all += text;
        return all;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        texts_.clear();
    }

  private:
    mutable std::mutex lock_;
    std::vector<std::string> texts_;
};

}  // namespace testsupport
