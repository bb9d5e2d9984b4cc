#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vbench {

// What the bench has seen, for tests to read through the control channel.
struct Counters {
    std::atomic<uint64_t> connections{0};  // TCP connections accepted
    std::atomic<uint64_t> lines{0};        // command lines received
    std::atomic<uint64_t> replies{0};      // command lines answered (counted as the first byte goes out)
    std::atomic<uint64_t> faults{0};       // command lines or accepts a fault acted on
    // Writes of TCP replies (or of lines sent with them) planned for later that have not gone
    // out yet (each counted out as its bytes leave):
    // late, slow and split replies, and the reply behind a stray line of its own.
    std::atomic<int64_t> tcp_writes_waiting{0};
    // For the last line a TCP bridge read: how long before the reply written last on its
    // connection the line had come, in microseconds (negative: it came that long after), or
    // kNoReplyBefore when nothing had been written on the connection before it.
    static constexpr int64_t kNoReplyBefore = INT64_MIN;
    std::atomic<int64_t> last_line_ahead_us{kNoReplyBefore};

    void RecordLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(last_mutex);
        last_line = line;
        lines.fetch_add(1);
    }
    std::string LastLine() {
        std::lock_guard<std::mutex> lock(last_mutex);
        return last_line;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(last_mutex);
        connections = 0;
        lines = 0;
        replies = 0;
        faults = 0;
        last_line_ahead_us = kNoReplyBefore;
        last_line.clear();
    }

    std::mutex last_mutex;
    std::string last_line;
};

}  // namespace vbench
