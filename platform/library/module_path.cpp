#include "platform/library/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

namespace platform {

namespace {

// The link map of the program itself: dladdr names it by argv[0] (or not at
// all), which is no path, so the program is recognised and asked of /proc.
const link_map* ProgramLinkMap() {
    static const link_map* const map = [] {
        link_map* result = nullptr;
        if (void* self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD)) {
            if (dlinfo(self, RTLD_DI_LINKMAP, &result) != 0) result = nullptr;
            dlclose(self);
        }
        return result;
    }();
    return map;
}

std::string Absolute(const char* name) {
    if (name[0] == '/') return name;
    // A library opened by a relative path keeps that text; resolve it as best we can.
    char buffer[PATH_MAX];
    if (realpath(name, buffer) != nullptr) return buffer;
    return name;
}

void AnchorForCurrentModule() {}

}  // namespace

std::string FolderOf(std::string_view path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string ProgramPath() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return {};
        // A full buffer may mean a cut path: grow and ask again.
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string ProgramFolder() {
    return FolderOf(ProgramPath());
}

std::string ModulePath(const void* address) {
    if (address == nullptr) return {};
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return {};
    if (map != nullptr && map == ProgramLinkMap()) return ProgramPath();
    if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return {};
    return Absolute(info.dli_fname);
}

std::string ModuleFolder(const void* address) {
    return FolderOf(ModulePath(address));
}

std::string CurrentModulePath() {
    return ModulePath(reinterpret_cast<const void*>(&AnchorForCurrentModule));
}

std::string CurrentModuleFolder() {
    return FolderOf(CurrentModulePath());
}

}  // namespace platform
