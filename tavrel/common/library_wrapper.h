#pragma once

#include <string>

#include "platform/library/loader.h"

// A library loaded at run time and the functions bound from it. The wrapper
// only borrows the module: whoever loaded it frees it.
namespace Common {

class BaseLibraryWrapper {
  public:
    explicit BaseLibraryWrapper(std::string libraryName) : libraryName_(std::move(libraryName)) {}
    virtual ~BaseLibraryWrapper() = default;
    BaseLibraryWrapper(const BaseLibraryWrapper&) = delete;
    BaseLibraryWrapper& operator=(const BaseLibraryWrapper&) = delete;

    // Keeps the module and binds the derived class's functions from it. Throws
    // a standard exception when a required function is missing.
    virtual void Load(platform::LibraryHandle module) = 0;

    platform::LibraryHandle Module() const { return module_; }
    const std::string& LibraryName() const { return libraryName_; }

    // The address of an exported name; throws std::runtime_error with
    // "Can't find procedure [<name>] in <library name>" when it is missing.
    void* GetProcedure(const char* name) const;
    // The address, or null when the module does not export the name.
    void* FindProcedure(const char* name) const;

  protected:
    template <typename Function>
    void Bind(Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(GetProcedure(name));
    }
    template <typename Function>
    bool BindOptional(Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(FindProcedure(name));
        return slot != nullptr;
    }

    platform::LibraryHandle module_ = nullptr;

  private:
    std::string libraryName_;
};

}  // namespace Common
