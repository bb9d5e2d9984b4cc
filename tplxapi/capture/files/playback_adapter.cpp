#include "tplxapi/capture/files/playback_adapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/files/input_file.h"
#include "platform/threads/clock.h"
#include "tplxapi/capture/files/file_errors.h"
#include "tplxapi/capture/files/playback_lines.h"

CBrindleImageDataFromFile::~CBrindleImageDataFromFile() {
    Disconnect();
}

EError CBrindleImageDataFromFile::Disconnect() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    return ESuccess;
}

EError CBrindleImageDataFromFile::Connect() {
    Disconnect();
    // Only a regular file, opened without blocking (a FIFO or device would hold the
    // caller); it is read a line at a time, never whole, so its size is not capped.
    std::string problem;
    const int fd = platform::OpenInputFile(fileName_, std::numeric_limits<uint64_t>::max(), problem);
    // Binary: CR LF line ends are taken apart by the line reader.
    if (fd >= 0) {
        file_ = fdopen(fd, "rb");
        if (!file_) {
            problem = ErrnoText(errno);
            ::close(fd);
        }
    }
    if (!file_) {
        errorText_ = "Cannot open the playback file " + fileName_ + ": " + problem;
        return EErrorFileNotFound;
    }
    posix_fadvise(fileno(file_), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (buffer_.empty()) buffer_.resize(kFileBuffer);
    std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
    firstLine_ = true;
    lastLine_ = platform::PerformanceCounter();
    return ESuccess;
}

EError CBrindleImageDataFromFile::CannotAnswer(const char* what, uint32_t* count) {
    if (count) *count = 0;
    errorText_ = std::string("A playback file cannot ") + what;
    return EErrorNotImplemented;
}

EError CBrindleImageDataFromFile::SetOption(int option, intptr_t value, intptr_t extra) {
    switch (option) {
        case kBrindleOptionCaptureFile: {
            const char* name = reinterpret_cast<const char*>(value);
            fileName_ = name ? name : "";
            return ESuccess;
        }
        case kBrindleOptionCommentCallback:
            commentCallback_ = reinterpret_cast<TplxBrindleCommentCallback>(value);
            commentContext_ = reinterpret_cast<void*>(extra);
            return ESuccess;
        case kBrindleOptionKeyCallback:
            keyCallback_ = reinterpret_cast<TplxBrindleKeyCallback>(value);
            keyContext_ = reinterpret_cast<void*>(extra);
            return ESuccess;
        default: return EErrorNotImplemented;
    }
}

EError CBrindleImageDataFromFile::GetOption(int option, intptr_t* value, intptr_t) {
    if (!value) return ESuccess;
    if (option != kBrindleOptionCaptureFile) return EErrorNotImplemented;
    *value = reinterpret_cast<intptr_t>(fileName_.c_str());
    return ESuccess;
}

EError CBrindleImageDataFromFile::Read(uint8_t* buffer, uint32_t length, uint32_t* count) {
    if (count) *count = 0;
    if (!file_) {
        errorText_ = "No playback file is open";
        return EErrorFileNotFound;
    }
    if (!buffer && length > 0) return EErrorInvalidParameter;
    const size_t got = length ? std::fread(buffer, 1, length, file_) : 0;
    if (count) *count = static_cast<uint32_t>(got);
    if (got > 0) return ESuccess;
    if (std::feof(file_) || length == 0) return EErrorFileEndOfPlayback;
    const int error = errno;
    errorText_ = ErrnoText(error);
    return FileErrorFromErrno(error);
}

void CBrindleImageDataFromFile::Pace() {
    // Nanoseconds, so rounding never makes a spacing shorter than the minimum.
    const int64_t due = lastLine_ + kMinSpacingMicroseconds * 1000;
    int64_t now = platform::PerformanceCounter();
    while (now < due) now = platform::PerformanceCounter();
    lastLine_ = now;
}

EError CBrindleImageDataFromFile::ReadImagePacket(uint16_t* values, uint32_t* board, uint32_t* frame,
                                                  uint32_t* cluster, uint32_t* group) {
    if (values) {
        for (size_t i = 0; i < kCaptureImageSamples; ++i) values[i] = 0;
    }
    if (!file_ || !ReadPlaybackLine(file_, line_)) {
        platform::Sleep(kEndWaitMs);
        errorText_ = "End of the data in the playback file";
        return EErrorFileEndOfPlayback;
    }
    if (firstLine_) {
        firstLine_ = false;
        lastLine_ = platform::PerformanceCounter();
    }
    PlaybackImageLine image;
    PlaybackKeyLine key;
    switch (ParsePlaybackLine(line_, &image, &key)) {
        case PlaybackLineKind::kComment:
            if (commentCallback_) commentCallback_(commentContext_, line_.c_str());
            break;
        case PlaybackLineKind::kKey:
            if (keyCallback_) keyCallback_(keyContext_, key.time, key.release, key.virtualKey, key.scanCode);
            break;
        case PlaybackLineKind::kSkip: break;
        case PlaybackLineKind::kImage:
            if (board) *board = 0;
            if (frame) *frame = image.frame;
            if (cluster) *cluster = image.cluster;
            if (group) *group = image.group;
            if (values) {
                for (size_t i = 0; i < kCaptureImageSamples; ++i) values[i] = image.values[i];
            }
            break;
    }
    Pace();
    return ESuccess;
}
