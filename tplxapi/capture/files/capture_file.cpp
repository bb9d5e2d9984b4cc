#include "tplxapi/capture/files/capture_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/output_file.h"
#include "platform/threads/clock.h"
#include "tplxapi/capture/files/capture_lines.h"
#include "tplxapi/capture/files/file_errors.h"

namespace {

// How long the writer sleeps between looks at its key source.
constexpr int kKeyPollMs = 20;

}  // namespace

CaptureFile::~CaptureFile() {
    Stop();
}

bool CaptureFile::IsOpen() const {
    std::lock_guard lock(lock_);
    return file_ != nullptr;
}

EError CaptureFile::Start(const std::string& path, std::string* errorText) {
    Stop();
    // Only a regular file: never through a link at the name, never waiting on a
    // FIFO. Binary: the lines carry their own CR LF.
    std::FILE* file = nullptr;
    platform::OutputFileError failure;
    const int fd = platform::OpenOutputFile(path, platform::OutputFileOptions{}, failure);
    int error = failure.code;
    std::string reason = failure.reason;
    if (fd >= 0) {
        file = fdopen(fd, "wb");
        error = errno;
        reason = ErrnoText(error);
        if (!file) close(fd);
    }
    if (!file) {
        if (errorText) *errorText = "Cannot open the capture file " + path + ": " + reason;
        return FileErrorFromErrno(error);
    }
    posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
    const long page = sysconf(_SC_PAGESIZE);
    page_ = page > 0 ? static_cast<size_t>(page) : 4096;
    if (buffer_.empty()) buffer_.resize(2 * page_);
    std::setvbuf(file, buffer_.data(), _IOFBF, buffer_.size());
    std::string why;
    std::unique_ptr<IKeySource> keys = OpenCaptureKeySource(&why);
    {
        std::lock_guard lock(lock_);
        file_ = file;
        pending_ = 0;
        started_ = platform::PerformanceCounter() / 1000;
        origin_ = -1;
    }
    // Say in the file whether keys were recorded, and from where.
    if (keys) {
        WriteComment("Keys recorded from " + keys->Name());
    } else if (!why.empty()) {
        WriteComment("Keys not recorded: " + why);
    }
    keys_ = std::move(keys);
    flushRequested_ = false;
    running_ = true;
    if (!writer_.Start([this] { WriterRun(); }, "capture-writer")) {
        running_ = false;
        // Without a writer the file is flushed only when it is closed.
    }
    return ESuccess;
}

void CaptureFile::Stop() {
    if (writer_.Joinable()) {
        {
            std::lock_guard lock(wakeLock_);
            running_ = false;
        }
        wake_.notify_all();
        writer_.Join();
    }
    running_ = false;
    keys_.reset();
    std::lock_guard lock(lock_);
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    origin_ = -1;
}

int64_t CaptureFile::ElapsedMicroseconds() const {
    return platform::PerformanceCounter() / 1000 - started_;
}

void CaptureFile::WriteLine(const char* line, size_t length) {
    bool flush = false;
    {
        // Caller holds lock_.
        if (!file_) return;
        std::fwrite(line, 1, length, file_);
        pending_ += length;
        if (pending_ > page_) {
            pending_ = 0;
            flush = true;
        }
    }
    if (flush) {
        {
            std::lock_guard lock(wakeLock_);
            flushRequested_ = true;
        }
        wake_.notify_one();
    }
}

void CaptureFile::WriteImageLine(uint32_t frame, uint32_t cluster, uint32_t group, const uint16_t* samples) {
    char line[kMaxCaptureLine];
    std::lock_guard lock(lock_);
    if (!file_) return;
    const int64_t elapsed = ElapsedMicroseconds();
    if (origin_ < 0) origin_ = elapsed;
    const size_t length = FormatImageLine(line, sizeof line, elapsed - origin_, frame, cluster, group, samples);
    WriteLine(line, length);
}

void CaptureFile::WriteKeyLine(const KeyEvent& key) {
    char line[kMaxCaptureLine];
    std::lock_guard lock(lock_);
    if (!file_) return;
    const int64_t elapsed = ElapsedMicroseconds();
    const size_t length = FormatKeyLine(line, sizeof line, elapsed - (origin_ < 0 ? 0 : origin_), key);
    WriteLine(line, length);
}

void CaptureFile::WriteComment(std::string_view text) {
    const std::string line = FormatCommentLine(text);
    std::lock_guard lock(lock_);
    WriteLine(line.data(), line.size());
}

void CaptureFile::WriterRun() {
    for (;;) {
        bool flush = false;
        {
            std::unique_lock lock(wakeLock_);
            if (!keys_) wake_.wait(lock, [this] { return flushRequested_ || !running_; });
            if (!running_) return;
            flush = flushRequested_;
            flushRequested_ = false;
        }
        if (flush) {
            std::lock_guard lock(lock_);
            if (file_) std::fflush(file_);
        }
        if (keys_) {
            KeyEvent key;
            const int got = keys_->Wait(&key, kKeyPollMs);
            if (got > 0) WriteKeyLine(key);
            if (got < 0) {
                WriteComment("Key recording ended: the key device is gone");
                std::lock_guard lock(wakeLock_);
                keys_.reset();
            }
        }
    }
}
