#pragma once

#include <string>

#include "quorin/commonlib/utility/module_info.h"

// Loads and frees one library file by the name the reader uses ("TplxApi.dll"
// is libTplxApi.so), looked for beside the program first (platform/library/loader.h),
// and records where it came from.
namespace commonlib::utility {

class LibraryLoader {
  public:
    explicit LibraryLoader(const char* fileName);  // null counts as empty
    explicit LibraryLoader(std::string fileName);
    virtual ~LibraryLoader();
    LibraryLoader(const LibraryLoader&) = delete;
    LibraryLoader& operator=(const LibraryLoader&) = delete;

    // Frees a library still loaded, then loads the file; false for an empty
    // name or when the file cannot be loaded (nothing is loaded then).
    virtual bool load();
    // True when nothing is loaded or the loader freed it.
    virtual bool unload();

    bool isLoaded() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    const std::string& fileName() const { return fileName_; }
    // The module of the last successful load.
    const ModuleInfo& moduleInfo() const { return moduleInfo_; }
    // Why the last load failed; empty after a success.
    const std::string& loadError() const { return loadError_; }

    // The address of an exported name; null when it is missing or nothing is loaded.
    void* symbol(const char* name) const;

  private:
    void* handle_ = nullptr;
    std::string fileName_;
    ModuleInfo moduleInfo_;
    std::string loadError_;
};

}  // namespace commonlib::utility
