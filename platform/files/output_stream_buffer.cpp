/*
 * Collects a stream's characters in a fixed put area and passes them to the descriptor of a
 * WholeFile. Small pieces gather until overflow, sync or Close calls WriteOut. The first write
 * error stays in error_; later bytes are dropped while the stream is still told they were taken.
 * Only Close puts the file at its name.
 */
#include "platform/files/output_stream_buffer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files/output_file.h"

namespace platform {

namespace {

constexpr size_t kBufferBytes = 4096;

}  // namespace

OutputStreamBuffer::OutputStreamBuffer(WholeFile file) : file_(std::move(file)), buffer_(kBufferBytes) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// The file member's own destructor removes a file never put in place.
OutputStreamBuffer::~OutputStreamBuffer() = default;

std::string OutputStreamBuffer::reason() const {
    if (error_ == 0) return {};
    return reason_.empty() ? std::strerror(error_) : reason_;
}

void OutputStreamBuffer::WriteOut() {
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    if (pending > 0 && error_ == 0 && file_.fd() >= 0) WriteAllBytes(file_.fd(), pbase(), pending, &error_);
    // Reset even after a failed write, so overflow finds room for its character and the stream
    // goes on.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

OutputStreamBuffer::int_type OutputStreamBuffer::overflow(int_type c) {
    WriteOut();
    // An eof argument brings no character to store; not_eof then turns it into a value that means
    // success.
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize OutputStreamBuffer::xsputn(const char_type* text, std::streamsize count) {
    if (count <= epptr() - pptr()) {
        std::memcpy(pptr(), text, static_cast<size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    // Larger than the room left: written straight after what is buffered.
    WriteOut();
    if (error_ == 0 && file_.fd() >= 0) WriteAllBytes(file_.fd(), text, static_cast<size_t>(count), &error_);
    return count;
}

int OutputStreamBuffer::sync() {
    WriteOut();
    return 0;
}

bool OutputStreamBuffer::Close() {
    if (closed_) return error_ == 0;
    closed_ = true;
    WriteOut();
    if (error_ != 0) {
        file_.Discard();
        return false;
    }
    OutputFileError error;
    if (file_.Commit(error)) return true;
    // failed() looks at error_ alone, so a failed commit must leave it nonzero even when no code
    // came with it.
    error_ = error.code != 0 ? error.code : EIO;
    reason_ = error.reason;
    return false;
}

}  // namespace platform
