#include "platform/files/output_stream_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/output_file.h"

namespace platform {

namespace {

constexpr size_t kBufferBytes = 4096;

}  // namespace

OutputStreamBuffer::OutputStreamBuffer(int fd) : fd_(fd), buffer_(kBufferBytes) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

OutputStreamBuffer::~OutputStreamBuffer() {
    Close();
}

std::string OutputStreamBuffer::reason() const {
    return error_ != 0 ? std::strerror(error_) : std::string();
}

void OutputStreamBuffer::WriteOut() {
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    if (pending > 0 && error_ == 0 && fd_ >= 0) WriteAllBytes(fd_, pbase(), pending, &error_);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

OutputStreamBuffer::int_type OutputStreamBuffer::overflow(int_type c) {
    WriteOut();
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
    if (error_ == 0 && fd_ >= 0) WriteAllBytes(fd_, text, static_cast<size_t>(count), &error_);
    return count;
}

int OutputStreamBuffer::sync() {
    WriteOut();
    return 0;
}

bool OutputStreamBuffer::Close() {
    if (fd_ < 0) return error_ == 0;
    WriteOut();
    // close reports what a delayed write could not store; the descriptor is
    // gone either way.
    if (::close(fd_) != 0 && error_ == 0) error_ = errno;
    fd_ = -1;
    return error_ == 0;
}

}  // namespace platform
