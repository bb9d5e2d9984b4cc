#pragma once

#include <cstdint>
#include <string_view>

// The four-part version stamped into a deliverable's file.
namespace commonlib::utility {

struct FileVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t revision = 0;
};

// Reads the file's stamp without loading it. The outputs are left as they are
// when the file has none or cannot be read, so callers set them to 0 first.
void fileVersion(std::string_view path, uint32_t& major, uint32_t& minor, uint32_t& build, uint32_t& revision);
void fileVersion(std::string_view path, FileVersion& version);

}  // namespace commonlib::utility
