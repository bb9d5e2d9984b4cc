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
        last_line.clear();
    }

    std::mutex last_mutex;
    std::string last_line;
};

}  // namespace vbench
