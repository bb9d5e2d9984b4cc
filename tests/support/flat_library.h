#pragma once

// One of the shipped device libraries loaded by file name, as a client loads
// it, with its flat functions bound by name.

#include <dlfcn.h>

#include <string>

namespace orvane::test {

class FlatLibrary {
  public:
    // The file name under the build's bin folder, e.g. "libTplxApi.so".
    explicit FlatLibrary(const std::string& fileName) {
        handle_ = dlopen((std::string(ORVANE_BIN_DIR) + "/" + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ~FlatLibrary() {
        if (handle_) dlclose(handle_);
    }
    FlatLibrary(const FlatLibrary&) = delete;
    FlatLibrary& operator=(const FlatLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    template <class F>
    F* Get(const char* name) const {
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

  private:
    void* handle_ = nullptr;
};

}  // namespace orvane::test
