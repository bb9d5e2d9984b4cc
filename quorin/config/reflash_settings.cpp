/*
 * Keeps image paths by ID; a path found stays owned by the map, so the pointer is valid while its
 * entry exists.
 */
#include "quorin/config/reflash_settings.h"

bool ReflashSettings::AddImageFile(int32_t id, const char* path) {
    if (!path) return false;
    return imageFiles.emplace(id, path).second;
}

const std::string* ReflashSettings::FindImageFile(int32_t id) const {
    auto found = imageFiles.find(id);
    return found == imageFiles.end() ? nullptr : &found->second;
}
