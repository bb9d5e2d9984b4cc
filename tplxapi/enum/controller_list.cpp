/*
 * Collects descriptor records from the registered enumerators and offers them as interface objects
 * or as a flat block for C callers. Populate clears the list, lets each enumerator append through
 * AddDescriptor and then builds one interface per record. The interfaces point into the list's
 * records, so they are valid only until the next Clear or the list's end. ControllerListCreate
 * copies the records into a block with a hidden header, which ControllerListDestroy needs to
 * release it.
 */
#include "tplxapi/enum/controller_list.h"

#include <cstdlib>
#include <mutex>
#include <new>

namespace {

std::mutex& EnumeratorMutex() {
    static std::mutex mutex;
    return mutex;
}

// Shared by all threads: hold EnumeratorMutex while using the reference.
std::vector<std::shared_ptr<IBridgeEnumerator>>& Enumerators() {
    static std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators;
    return enumerators;
}

// The hidden header in front of a block from ControllerListCreate. Its size
// keeps the records at their natural alignment.
struct alignas(alignof(TplxControllerDescriptor)) RecordBlockHeader {
    uint64_t magic;
    uint64_t count;
};
// The records start directly at header + 1, so a header size that is no multiple of their
// alignment would misplace every one of them.
static_assert(sizeof(RecordBlockHeader) % alignof(TplxControllerDescriptor) == 0);
constexpr uint64_t kBlockMagic = 0x4b4c425244435854ull;  // live block
constexpr uint64_t kBlockFreed = 0x444545524644434cull;

}  // namespace

std::vector<std::shared_ptr<IBridgeEnumerator>> SetBridgeEnumerators(
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators) {
    std::lock_guard lock(EnumeratorMutex());
    // After the swap the parameter holds the previous set, which goes back to the caller; no
    // enumerator is destroyed under the lock.
    Enumerators().swap(enumerators);
    return enumerators;
}

// ---- descriptor interface -----------------------------------------------------

EError CTplxControllerDescriptorInterfaceImpl::GetValue(int32_t key, uintptr_t* value) {
    return DescriptorGetValue(*record_, key, value);
}

EError CTplxControllerDescriptorInterfaceImpl::GetValue(int32_t key, uint32_t* value) {
    if (!value) return EErrorInvalidParameter;
    // A pointer does not fit 32 bits: refuse rather than hand out half of one.
    if (DescriptorKeyIsText(key)) return EErrorInvalidParameterType;
    // DescriptorGetValue writes a pointer-sized value, so it gets a local of that width. The
    // caller's variable is written only on success.
    uintptr_t wide = 0;
    const EError rc = DescriptorGetValue(*record_, key, &wide);
    if (rc == ESuccess) *value = static_cast<uint32_t>(wide);
    return rc;
}

EError CTplxControllerDescriptorInterfaceImpl::GetValue(int32_t key, int32_t* value) {
    if (!value) return EErrorInvalidParameter;
    uint32_t number = 0;
    const EError rc = GetValue(key, &number);
    if (rc == ESuccess) *value = static_cast<int32_t>(number);
    return rc;
}

EError CTplxControllerDescriptorInterfaceImpl::GetValue(int32_t key, const char** value) {
    if (!value) return EErrorInvalidParameter;
    uintptr_t wide = 0;
    // Runs before the key type is checked, so an unknown key yields EErrorInvalidParameter and a
    // known numeric key EErrorInvalidParameterType. A text that is not set gives ESuccess with a
    // null pointer.
    const EError rc = DescriptorGetValue(*record_, key, &wide);
    if (rc != ESuccess) return rc;
    // A number is no text pointer: a caller would dereference it.
    if (!DescriptorKeyIsText(key)) return EErrorInvalidParameterType;
    *value = reinterpret_cast<const char*>(wide);
    return ESuccess;
}

TplxControllerDescriptor* DescriptorRecordOf(ITplxControllerDescriptor* descriptor) {
    // The cast gives null both for a null descriptor and for an object of another class, so
    // callers need a single check.
    auto* impl = dynamic_cast<CTplxControllerDescriptorInterfaceImpl*>(descriptor);
    return impl ? impl->Record() : nullptr;
}

// ---- list -----------------------------------------------------------------------

CTplxControllerList::~CTplxControllerList() {
    Clear();
}

void CTplxControllerList::Clear() {
    // Interfaces go first because they point at the records freed below. Resetting the flag opens
    // the list for AddDescriptor again.
    interfaces_.clear();
    interfacesBuilt_ = false;
    for (TplxControllerDescriptor& record : records_) DescriptorFree(&record);
    records_.clear();
}

