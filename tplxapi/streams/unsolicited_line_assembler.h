#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Joins the bytes a bridge sends on its own (interrupt-pipe chunks, pushed event
// texts) into lines. Each stream keeps one of these, so lines of two bridges can
// never be spliced together.
struct UnsolicitedLineBuffer {
    // The longest partial line kept; a line that would pass it is dropped.
    static constexpr size_t kMaxLineBytes = 4352;
    std::string partial;
};

struct UnsolicitedLineSink {
    // A complete line: its text (with a '\n' terminator included; a NUL
    // terminator is not part of the view) and its length counting the terminator.
    std::function<void(std::string_view text, size_t length)> line;
    // A partial line dropped because it would have passed kMaxLineBytes.
    std::function<void(std::string_view dropped)> overflow;
};

// Feeds one chunk. With terminator '\n' bytes after the last terminator stay in the
// buffer for the next chunk. With terminator NUL every chunk ends with a complete
// line: bytes after its last NUL (the whole chunk when it holds none) are a line of
// their own, the NUL after the chunk counting as their terminator.
void FeedUnsolicitedBytes(UnsolicitedLineBuffer& buffer, std::string_view bytes, char terminator,
                          const UnsolicitedLineSink& sink);
