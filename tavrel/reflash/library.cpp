/*
 * Binds the reflash engine at run time and takes it apart in reverse. Load opens the module, looks
 * up the two entry points and has one of them create the engine. Release must destroy the engine
 * before it frees the module, since the engine's code lives there; the destructor calls it too.
 */
#include "tavrel/reflash/library.h"

#include <cerrno>

#include "platform/debug/output.h"
#include "platform/library/module_path.h"

namespace {

constexpr const char* kReflashLibraryName = "Orvane.Rovindel.dll";

// The system error a failed load reports: "file not found" when there was no
// such file, else none (the loader's own text goes to the debug output).
uint32_t ReflashLoadSystemError(const platform::LibraryError& error) {
    return error.status == platform::LibraryStatus::kNotFound ? ENOENT : 0;
}

}  // namespace

std::string ReflashLibrary::DefaultPath() {
    return platform::ProgramFolder() + "/" + platform::LibraryFileName(kReflashLibraryName);
}

ReflashLibrary::ReflashLibrary(void* deviceHandle, std::ostream& out) : deviceHandle_(deviceHandle), out_(out) {}

ReflashLibrary::~ReflashLibrary() {
    Release();
}

void ReflashLibrary::FreeModule() {
    if (module_ != nullptr) platform::FreeLibrary(module_);
    module_ = nullptr;
    create_ = nullptr;
    destroy_ = nullptr;
}

bool ReflashLibrary::Load(const std::string& path) {
    FreeModule();
    loaded_ = false;
    systemError_ = 0;
    const platform::LoadedLibrary library = platform::LoadLibrary(path);
    if (library.handle == nullptr) {
        systemError_ = ReflashLoadSystemError(library.error);
        platform::OutputDebugString("Reflash library " + path + " not loaded: " + library.error.text + "\n");
    } else {
        module_ = library.handle;
        create_ = reinterpret_cast<CreateFunction>(platform::FindSymbol(module_, "Rovindel_Create"));
        destroy_ = reinterpret_cast<DestroyFunction>(platform::FindSymbol(module_, "Rovindel_Destroy"));
        loaded_ = create_ != nullptr && destroy_ != nullptr;
    }
    // A missing file and a missing entry point both end here; in the second case the system error
    // is still 0 and the module just opened is freed again.
    if (!loaded_) {
        errorText = "DLL is not loaded correctly (system error " + std::to_string(systemError_) + ")";
        FreeModule();
        return false;
    }
    lastResult = static_cast<int32_t>(create_(&engine_, ROVINDEL_INTERFACE_VERSION));
    if (lastResult != 0) {
        // A failed create should leave nothing; whatever it left goes back.
        if (engine_ != nullptr) destroy_(engine_);
        engine_ = nullptr;
    }
    // Says only that the library was bound: after a refused creation engine() is null and
    // lastResult holds the code, so callers test engine().
    return true;
}

void ReflashLibrary::Release() {
    // The pointers are nulled after use, so the destructor's call after an explicit one finds
    // nothing left to free.
    if (engine_ != nullptr) {
        engine_->Uninitialize();
        if (destroy_ != nullptr) destroy_(engine_);
        engine_ = nullptr;
    }
    FreeModule();
    loaded_ = false;
    progressPrinters.clear();
    completionPrinters.clear();
    errorText.clear();
}
