#pragma once

// Read-only access to the named streams of an OLE compound file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavrel/workbook/bytes.h"

namespace Biff {

class CompoundFile {
  public:
    virtual ~CompoundFile() = default;

    // Reads the top-level stream `name` whole and sets `bytes` to its data,
    // which stay valid while the returned owner lives (it keeps the file's bytes
    // too, so closing the file does not end them). None, with `bytes` empty,
    // when the stream is missing, cannot be read or is larger than `limit`.
    virtual std::shared_ptr<const void> ReadStream(const std::string& name, Bytes& bytes, std::size_t limit) = 0;
    // Whether the top-level stream `name` exists.
    virtual bool HasStream(const std::string& name) = 0;
};

// A compound file over the whole file's bytes, which stay valid while `owner`
// lives (the compound file and the streams it hands out keep it). None when
// they are not a compound file.
std::unique_ptr<CompoundFile> OpenCompoundFile(Bytes bytes, std::shared_ptr<const void> owner);

}  // namespace Biff
