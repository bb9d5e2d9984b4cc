/*
 * Reads the four version numbers stamped into a file and exports those of the library itself. The
 * exported functions all come down to GetDllVersion, which asks OwnDllVersion on every call; the
 * numbers come from the file, not from kDllVersion.
 */
#include "kelvo/version.h"

#include "platform/library/file_version.h"
#include "platform/library/module_path.h"

namespace kelvo {

DllVersion ReadFileDllVersion(const std::string& path) {
    DllVersion version;
    if (path.empty()) return version;
    platform::FileVersionResult result = platform::ReadFileVersion(path);
    if (!result.ok()) return version;
    version.major = result.version.parts[0];
    version.minor = result.version.parts[1];
    version.build = result.version.parts[2];
    version.revision = result.version.parts[3];
    return version;
}

DllVersion OwnDllVersion() {
    // The function's own address tells which loaded file holds this code, so a program that links
    // it directly gets its own version.
    return ReadFileDllVersion(platform::ModulePath(reinterpret_cast<const void*>(&OwnDllVersion)));
}

}  // namespace kelvo

extern "C" {

void GetDllVersion(kelvo::DllVersion* version) {
    if (!version) return;
    *version = kelvo::DllVersion{};
    *version = kelvo::OwnDllVersion();
}

void GetDllVersionEx(kelvo::DllVersion* version) {
    GetDllVersion(version);
}

void Tplx_GetDllVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
    Tplx_GetDllVersionEx(major, minor, build, nullptr);
}

void Tplx_GetDllVersionEx(uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision) {
    kelvo::DllVersion version;
    GetDllVersion(&version);
    // When the file has no readable version, the pointers given still receive 0.
    if (major) *major = version.major;
    if (minor) *minor = version.minor;
    if (build) *build = version.build;
    if (revision) *revision = version.revision;
}

}  // extern "C"
