#pragma once

#include <cstdint>
#include <string>

// The library's own version, stamped into its file at build time and printed
// at start-up.
namespace kelvo {

struct DllVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t revision = 0;
};

inline constexpr DllVersion kDllVersion{KELVO_VERSION_MAJOR, KELVO_VERSION_MINOR, KELVO_VERSION_BUILD,
                                        KELVO_VERSION_REVISION};

// The version stamped into a file; all zero when it has none or cannot be read.
DllVersion ReadFileDllVersion(const std::string& path);

// The version of the file this code was loaded from (the library, or a test
// program that links the core); all zero when that file has none.
DllVersion OwnDllVersion();

}  // namespace kelvo

extern "C" {
// The four 32-bit words major, minor, build, revision (a TVersion record) of
// the library file's version. Null is ignored.
__attribute__((visibility("default"))) void GetDllVersion(kelvo::DllVersion* version);
__attribute__((visibility("default"))) void GetDllVersionEx(kelvo::DllVersion* version);
// The same numbers one by one; a null pointer is skipped.
__attribute__((visibility("default"))) void Tplx_GetDllVersion(uint32_t* major, uint32_t* minor,
                                                               uint32_t* build);
__attribute__((visibility("default"))) void Tplx_GetDllVersionEx(uint32_t* major, uint32_t* minor,
                                                                 uint32_t* build, uint32_t* revision);
}
