/*
 * Wraps the dlopen family so that each failure comes back as a status with text. A requested name
 * is first mapped to a file name; one with a slash goes straight to dlopen, while a bare one is
 * tried in two known folders before the system loader searches. The loader's error text is
 * per-thread state that reading clears, so the code empties it before a call and reads it once
 * straight after a failure. Library builds on the free functions and holds at most one load, which
 * moves between objects and is given back through Reset.
 */
#include "platform/library/loader.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <utility>

#include "platform/library/module_path.h"

namespace platform {

namespace {

// Reading the text also clears it, so a second call for the same failure would yield only the
// fallback; callers keep the returned string.
std::string LoaderText() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Folds ASCII letters by hand, so the result does not depend on the locale: "Foo.DLL" and
// "Foo.dll" both match.
bool EndsWithDll(std::string_view name) {
    if (name.size() < 4) return false;
    std::string_view suffix = name.substr(name.size() - 4);
    constexpr std::string_view kDll = ".dll";
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = suffix[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kDll[i]) return false;
    }
    return true;
}

// The file the system loader picked, for the caller's messages.
std::string LoadedPath(void* handle, const std::string& fallback) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
        map->l_name[0] != '\0') {
        return map->l_name;
    }
    return fallback;
}

LoadedLibrary Failure(LibraryStatus status, std::string text) {
    LoadedLibrary result;
    result.error.status = status;
    result.error.text = std::move(text);
    return result;
}

}  // namespace

std::string LibraryFileName(std::string_view name) {
    size_t slash = name.find_last_of('/');
    std::string_view folder =
        slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
    // For "plugins/Foo.DLL" the folder is "plugins/" with its slash and the file "Foo.DLL", giving
    // "plugins/libFoo.so". Without a slash the folder stays empty.
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (!EndsWithDll(file)) return std::string(name);
    std::string mapped(folder);
    mapped += "lib";
    mapped += file.substr(0, file.size() - 4);
    mapped += ".so";
    return mapped;
}

LoadedLibrary LoadLibrary(std::string_view name) {
    if (name.empty()) return Failure(LibraryStatus::kInvalidArgument, "empty library name");
    const std::string file = LibraryFileName(name);
    std::string quoted = "\"";
    quoted.append(name).append("\"");

    if (file.find('/') != std::string::npos) {
        // A path names one file: no search, so a stray copy elsewhere is never taken.
        dlerror();
        if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return LoadedLibrary{handle, LoadedPath(handle, file), {}};
        }
        std::string text = LoaderText();
        // Checked only after the failure, to tell a file the loader refused from a path that names
        // no regular file.
        LibraryStatus status = IsFile(file) ? LibraryStatus::kLoadFailed : LibraryStatus::kNotFound;
        return Failure(status,
                       "library " + quoted + " " +
                           (status == LibraryStatus::kNotFound ? "not found" : "could not be loaded") + ": " +
                           text);
    }

    // A file that exists but fails to load (another architecture, a missing
    // dependency) does not end the search; its text is kept for the report.
    std::string firstRefusal;
    std::string folders[2] = {ProgramFolder(), CurrentModuleFolder()};
    for (int i = 0; i < 2; ++i) {
        const std::string& folder = folders[i];
        // A folder is empty when its path could not be found, and both are equal when this code is
        // linked into the program itself or a library beside it; trying the same file twice would
        // gain nothing.
        if (folder.empty() || (i == 1 && folder == folders[0])) continue;
        std::string candidate = folder == "/" ? "/" + file : folder + "/" + file;
        if (!IsFile(candidate)) continue;
        dlerror();
        if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return LoadedLibrary{handle, LoadedPath(handle, candidate), {}};
        }
        // The first refusal wins, since the program's folder has priority; a later success
        // discards it.
        if (firstRefusal.empty()) firstRefusal = LoaderText();
    }

    dlerror();
    if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        return LoadedLibrary{handle, LoadedPath(handle, file), {}};
    }
    std::string systemText = LoaderText();
    // Outranks the system loader's answer, which could say "not found" about a file that was found
    // and refused.
    if (!firstRefusal.empty()) {
        return Failure(LibraryStatus::kLoadFailed,
                       "library " + quoted + " could not be loaded: " + firstRefusal);
    }
    // The system loader says why in its own words; only a missing file is "not found".
    bool missing = systemText.find("No such file or directory") != std::string::npos;
    return Failure(missing ? LibraryStatus::kNotFound : LibraryStatus::kLoadFailed,
                   "library " + quoted + (missing ? " not found: " : " could not be loaded: ") + systemText);
}

LibraryHandle FindLoadedLibrary(std::string_view name) {
    if (name.empty()) return nullptr;
    const std::string file = LibraryFileName(name);
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // Drops the message a miss leaves behind, so it cannot surface in a later dlerror call.
    dlerror();
    return handle;
}

void* FindSymbol(LibraryHandle handle, const char* name, LibraryError* error) {
    auto fail = [error](LibraryStatus status, std::string text) -> void* {
        if (error != nullptr) *error = LibraryError{status, std::move(text)};
        return nullptr;
    };
    if (handle == nullptr) return fail(LibraryStatus::kInvalidArgument, "no library loaded");
    if (name == nullptr || name[0] == '\0') return fail(LibraryStatus::kInvalidArgument, "empty symbol name");
    // Clears any stale message; otherwise the check after dlsym could take an older failure for a
    // missing symbol.
    dlerror();
    void* address = dlsym(handle, name);
    // An exported name may legitimately have a null value; only dlerror tells a miss.
    if (const char* text = dlerror()) {
        return fail(LibraryStatus::kSymbolNotFound,
                    "symbol \"" + std::string(name) + "\" not found: " + text);
    }
    // A symbol whose value is null is also reported as an error, so a null return has one meaning
    // for callers.
    if (address == nullptr) {
        return fail(LibraryStatus::kSymbolNotFound, "symbol \"" + std::string(name) + "\" has no address");
    }
    if (error != nullptr) *error = LibraryError{};
    return address;
}

bool FreeLibrary(LibraryHandle handle) {
    return handle == nullptr || dlclose(handle) == 0;
}

// A failed load still constructs the object, with a null handle and the reason in error_.
Library::Library(std::string_view name) {
    LoadedLibrary loaded = LoadLibrary(name);
    handle_ = loaded.handle;
    path_ = std::move(loaded.path);
    error_ = std::move(loaded.error);
}

Library::~Library() {
    Reset();
}

// The source's handle becomes null, so its destructor does not free the load a second time.
Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
    // Without this guard, self-assignment would free the library and lose its handle.
    if (this != &other) {
        Reset();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

// The handle is nulled as it is passed on, so repeated calls and the destructor free it once.
// Addresses obtained from the library must not be used afterwards, as this may unload it. error_
// is left unchanged.
void Library::Reset() {
    FreeLibrary(std::exchange(handle_, nullptr));
    path_.clear();
}

}  // namespace platform
