/*
 * Wraps the listing, version and arrival calls of one loaded device library. Init loads the
 * library and gives its wrapper to a new manager, which releases it when destroyed. The two
 * listing calls each ask the library afresh, so the number of boards can change between counting
 * them and filling their descriptors. Arrival notices enter through one static function, which
 * finds its manager by the context pointer and hands the listener a temporary descriptor.
 */
#include "tavrel/device/boards/hbx_manager.h"

#include <cstdio>

#include "tavrel/device/boards/tplx_hbx.h"
#include "tavrel/device/library_table.h"
#include "tavrel/device/result.h"

namespace Shared {

namespace {

// Lists the library's boards; the caller frees the list.
struct ControllerList {
    explicit ControllerList(Tplx::TplxApiLibWrapper* wrapper) : wrapper(wrapper) {
        wrapper->TplxController_ListCreate(&records, &count);
        // Without a list the count is forced to 0, so a loop over the records never reads through
        // null.
        if (records == nullptr) count = 0;
    }
    ~ControllerList() {
        if (records != nullptr) wrapper->TplxController_ListDestroy(records);
    }
    ControllerList(const ControllerList&) = delete;
    ControllerList& operator=(const ControllerList&) = delete;

    Tplx::TplxApiLibWrapper* wrapper;
    TplxControllerDescriptor* records = nullptr;
    uint32_t count = 0;
};

}  // namespace

int32_t HbxManager::Init(IHbxManager** out) {
    if (out == nullptr) return kTavrelGeneralFailure;
    *out = nullptr;
    Tplx::TplxApiLibWrapper* wrapper = nullptr;
    const int32_t result = LoadTplxLibrary(TplxLibraryTable::kHidLibrary, &wrapper);
    if (result != kTavrelSuccess) {
        std::printf("Can't initialize tplx library");
        std::printf("\n error in HbxManager::Init !");
        std::fflush(stdout);
        return result;
    }
    *out = new HbxManager(wrapper);
    return kTavrelSuccess;
}

HbxManager::~HbxManager() {
    // The library is told to stop calling while the wrapper is still held; once it is released the
    // call could no longer be made.
    if (HbxListener kept = listener_.load()) UnregisterListener(kept);
    if (wrapper_ != nullptr) ReleaseTplxLibrary(wrapper_);
}

int32_t HbxManager::GetHbxCount() {
    if (wrapper_ == nullptr) return 0;
    ControllerList list(wrapper_);
    return static_cast<int32_t>(list.count);
}

// With three boards listed and a count of 2, the first two descriptors are filled and the result
// is still the mismatch code.
int32_t HbxManager::GetDescriptors(IHbxDescriptor* const* descriptors, int32_t count) {
    if (wrapper_ == nullptr) return count != 0 ? kTavrelControllerCountMismatch : kTavrelSuccess;
    ControllerList list(wrapper_);
    const uint32_t room = descriptors != nullptr && count > 0 ? static_cast<uint32_t>(count) : 0;
    for (uint32_t i = 0; i < list.count && i < room; ++i) {
        auto* descriptor = dynamic_cast<HbxDescriptor*>(descriptors[i]);
        // A slot with null or another descriptor class stays unfilled without changing the result,
        // which compares the counts alone.
        if (descriptor == nullptr) continue;
        descriptor->SetConnectionType(HbxDescriptor::kConnectionUsb);
        descriptor->SetSerialNumber(list.records[i].SerialNumber);
    }
    // Compared in 64 bits, so a count of -1 stays -1 instead of turning into 4294967295.
    return static_cast<int64_t>(list.count) != count ? kTavrelControllerCountMismatch : kTavrelSuccess;
}

IHbx* HbxManager::CreateHbx(const IHbxDescriptor* descriptor, const IProtocol* protocol) {
    if (descriptor == nullptr || descriptor->GetConnectionType() != HbxDescriptor::kConnectionUsb) return nullptr;
    return new Tplx::TplxHbx(wrapper_, descriptor, protocol);
}

void HbxManager::DestroyHbx(IHbx* board) {
    delete board;
}

std::string HbxManager::GetLibraryName(int32_t kind) {
    if (kind != kHidLibraryKind || wrapper_ == nullptr) return {};
    return wrapper_->LibraryName();
}

int32_t HbxManager::GetDllVersion(int32_t kind, uint32_t* major, uint32_t* minor, uint32_t* build) {
    if (kind != kHidLibraryKind || wrapper_ == nullptr) return kTavrelUnknownLibraryKind;
    uint32_t ignored[3] = {};
    wrapper_->Tplx_GetDllVersion(major != nullptr ? major : &ignored[0], minor != nullptr ? minor : &ignored[1],
                                 build != nullptr ? build : &ignored[2]);
    return kTavrelSuccess;
}

void HbxManager::RegisterListener(HbxListener listener) {
    // Stored before the library is told, so an arrival reported at once already finds its
    // listener.
    listener_ = listener;
    if (wrapper_ != nullptr) wrapper_->TplxController_RegisterListener(&HbxManager::ArrivalFunction, this);
}

void HbxManager::UnregisterListener(HbxListener listener) {
    if (listener == nullptr || listener != listener_) return;
    // Cleared before the library call, so an arrival that comes during it finds no listener.
    listener_ = nullptr;
    if (wrapper_ != nullptr) wrapper_->TplxController_UnregisterListener(&HbxManager::ArrivalFunction, this);
}

int HbxManager::ArrivalFunction(void* context, int32_t event, TplxControllerDescriptor* record) {
    auto* manager = static_cast<HbxManager*>(context);
    // Read once into a local: the null test and the call below then use the same pointer even if
    // another thread unregisters in between.
    const HbxListener listener = manager != nullptr ? manager->listener_.load() : nullptr;
    if (listener == nullptr) return 0;
    HbxDescriptor descriptor;
    descriptor.SetConnectionType(HbxDescriptor::kConnectionUsb);
    if (record != nullptr) descriptor.SetSerialNumber(record->SerialNumber);
    listener(&descriptor, event);
    return 0;
}

}  // namespace Shared
