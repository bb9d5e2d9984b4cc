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
};

// Opens `path` for reading only, so a write-protected file or one another
// program holds open still loads. None when it is not a compound file.
std::unique_ptr<CompoundFile> OpenCompoundFile(const std::string& path);

}  // namespace Biff
