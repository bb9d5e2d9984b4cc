#pragma once

#include <string>
#include <string_view>

// Run-time library loading by the names the toolkit uses, standing in for
// LoadLibrary, GetProcAddress and FreeLibrary.
//
// A name ending in ".dll" (any case) maps to "lib<stem>.so": "TplxApi.dll" ->
// "libTplxApi.so"; other names are used as given. A name without a '/' is
// looked up in the folder of the running program, then in the folder of the
// calling deliverable (the module holding this code), then by the system
// loader. A name with a '/' is loaded from that path only.
//
// Failures come back as values, never as a crash: callers turn them into
// their own error codes.
namespace platform {

enum class LibraryStatus {
    kOk,
    kInvalidArgument,  // empty name, null handle or empty symbol name
    kNotFound,         // no file of that name in any place looked at
    kLoadFailed,       // a file was found but the loader refused it
    kSymbolNotFound,
};

struct LibraryError {
    LibraryStatus status = LibraryStatus::kOk;
    std::string text;  // what went wrong, with the loader's own text kept

    bool ok() const { return status == LibraryStatus::kOk; }
};

using LibraryHandle = void*;

struct LoadedLibrary {
    LibraryHandle handle = nullptr;  // null on failure
    std::string path;                // the file that was loaded
    LibraryError error;
};

// The file name a library name stands for: "Orvane.Kelvo.dll" -> "libOrvane.Kelvo.so".
// Only the last path component is mapped.
std::string LibraryFileName(std::string_view name);

// Loads with RTLD_NOW | RTLD_LOCAL, so a library with unresolved names fails
// here and not at its first call. Each success must be paired with FreeLibrary.
LoadedLibrary LoadLibrary(std::string_view name);

// A library of that name (mapped as above; matched by the loader against the
// names and sonames of the loaded objects) that the process has loaded
// already, with one more load on it for the caller to free; null when none is
// loaded. Never loads anything: a host's own instance is shared, not doubled.
LibraryHandle FindLoadedLibrary(std::string_view name);

// The address of an exported name, or null with an error.
void* FindSymbol(LibraryHandle handle, const char* name, LibraryError* error = nullptr);

// Releases one load; false when the loader refused. A null handle is ignored.
bool FreeLibrary(LibraryHandle handle);

// Owns one load and frees it when destroyed.
class Library {
  public:
    Library() = default;
    explicit Library(std::string_view name);
    ~Library();
    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool IsLoaded() const { return handle_ != nullptr; }
    LibraryHandle handle() const { return handle_; }
    const std::string& path() const { return path_; }
    // Why the load failed; ok() after a successful load.
    const LibraryError& error() const { return error_; }

    void* Symbol(const char* name, LibraryError* error = nullptr) const {
        return FindSymbol(handle_, name, error);
    }
    // A function pointer of the caller's type, or null with an error.
    template <typename Function>
    Function FunctionNamed(const char* name, LibraryError* error = nullptr) const {
        return reinterpret_cast<Function>(Symbol(name, error));
    }

    // Frees the library now (if loaded).
    void Reset();

  private:
    LibraryHandle handle_ = nullptr;
    std::string path_;
    LibraryError error_;
};

}  // namespace platform
