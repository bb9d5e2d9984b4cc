#include "quorin/commonlib/utility/module_info.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <memory>

#include "platform/library/module_path.h"

namespace commonlib::utility {

namespace {

// The file of a loaded library: the loader keeps the name it was opened by,
// which is made absolute when it was not.
std::string LibraryPath(void* module) {
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr ||
        map->l_name[0] == '\0') {
        // The program's own entry has no name.
        return map != nullptr ? platform::ProgramPath() : std::string();
    }
    if (map->l_name[0] == '/') return map->l_name;
    const std::unique_ptr<char, decltype(&free)> resolved(realpath(map->l_name, nullptr), &free);
    return resolved ? std::string(resolved.get()) : std::string(map->l_name);
}

}  // namespace

ModuleInfo moduleInfoOf(std::string_view path) {
    ModuleInfo info;
    info.path = std::string(path);
    const size_t separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) {
        info.fileName = info.path;
    } else {
        info.directory = std::string(path.substr(0, separator + 1));
        info.fileName = std::string(path.substr(separator + 1));
    }
    return info;
}

bool moduleInformation(ModuleInfo& info, void* module) {
    const std::string path = module == nullptr ? platform::ProgramPath() : LibraryPath(module);
    if (path.empty()) return false;
    info = moduleInfoOf(path);
    return true;
}

const ModuleInfo& programModuleInfo() {
    static const ModuleInfo program = [] {
        ModuleInfo info;
        moduleInformation(info);
        return info;
    }();
    return program;
}

}  // namespace commonlib::utility
