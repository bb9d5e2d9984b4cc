#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tavrel/device/boards/hbx.h"
#include "tavrel/device/tplx_wrapper.h"

// Told of a board's arrival or removal, with a descriptor that lives only for the call.
using HbxListener = void (*)(IHbxDescriptor* descriptor, int32_t event);

// Lists the boards the device library sees and makes board objects for them.
class IHbxManager {
  public:
    static constexpr int32_t kHidLibraryKind = 1;

    virtual ~IHbxManager() = default;
    virtual int32_t GetHbxCount() = 0;
    // Fills the descriptors (each a Shared::HbxDescriptor) with the listed
    // boards, as far as the array reaches; 4104 when the library lists
    // another number of boards than asked for.
    virtual int32_t GetDescriptors(IHbxDescriptor* const* descriptors, int32_t count) = 0;
    // Null unless the descriptor is a listed (type 1) board. Destroy with DestroyHbx.
    virtual IHbx* CreateHbx(const IHbxDescriptor* descriptor, const IProtocol* protocol) = 0;
    virtual void DestroyHbx(IHbx* board) = 0;
    virtual std::string GetLibraryName(int32_t kind) = 0;
    virtual int32_t GetDllVersion(int32_t kind, uint32_t* major, uint32_t* minor, uint32_t* build) = 0;
    virtual void RegisterListener(HbxListener listener) = 0;
    virtual void UnregisterListener(HbxListener listener) = 0;
};

namespace Shared {

class HbxManager : public IHbxManager {
  public:
    // Loads the HID device library (entry 1 of the library table) and makes a
    // manager over it. On failure prints why and returns the load's result.
    static int32_t Init(IHbxManager** out);

    // Over a wrapper of the library table, released again by the destructor.
    explicit HbxManager(Tplx::TplxApiLibWrapper* wrapper) : wrapper_(wrapper) {}
    ~HbxManager() override;
    HbxManager(const HbxManager&) = delete;
    HbxManager& operator=(const HbxManager&) = delete;

    int32_t GetHbxCount() override;
    int32_t GetDescriptors(IHbxDescriptor* const* descriptors, int32_t count) override;
    IHbx* CreateHbx(const IHbxDescriptor* descriptor, const IProtocol* protocol) override;
    void DestroyHbx(IHbx* board) override;
    std::string GetLibraryName(int32_t kind) override;
    int32_t GetDllVersion(int32_t kind, uint32_t* major, uint32_t* minor, uint32_t* build) override;
    void RegisterListener(HbxListener listener) override;
    void UnregisterListener(HbxListener listener) override;

  private:
    static int ArrivalFunction(void* context, int32_t event, TplxControllerDescriptor* record);

    Tplx::TplxApiLibWrapper* wrapper_;
    // Read by the library's arrival thread.
    std::atomic<HbxListener> listener_{nullptr};
};

}  // namespace Shared
