#include "tplxapi/streams/unsolicited_line_assembler.h"

namespace {

void Overflow(UnsolicitedLineBuffer& buffer, const UnsolicitedLineSink& sink) {
    if (sink.overflow) sink.overflow(buffer.partial);
    buffer.partial.clear();
}

// Appends a piece of a line, dropping what would grow past the limit: the partial
// line held so far first, then (for a piece longer than the limit on its own) the
// piece's head, so the buffer never holds more than the limit.
void Append(UnsolicitedLineBuffer& buffer, std::string_view piece, const UnsolicitedLineSink& sink) {
    if (buffer.partial.size() + piece.size() > UnsolicitedLineBuffer::kMaxLineBytes) {
        if (!buffer.partial.empty()) Overflow(buffer, sink);
        if (piece.size() > UnsolicitedLineBuffer::kMaxLineBytes) {
            if (sink.overflow)
                sink.overflow(piece.substr(0, piece.size() - UnsolicitedLineBuffer::kMaxLineBytes));
            piece.remove_prefix(piece.size() - UnsolicitedLineBuffer::kMaxLineBytes);
        }
    }
    buffer.partial.append(piece);
}

void Deliver(UnsolicitedLineBuffer& buffer, size_t length, const UnsolicitedLineSink& sink) {
    if (sink.line) sink.line(buffer.partial, length);
    buffer.partial.clear();
}

}  // namespace

void FeedUnsolicitedBytes(UnsolicitedLineBuffer& buffer, std::string_view bytes, char terminator,
                          const UnsolicitedLineSink& sink) {
    // A line held so far that cannot take the whole chunk is given up first, so
    // the chunk starts a new line (the bridge resent or lost a piece).
    if (!buffer.partial.empty() &&
        buffer.partial.size() + bytes.size() > UnsolicitedLineBuffer::kMaxLineBytes)
        Overflow(buffer, sink);
    while (!bytes.empty()) {
        const size_t end = bytes.find(terminator);
        if (end == std::string_view::npos) {
            Append(buffer, bytes, sink);
            break;
        }
        if (terminator == '\0') {
            Append(buffer, bytes.substr(0, end), sink);
            Deliver(buffer, buffer.partial.size() + 1, sink);
        } else {
            Append(buffer, bytes.substr(0, end + 1), sink);
            Deliver(buffer, buffer.partial.size(), sink);
        }
        bytes.remove_prefix(end + 1);
    }
    if (terminator == '\0' && !buffer.partial.empty()) Deliver(buffer, buffer.partial.size() + 1, sink);
}