ITplxControllerDescriptor* CTplxControllerList::GetItem(int32_t index) {
    if (index < 0) return nullptr;
    return GetItem(static_cast<uint32_t>(index));
}

ITplxControllerDescriptor* CTplxControllerList::GetItem(uint32_t index) {
    if (index >= interfaces_.size()) return nullptr;
    return interfaces_[index].get();
}

uint32_t CTplxControllerList::GetCount() {
    // Counts interfaces, not records, so it stays 0 while enumerators are still appending;
    // GetRecord already reaches those records.
    return static_cast<uint32_t>(interfaces_.size());
}

TplxControllerDescriptor* CTplxControllerList::AddDescriptor() {
    // Existing interfaces hold addresses of records, so the set is closed once they are built. An
    // enumerator has to expect null here.
    if (interfacesBuilt_) return nullptr;
    TplxControllerDescriptor record;
    DescriptorInit(&record);
    try {
        // This copies the plain struct including its text pointers, so the list now owns them and
        // the local must not be freed. Only when push_back throws does the local still own its
        // path.
        records_.push_back(record);
    } catch (...) {
        DescriptorFree(&record);
        throw;
    }
    return &records_.back();
}

TplxControllerDescriptor* CTplxControllerList::GetRecord(uint32_t index) {
    if (index >= records_.size()) return nullptr;
    return &records_[index];
}

void CTplxControllerList::BuildInterfaces() {
    // Expects interfaces_ to be empty, as Clear leaves it; a second run would append every record
    // again and break the match between item and record index.
    interfaces_.reserve(records_.size());
    for (TplxControllerDescriptor& record : records_)
        interfaces_.push_back(std::make_unique<CTplxControllerDescriptorInterfaceImpl>(&record));
    interfacesBuilt_ = true;
}

void CTplxControllerList::Populate() {
    Clear();
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators;
    {
        std::lock_guard lock(EnumeratorMutex());
        // Copying the shared pointers keeps each enumerator alive while it runs without the lock,
        // even if SetBridgeEnumerators replaces the set meanwhile.
        enumerators = Enumerators();
    }
    for (const auto& enumerator : enumerators) {
        try {
            enumerator->EnumerateDevices(*this);
        } catch (const std::bad_alloc&) {
            // A failing enumerator contributes what it appended so far.
        }
    }
    // Outside the try block, so running out of memory here reaches the caller;
    // ControllerListCreate and ControllerCreateBySerialNumber both catch it.
    BuildInterfaces();
}

// ---- record blocks ----------------------------------------------------------------

void ControllerListCreate(TplxControllerDescriptor** records, uint32_t* count) {
    if (!records || !count) return;
    *records = nullptr;
    *count = 0;
    try {
        CTplxControllerList list;
        list.Populate();
        const uint32_t n = list.RecordCount();
        if (n == 0) return;
        void* memory = std::malloc(sizeof(RecordBlockHeader) + n * sizeof(TplxControllerDescriptor));
        if (!memory) return;
        auto* header = static_cast<RecordBlockHeader*>(memory);
        auto* block = reinterpret_cast<TplxControllerDescriptor*>(header + 1);
        uint32_t made = 0;
        try {
            // Deep copies are needed because the list frees its own texts at the end of this
            // scope. If copy number 3 throws, made is 3: that copy has released itself, and
            // records 0 to 2 are freed below.
            for (; made < n; ++made) DescriptorCopyConstruct(&block[made], *list.GetRecord(made));
        } catch (...) {
            for (uint32_t i = 0; i < made; ++i) DescriptorFree(&block[i]);
            std::free(memory);
            return;
        }
        header->magic = kBlockMagic;
        header->count = n;
        *records = block;
        *count = n;
    } catch (const std::bad_alloc&) {
        // Out of memory: the caller sees no bridge.
    }
}

void ControllerListDestroy(TplxControllerDescriptor* records) {
    if (!records) return;
    // The caller passes only the records, so the count and the address that malloc returned are
    // both recovered by stepping back one header.
    auto* header = reinterpret_cast<RecordBlockHeader*>(records) - 1;
    // A pointer that is not a block of ours (as far as the header shows) is left alone.
    if (header->magic != kBlockMagic) return;
    header->magic = kBlockFreed;
    // Texts are released before the block, as their pointers are stored inside it.
    for (uint64_t i = 0; i < header->count; ++i) DescriptorFree(&records[i]);
    std::free(header);
}
