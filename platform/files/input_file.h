#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Files the user names as input (configurations, images, listings, limit
// workbooks): only a regular file is ever opened, never blocking on a FIFO or
// a device, and its size is checked against a cap before anything is read.
namespace platform {

// Opens `path` for reading when it names a regular file of at most
// `max_bytes`; returns the descriptor (the caller closes it) and its size.
// Returns -1 otherwise, with `reason` saying why in words a user reads after
// the file's name ("is a folder", "is not a regular file",
// "is larger than 8388608 bytes", or the system's text).
int OpenInputFile(const std::string& path, uint64_t max_bytes, std::string& reason, uint64_t* size = nullptr);

// Reads a whole input file under the same checks; std::nullopt with `reason`
// when it cannot be read (also when it grows past the cap while being read).
std::optional<std::string> ReadInputFile(const std::string& path, uint64_t max_bytes, std::string& reason);

// The same as bytes, read straight into the vector returned (for binary files
// such as images, which are kept as bytes).
std::optional<std::vector<uint8_t>> ReadInputFileBytes(const std::string& path, uint64_t max_bytes,
                                                       std::string& reason);

// A whole input file's bytes in pages of their own. A large file gets huge
// pages where the system offers them: every fresh 4 KiB page costs a fault when
// first written, and a file of some hundred KiB would take hundreds of them.
class InputFileBuffer {
  public:
    InputFileBuffer() = default;
    InputFileBuffer(InputFileBuffer&& other) noexcept;
    InputFileBuffer& operator=(InputFileBuffer&& other) noexcept;
    InputFileBuffer(const InputFileBuffer&) = delete;
    InputFileBuffer& operator=(const InputFileBuffer&) = delete;
    ~InputFileBuffer();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Sets the size, keeping the bytes below it; bytes it adds hold no set
    // value until written. Throws std::bad_alloc when no pages are to be had.
    void resize(size_t size);

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // the bytes mapped at data_
};

// The same into such a buffer (for a large binary file read once and parsed in place).
std::optional<InputFileBuffer> ReadInputFileBuffer(const std::string& path, uint64_t max_bytes, std::string& reason);

// The checks alone, for a file that another library opens by name; prefer
// ReadInputFile and hand that library the bytes.
bool CheckInputFile(const std::string& path, uint64_t max_bytes, std::string& reason);

}  // namespace platform
