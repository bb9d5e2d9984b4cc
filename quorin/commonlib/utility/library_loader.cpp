/*
 * Owns at most one platform library handle, which load() sets, symbol() searches and unload() or
 * the destructor gives back.
 */
#include "quorin/commonlib/utility/library_loader.h"

#include <glog/logging.h>

#include <utility>

#include "platform/library/loader.h"

namespace commonlib::utility {

LibraryLoader::LibraryLoader(const char* fileName) : fileName_(fileName != nullptr ? fileName : "") {}

LibraryLoader::LibraryLoader(std::string fileName) : fileName_(std::move(fileName)) {}

// Frees directly because a virtual unload() called here could not reach a derived class's
// override.
LibraryLoader::~LibraryLoader() { platform::FreeLibrary(std::exchange(handle_, nullptr)); }

bool LibraryLoader::load() {
    if (fileName_.empty()) {
        loadError_ = "no library name";
        return false;
    }
    // The old handle must go before handle_ is overwritten, so a failed reload leaves nothing
    // loaded.
    unload();
    platform::LoadedLibrary loaded = platform::LoadLibrary(fileName_);
    if (loaded.handle == nullptr) {
        loadError_ = std::move(loaded.error.text);
        LOG(WARNING) << "cannot load " << fileName_ << ": " << loadError_;
        return false;
    }
    handle_ = loaded.handle;
    loadError_.clear();
    // Where it came from is for the report only; a failure here changes nothing.
    moduleInformation(moduleInfo_, handle_);
    LOG(INFO) << "loaded " << fileName_ << " from " << moduleInfo_.path;
    return true;
}

bool LibraryLoader::unload() {
    if (handle_ == nullptr) return true;
    // The handle is cleared before the result is known: even if freeing fails, isLoaded() turns
    // false and a second unload() returns true.
    return platform::FreeLibrary(std::exchange(handle_, nullptr));
}

void* LibraryLoader::symbol(const char* name) const {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    return platform::FindSymbol(handle_, name);
}

}  // namespace commonlib::utility
