#pragma once

#include <memory>
#include <string>

#include "rovindel/binding/tplx_functions.h"

// The device library the engine drives the module through, chosen by
// protocol and loaded at run time by file name.
namespace rovindel {

enum DeviceLibraryIndex : int {
    kBridgeLibrary = 0,          // "TplxApi.dll"
    kHidLibrary = 1,             // "Orvane.Kelvo.dll"
    kTouchpadDriverLibrary = 2,  // "WendrelTplxApi.dll" (an outside back-end)
    kRemoteClientLibrary = 3,    // "Orvane.Faxon.Comm.LumeClient.dll" (an outside back-end)
};

const char* DeviceLibraryName(int index);

// The row of the library table: the remote client first, then the HID library
// for HID over USB or in-system, the touchpad driver back-end, else the bridge.
int ChooseDeviceLibrary(int32_t protocol, bool inSystem, bool remoteClient);

// One load of a device library with its entries; freed with the object.
class DeviceLibrary {
  public:
    ~DeviceLibrary();
    DeviceLibrary(const DeviceLibrary&) = delete;
    DeviceLibrary& operator=(const DeviceLibrary&) = delete;

    const TplxFunctions& functions() const { return functions_; }
    void* handle() const { return handle_; }
    const std::string& path() const { return path_; }
    bool shared() const { return shared_; }  // the host had it loaded already

    // The library of the table's row: the instance the process already holds
    // when there is one, else the file in `folder`, never a file found by a
    // search (the working folder is never looked at). Null when it cannot be
    // loaded; `why` then says why.
    static std::unique_ptr<DeviceLibrary> Load(int index, const std::string& folder, std::string* why);

  private:
    DeviceLibrary() = default;
    void* handle_ = nullptr;
    std::string path_;
    bool shared_ = false;
    TplxFunctions functions_;
};

// The folder of the engine's own module: the shared object, or the program
// the engine is linked into.
std::string EngineFolder();

}  // namespace rovindel
