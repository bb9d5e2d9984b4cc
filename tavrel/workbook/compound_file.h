#pragma once

// Read-only access to the named streams of an OLE compound file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Biff {

class CompoundFile {
  public:
    virtual ~CompoundFile() = default;

    // Reads the top-level stream `name` whole into `bytes`. False, with `bytes`
    // empty, when the stream is missing, cannot be read or is larger than `limit`.
    virtual bool ReadStream(const std::string& name, std::vector<std::uint8_t>& bytes, std::size_t limit) = 0;
    // Whether the top-level stream `name` exists.
    virtual bool HasStream(const std::string& name) = 0;
};

// A compound file over the whole file's bytes (kept by it). None when they are
// not a compound file.
std::unique_ptr<CompoundFile> OpenCompoundFile(std::string bytes);

}  // namespace Biff
