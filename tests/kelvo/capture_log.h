/*
 * Captures log output in memory so that a test can count and read back what the library logged.
 * ScopedCaptureLog creates a shared line buffer and installs a CaptureLog that appends to it; the
 * test then queries the buffer through the scope object. Writers and readers take the same mutex,
 * so other threads may log while a test reads. WaitUntil stands apart and polls a condition for
 * results that arrive later.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kelvo/log/logger.h"
#include "kelvo/log/line.h"

namespace kelvotest {

// A logger that keeps every line it is given (the clock column included).
class CaptureLog : public kelvo::ILog {
  public:
    // Held by shared pointer from both the logger and the scope, because ReplaceLogger takes
    // ownership of the logger and the test needs the lines independently of its lifetime.
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    explicit CaptureLog(std::shared_ptr<Lines> lines) : lines_(std::move(lines)) {}
    void Open() override {}
    void Close() override {}
    void Write(std::string_view text) override { Add(std::string(text)); }
    void WriteLine(std::string_view text) override { Add(std::string(text) + "\n"); }
    void WriteHex(const uint8_t* data, size_t length) override {
        Add(kelvo::FormatHexDump("", data, length, "", false));
    }
    void WriteHexLine(std::string_view prefix, const uint8_t* data, size_t length,
                      std::string_view suffix) override {
        Add(kelvo::FormatHexDump(prefix, data, length, suffix, true));
    }
    void WriteHexLine(const uint8_t* data, size_t length) override {
        Add(kelvo::FormatHexDump("", data, length, "", true));
    }

  private:
    void Add(std::string line) {
        std::lock_guard<std::mutex> lock(lines_->mutex);
        lines_->lines.push_back(std::move(line));
    }
    std::shared_ptr<Lines> lines_;
};

// Installs a capturing logger for one test and removes it again.
class ScopedCaptureLog {
  public:
    ScopedCaptureLog() : lines_(std::make_shared<CaptureLog::Lines>()) {
        kelvo::ReplaceLogger(std::make_unique<CaptureLog>(lines_));
    }
    // No earlier logger is remembered, so when a nested scope ends, the outer scope stops
    // capturing as well.
    ~ScopedCaptureLog() { kelvo::ReplaceLogger(nullptr); }
    ScopedCaptureLog(const ScopedCaptureLog&) = delete;
    ScopedCaptureLog& operator=(const ScopedCaptureLog&) = delete;

    // Returns a copy, so the caller can walk the lines without holding the mutex.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(lines_->mutex);
        return lines_->lines;
    }
    // Lines containing the text.
    size_t Count(std::string_view text) const {
        std::lock_guard<std::mutex> lock(lines_->mutex);
        return static_cast<size_t>(
            std::count_if(lines_->lines.begin(), lines_->lines.end(),
                          [&](const auto& line) { return line.find(text) != std::string::npos; }));
    }
    // The text after the 12-character clock column of every line containing `text`.
    std::vector<std::string> Messages(std::string_view text) const {
        std::lock_guard<std::mutex> lock(lines_->mutex);
        std::vector<std::string> out;
        for (const auto& line : lines_->lines) {
            // A line of 12 characters or fewer is returned whole. The newline that WriteLine
            // appended stays in the result.
            if (line.find(text) != std::string::npos)
                out.push_back(line.size() > 12 ? line.substr(12) : line);
        }
        return out;
    }

  private:
    std::shared_ptr<CaptureLog::Lines> lines_;
};

// Polls a condition until it holds or the deadline passes.
template <typename Condition>
bool WaitUntil(Condition condition, int milliseconds = 5000) {
    // Counts only the requested sleeps, so 5000 means up to 2500 sleeps of 2 ms and the real wait
    // can be longer.
    for (int waited = 0; waited < milliseconds; waited += 2) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace kelvotest
