#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vbench {

// The byte pipes of one opened USB bridge: command lines cut from bulk OUT data, reply bytes
// waiting for bulk IN, unsolicited text waiting for the interrupt endpoint.

constexpr size_t kUsbPacketSize = 64;

// One command line taken from bulk OUT, without its terminator (a "\r" before it dropped), or the
// refusal of an oversized line.
struct UsbCommandLine {
    std::string text;
    bool too_long = false;
};

// Cuts bulk OUT bytes into lines. A bridge ends a line at '\n'; an old bridge (type 16, firmware
// 0.x below 0.20) also at NUL, the host's terminator for it, and takes "\n" followed by NUL (a line
// that carries its own line feed) as one end.
class UsbLineAssembler {
  public:
    explicit UsbLineAssembler(bool nul_ends_line) : nul_ends_line_(nul_ends_line) {}
    void Feed(std::string_view bytes, std::vector<UsbCommandLine>* lines);
    void Clear();

  private:
    bool nul_ends_line_;
    std::string pending_;
    bool skipping_ = false;       // inside an oversized line, dropping bytes up to its end
    bool after_newline_ = false;  // the last byte ended a line at '\n'
};

// Reply bytes on their way to bulk IN. Each piece becomes readable at its due time, in order: a
// held-back piece holds back every piece behind it.
class UsbBulkQueue {
  public:
    using Clock = std::chrono::steady_clock;

    // `first` marks the first piece of a reply (counted when its first byte goes out).
    void Push(Clock::time_point due, std::string bytes, bool first);
    // What one IN transfer of `length` bytes takes (nullopt when nothing is readable): all that is
    // readable up to the length, in whole 64-byte packets unless it all fits. `replies` counts the
    // replies whose first byte this transfer carries.
    std::optional<std::string> Take(Clock::time_point now, size_t length, size_t* replies);
    // The due time of the first piece not yet readable.
    std::optional<Clock::time_point> NextDue(Clock::time_point now) const;
    size_t size() const { return bytes_; }
    void Clear();

  private:
    struct Piece {
        Clock::time_point due;
        std::string bytes;
        bool first = false;
    };
    std::deque<Piece> pieces_;
    size_t bytes_ = 0;
};

// The next interrupt chunk from the pending unsolicited text: at most `max` bytes. With
// `whole_lines` the chunk ends after the last `terminator` that fits, unless not even one line fits.
std::string TakeInterruptChunk(std::string* pending, size_t max, bool whole_lines, char terminator);

}  // namespace vbench
