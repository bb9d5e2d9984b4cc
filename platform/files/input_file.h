#pragma once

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

// The checks alone, for a file that another library opens by name; prefer
// ReadInputFile and hand that library the bytes.
bool CheckInputFile(const std::string& path, uint64_t max_bytes, std::string& reason);

}  // namespace platform
