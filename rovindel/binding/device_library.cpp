/*
 * Turns a row of the name table into a loaded library with its entries bound. ChooseDeviceLibrary
 * picks the row, and Load takes it together with a folder, which EngineFolder can supply. The
 * object that Load returns owns the handle, so the function pointers it hands out must not outlive
 * it.
 */
#include "rovindel/binding/device_library.h"

#include <iterator>

#include "platform/library/loader.h"
#include "platform/library/module_path.h"

namespace rovindel {

namespace {

// Rows are indexed by DeviceLibraryIndex, so the order here must match that enum.
constexpr const char* kLibraryNames[] = {
    "TplxApi.dll",
    "Orvane.Kelvo.dll",
    "WendrelTplxApi.dll",
    "Orvane.Faxon.Comm.LumeClient.dll",
};

}  // namespace

const char* DeviceLibraryName(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kLibraryNames))) return "";
    return kLibraryNames[index];
}

int ChooseDeviceLibrary(int32_t protocol, bool inSystem, bool remoteClient) {
    // The order of the tests decides overlaps: protocol 11 with inSystem set gives kHidLibrary,
    // and with remoteClient set as well gives kRemoteClientLibrary.
    if (remoteClient) return kRemoteClientLibrary;
    if (protocol == 9 || inSystem) return kHidLibrary;
    if (protocol == 11) return kTouchpadDriverLibrary;
    return kBridgeLibrary;
}

DeviceLibrary::~DeviceLibrary() {
    platform::FreeLibrary(handle_);
}

std::unique_ptr<DeviceLibrary> DeviceLibrary::Load(int index, const std::string& folder, std::string* why) {
    const char* name = DeviceLibraryName(index);
    std::unique_ptr<DeviceLibrary> library(new DeviceLibrary());
    library->handle_ = platform::FindLoadedLibrary(name);
    if (library->handle_ != nullptr) {
        library->shared_ = true;
        library->path_ = platform::LibraryFileName(name);
    } else {
        if (folder.empty()) {
            if (why != nullptr) *why = "the engine's folder is unknown";
            return nullptr;
        }
        // A root folder is replaced by nothing, so the path starts with one slash instead of two.
        std::string path = (folder == "/" ? "" : folder) + "/" + platform::LibraryFileName(name);
        platform::LoadedLibrary loaded = platform::LoadLibrary(path);
        if (loaded.handle == nullptr) {
            if (why != nullptr) *why = loaded.error.text;
            return nullptr;
        }
        library->handle_ = loaded.handle;
        library->path_ = loaded.path;
    }
    // An entry the library lacks stays null and does not fail the load, so callers test a pointer
    // before using it.
    library->functions_ = BindTplxFunctions(library->handle_);
    return library;
}

std::string EngineFolder() {
    // The function's own address lies inside the engine's module, which is how that module is
    // identified.
    return platform::ModuleFolder(reinterpret_cast<const void*>(&EngineFolder));
}

}  // namespace rovindel
