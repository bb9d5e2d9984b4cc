/*
 * Carries the bytes of one opened bridge device: Feed cuts bulk OUT data into command lines,
 * UsbBulkQueue holds timed reply pieces until an IN transfer takes them, and TakeInterruptChunk
 * cuts unsolicited text into chunks. Unfinished lines and partly read pieces carry over from one
 * call to the next. Nothing here locks, so callers must keep calls on the same object apart.
 */
#include "usb/pipes.h"

#include <algorithm>

namespace vbench {
namespace {

// A line longer than this is refused and skipped up to its end, as on the TCP front, so a host that
// never ends a line cannot make the bench grow without bound.
constexpr size_t kMaxPipeLine = 64 * 1024;

}  // namespace

void UsbLineAssembler::Feed(std::string_view bytes, std::vector<UsbCommandLine>* lines) {
    for (char c : bytes) {
        bool ends = c == '\n' || (nul_ends_line_ && c == '\0');
        if (!ends) {
            after_newline_ = false;
            if (skipping_) continue;
            pending_.push_back(c);
            // A line of exactly 65536 bytes still passes; the next byte drops it all, and its end
            // then yields one too_long entry. A closing '\r' counts towards the limit.
            if (pending_.size() > kMaxPipeLine) {
                skipping_ = true;
                pending_.clear();
            }
            continue;
        }
        // When NUL ends lines, "AB\n\0CD\0" gives "AB" and "CD": the first NUL belongs to the '\n'
        // before it and makes no empty line.
        if (c == '\0' && after_newline_) {
            after_newline_ = false;
            continue;
        }
        after_newline_ = c == '\n';
        if (skipping_) {
            skipping_ = false;
            lines->push_back({{}, true});
            continue;
        }
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        lines->push_back({std::move(pending_), false});
        pending_.clear();
    }
}

void UsbLineAssembler::Clear() {
    pending_.clear();
    skipping_ = false;
    after_newline_ = false;
}

void UsbBulkQueue::Push(Clock::time_point due, std::string bytes, bool first) {
    if (bytes.empty()) return;
    bytes_ += bytes.size();
    pieces_.push_back({due, std::move(bytes), first});
}

std::optional<std::string> UsbBulkQueue::Take(Clock::time_point now, size_t length, size_t* replies) {
    size_t ready = 0;
    for (const auto& piece : pieces_) {
        if (piece.due > now) break;
        ready += piece.bytes.size();
    }
    if (ready == 0 || length == 0) return std::nullopt;
    size_t count = ready;
    // With 200 bytes ready, a transfer of 130 gets 128, one of 100 gets 64, one of 40 gets 40, and
    // one of 512 gets all 200.
    if (ready > length) {
        // The device sends whole packets; a transfer shorter than one packet takes what it asked.
        count = length >= kUsbPacketSize ? length - length % kUsbPacketSize : length;
    }
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        // The count never exceeds the bytes found ready above, so a due piece is at the front on
        // every round.
        Piece& piece = pieces_.front();
        if (piece.first) {
            ++*replies;
            piece.first = false;
        }
        size_t take = std::min(count - out.size(), piece.bytes.size());
        out.append(piece.bytes, 0, take);
        if (take == piece.bytes.size()) {
            pieces_.pop_front();
        } else {
            piece.bytes.erase(0, take);
        }
    }
    bytes_ -= count;
    return out;
}

std::optional<UsbBulkQueue::Clock::time_point> UsbBulkQueue::NextDue(Clock::time_point now) const {
    // Skips pieces already due and stops at the first that is not, which is the one that blocks
    // Take, even if a later piece has an earlier time.
    for (const auto& piece : pieces_) {
        if (piece.due > now) return piece.due;
    }
    return std::nullopt;
}

void UsbBulkQueue::Clear() {
    pieces_.clear();
    bytes_ = 0;
}

std::string TakeInterruptChunk(std::string* pending, size_t max, bool whole_lines, char terminator) {
    size_t count = std::min(max, pending->size());
    if (whole_lines && count < pending->size()) {
        // With "ab\ncdef\n" and a max of 5, the last terminator within five bytes is at index 2,
        // so "ab\n" goes out and "cdef\n" follows next time. A line longer than max is cut at max.
        size_t end = pending->rfind(terminator, count - 1);
        if (end != std::string::npos) count = end + 1;
    }
    std::string chunk = pending->substr(0, count);
    pending->erase(0, count);
    return chunk;
}

}  // namespace vbench
