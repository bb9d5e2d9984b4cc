#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/threads/thread.h"
#include "tplx/tplx_error.h"
#include "tplxapi/capture/files/key_source.h"

// A live adapter's capture file: image lines, key lines and comments, formatted on
// the caller's thread into a two-page buffer and flushed by a writer thread, which
// also records keys when a key device is configured.
class CaptureFile {
  public:
    CaptureFile() = default;
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Opens (truncating) the file and starts the writer. 37, 38, 40 ... with
    // `errorText` when the file cannot be made.
    EError Start(const std::string& path, std::string* errorText);
    void Stop();
    bool IsOpen() const;

    void WriteImageLine(uint32_t frame, uint32_t cluster, uint32_t group, const uint16_t* samples);
    void WriteKeyLine(const KeyEvent& key);
    void WriteComment(std::string_view text);

  private:
    void WriteLine(const char* line, size_t length);
    int64_t ElapsedMicroseconds() const;
    void WriterRun();

    mutable std::mutex lock_;  // the file, the pending count, the origin
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    size_t pending_ = 0;
    size_t page_ = 4096;
    int64_t started_ = 0;  // monotonic microseconds at start
    int64_t origin_ = -1;  // elapsed time of the first image line; -1 none yet
    std::unique_ptr<IKeySource> keys_;
    platform::Thread writer_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool flushRequested_ = false;
    std::atomic<bool> running_{false};
};
